#include "config_build/chain_injection.h"

#include <algorithm>

#include "config_build/build_log.h"
#include "config_build/yaml_emitter.h"
#include "config_build/yaml_reader.h"

namespace quorvex {
namespace {

// Compared as views: the lengths first, so most names are told apart
// without reading their texts.
bool nameIs(const ConfigValue& item, std::string_view name) {
  const ConfigValue* n = config::find(item, "name");
  return config::isText(n) && std::string_view(n->get_ref<const std::string&>()) == name;
}

bool isReservedMember(const ConfigValue& m, bool includeEntry) {
  if (!m.is_string()) return false;
  const std::string_view s = m.get_ref<const std::string&>();
  return s == kExitGroupName || s == kExitNodeName || (includeEntry && s == kEntryGroupName);
}

// Keeps the items keep(i) answers true for, in order; keep(i) sees the
// list as it was from i on.
template <typename Keep>
void keepWhere(ConfigValue::array_t& items, Keep keep) {
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!keep(i)) continue;
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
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
  r.yaml = r.injected ? toYamlText(std::move(doc)) : yaml;
  return r;
}

ChainInjectionResult injectChainedExitInto(ConfigValue& doc, const ChainedExit& exit,
                                           const std::optional<std::string>& mainGroupName) {
  ChainInjectionResult none{{}, false, std::nullopt, {}};
  if (!doc.is_object()) return none;
  ConfigValue* proxiesRef = config::find(doc, "proxies");
  ConfigValue* groupsRef = config::find(doc, "proxy-groups");
  if (!config::isList(proxiesRef) || !config::isList(groupsRef) || groupsRef->empty()) return none;

  // Everything is decided before the document changes, so it stays as it
  // was when nothing is injected, and nothing has to be copied.
  auto isOurGroup = [](const ConfigValue& g) {
    return nameIs(g, kExitGroupName) || nameIs(g, kEntryGroupName);
  };
  const ConfigValue* main = nullptr;
  size_t mainIndex = 0;  // among the groups that stay
  if (mainGroupName && !mainGroupName->empty()) {
    for (const auto& g : *groupsRef) {
      if (isOurGroup(g)) continue;
      const ConfigValue* n = config::find(g, "name");
      const bool named = config::isText(n) ? n->get_ref<const std::string&>() == *mainGroupName
                                           : n && config::textForm(n) == *mainGroupName;
      if (named) {
        const ConfigValue* type = config::find(g, "type");
        const ConfigValue* members = config::find(g, "proxies");
        if (type && config::lowerAscii(config::textForm(type)) == "select" &&
            config::isList(members) &&
            std::any_of(members->begin(), members->end(),
                        [](const ConfigValue& m) { return !isReservedMember(m, false); }))
          main = &g;
        break;
      }
      ++mainIndex;
    }
  }
  if (!main) {
    buildLog("[ProxyChainInjector] 拿不到权威主组(name=" + mainGroupName.value_or("<null>") +
                 ")→ 不注入。猜错组会把出口挂到用户看不见的地方",
             LogLevel::warning);
    return none;
  }

  const ConfigValue& mainMembers = *config::find(*main, "proxies");
  ConfigValue entryMembers = ConfigValue::array();
  entryMembers.get_ref<ConfigValue::array_t&>().reserve(mainMembers.size());
  std::vector<std::string> entryNames;
  entryNames.reserve(mainMembers.size());
  for (const auto& m : mainMembers) {
    if (isReservedMember(m, true)) continue;
    entryMembers.push_back(m);
    entryNames.push_back(config::textForm(&m));
  }
  if (entryMembers.empty()) return none;

  // Each walk asks for what it reads some items ahead: on a large profile
  // every node's name and every member's text is a memory miss.
  auto& proxies = proxiesRef->get_ref<ConfigValue::array_t&>();
  keepWhere(proxies, [&](size_t i) {
    config::prefetchNamesAhead(proxies, i);
    return !nameIs(proxies[i], kExitNodeName);
  });
  // Our own groups leave, and the others lose our names among their
  // members, in one walk over the groups.
  auto& groups = groupsRef->get_ref<ConfigValue::array_t&>();
  keepWhere(groups, [&](size_t i) {
    ConfigValue& g = groups[i];
    if (isOurGroup(g)) return false;
    if (ConfigValue* members = config::find(g, "proxies"); config::isList(members)) {
      auto& items = members->get_ref<ConfigValue::array_t&>();
      keepWhere(items, [&](size_t k) {
        if (k + 8 < items.size()) config::prefetch_detail::head(items[k + 8]);
        return !isReservedMember(items[k], false);
      });
    }
    return true;
  });

  ConfigValue node = buildExitNodeProxy(exit.port, exit.extraFields, exit.server, exit.type);
  node["name"] = kExitNodeName;
  node["dialer-proxy"] = kEntryGroupName;
  proxies.push_back(std::move(node));

  ConfigValue& mainGroup = groups[mainIndex];
  const std::string mainName = config::textForm(config::find(mainGroup, "name"));
  mainGroup["proxies"].push_back(kExitGroupName);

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

  return {{}, true, mainName, std::move(entryNames)};
}

}  // namespace quorvex
