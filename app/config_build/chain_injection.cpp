#include "config_build/chain_injection.h"

#include "config_build/build_log.h"
#include "config_build/yaml_emitter.h"
#include "config_build/yaml_reader.h"

namespace quorvex {
namespace {

bool nameIs(const ConfigValue& item, const char* name) {
  const ConfigValue* n = config::find(item, "name");
  return config::isText(n) && n->get_ref<const std::string&>() == name;
}

bool isReservedMember(const ConfigValue& m, bool includeEntry) {
  if (!m.is_string()) return false;
  const auto& s = m.get_ref<const std::string&>();
  return s == kExitGroupName || s == kExitNodeName || (includeEntry && s == kEntryGroupName);
}

}  // namespace

ConfigValue buildExitNodeProxy(int port, const ConfigValue& extraFields, const std::string& server,
                               const std::string& type) {
  ConfigValue p = extraFields.is_object() ? extraFields : ConfigValue::object();
  p["type"] = type;
  p["server"] = server;
  p["port"] = port;
  p.erase("dialer-proxy");
  return p;
}

ChainInjectionResult injectChainedExit(const std::string& yaml, const ChainedExit& exit,
                                       const std::optional<std::string>& mainGroupName) {
  ConfigValue doc = parseYaml(yaml);
  ChainInjectionResult r = injectChainedExitInto(doc, exit, mainGroupName);
  r.yaml = r.injected ? toYamlText(doc) : yaml;
  return r;
}

ChainInjectionResult injectChainedExitInto(ConfigValue& doc, const ChainedExit& exit,
                                           const std::optional<std::string>& mainGroupName) {
  ChainInjectionResult none{{}, false, std::nullopt, {}};
  if (!doc.is_object()) return none;
  ConfigValue* proxiesRef = config::find(doc, "proxies");
  ConfigValue* groupsRef = config::find(doc, "proxy-groups");
  if (!config::isList(proxiesRef) || !config::isList(groupsRef) || groupsRef->empty()) return none;

  ConfigValue proxies = ConfigValue::array();
  for (const auto& p : *proxiesRef)
    if (!nameIs(p, kExitNodeName)) proxies.push_back(p);
  ConfigValue groups = ConfigValue::array();
  for (const auto& g : *groupsRef) {
    if (nameIs(g, kExitGroupName) || nameIs(g, kEntryGroupName)) continue;
    ConfigValue copy = g;
    if (ConfigValue* members = config::find(copy, "proxies"); config::isList(members)) {
      ConfigValue kept = ConfigValue::array();
      for (const auto& m : *members)
        if (!isReservedMember(m, false)) kept.push_back(m);
      *members = std::move(kept);
    }
    groups.push_back(std::move(copy));
  }

  ConfigValue* main = nullptr;
  if (mainGroupName && !mainGroupName->empty()) {
    for (auto& g : groups) {
      const ConfigValue* n = config::find(g, "name");
      if (n && config::textForm(n) == *mainGroupName) {
        const ConfigValue* type = config::find(g, "type");
        const ConfigValue* members = config::find(g, "proxies");
        if (type && config::lowerAscii(config::textForm(type)) == "select" &&
            config::isList(members) && !members->empty())
          main = &g;
        break;
      }
    }
  }
  if (!main) {
    buildLog("[ProxyChainInjector] 拿不到权威主组(name=" + mainGroupName.value_or("<null>") +
                 ")→ 不注入。猜错组会把出口挂到用户看不见的地方",
             BuildLogLevel::warning);
    return none;
  }

  ConfigValue entryMembers = ConfigValue::array();
  std::vector<std::string> entryNames;
  for (const auto& m : (*main)["proxies"]) {
    if (isReservedMember(m, true)) continue;
    entryMembers.push_back(m);
    entryNames.push_back(config::textForm(&m));
  }
  if (entryMembers.empty()) return none;

  ConfigValue node = buildExitNodeProxy(exit.port, exit.extraFields, exit.server, exit.type);
  node["name"] = kExitNodeName;
  node["dialer-proxy"] = kEntryGroupName;
  proxies.push_back(std::move(node));

  const std::string mainName = config::textForm(config::find(*main, "name"));
  (*main)["proxies"].push_back(kExitGroupName);

  ConfigValue entry = ConfigValue::object();
  entry["name"] = kEntryGroupName;
  entry["type"] = "select";
  entry["proxies"] = std::move(entryMembers);
  entry["hidden"] = true;
  ConfigValue exitGroup = ConfigValue::object();
  exitGroup["name"] = kExitGroupName;
  exitGroup["type"] = "select";
  exitGroup["proxies"] = ConfigValue::array({kExitNodeName});
  groups.push_back(std::move(entry));
  groups.push_back(std::move(exitGroup));

  *proxiesRef = std::move(proxies);
  *groupsRef = std::move(groups);
  return {{}, true, mainName, std::move(entryNames)};
}

}  // namespace quorvex
