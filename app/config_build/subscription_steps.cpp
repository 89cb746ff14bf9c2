#include "config_build/subscription_steps.h"

#include "config_build/build_log.h"
#include "config_build/yaml_emitter.h"
#include "config_build/yaml_reader.h"

namespace quorvex {

std::string applySystemDnsRescue(const std::string& yaml, bool enabled) {
  if (!enabled) return yaml;
  try {
    ConfigValue doc = parseYaml(yaml);
    if (!doc.is_object()) return yaml;
    ConfigValue* dns = config::find(doc, "dns");
    if (!config::isMap(dns)) return yaml;
    (*dns)["default-nameserver"] = ConfigValue::array({"system"});
    (*dns)["nameserver"] = ConfigValue::array({"system"});
    (*dns)["proxy-server-nameserver"] = ConfigValue::array({"system"});
    (*dns)["direct-nameserver"] = ConfigValue::array({"system"});
    (*dns)["direct-nameserver-follow-policy"] = false;
    dns->erase("nameserver-policy");
    return toYamlText(doc);
  } catch (const std::exception& e) {
    buildLog(std::string("[ConfigTransform] system-only DNS rescue failed, falling back to "
                         "original yaml: ") +
             e.what());
    return yaml;
  }
}

bool isDirectTaggedName(std::string_view name) {
  return name.find("【直连】") != std::string_view::npos ||
         name.find("[直连]") != std::string_view::npos;
}

EntryExpansion expandEntryAddresses(const std::vector<std::string>& entryAddresses,
                                    ConfigValue& groups,
                                    const std::map<std::string, std::string>& regionByName,
                                    ConfigValue& proxies, const std::string& healthCheckUrl) {
  ConfigValue snapshot = std::move(proxies);
  proxies = ConfigValue::array();
  int applied = 0, nonSsr = 0, excluded = 0, noRegion = 0;
  ConfigValue copies = ConfigValue::array();
  ConfigValue wrappers = ConfigValue::array();
  EntryExpansion out;
  for (auto& proxy : snapshot) {
    const ConfigValue* nameValue = config::find(proxy, "name");
    if (!config::isText(nameValue)) throw std::invalid_argument("proxy without a text name");
    const std::string name = nameValue->get<std::string>();
    const ConfigValue* typeValue = config::find(proxy, "type");
    const std::string type = config::isText(typeValue) ? typeValue->get<std::string>() : "";
    const bool direct = isDirectTaggedName(name);
    if (!regionByName.count(name) || direct || type != "ssr") {
      if (type == "ssr" && direct) {
        ++excluded;
      } else if (type == "ssr") {
        ++noRegion;
        buildLog("[phase-b] skip ssr \"" + name + "\" reason=no_region");
      } else {
        ++nonSsr;
      }
      proxies.push_back(std::move(proxy));
      continue;
    }
    std::vector<std::string> members;
    auto copyName = [&](size_t i) { return "_e" + std::to_string(i) + "_" + name; };
    ConfigValue first = proxy;
    first["name"] = copyName(0);
    copies.push_back(std::move(first));
    members.push_back(copyName(0));
    for (size_t i = 0; i < entryAddresses.size(); ++i) {
      ConfigValue c = proxy;
      c["name"] = copyName(i + 1);
      c["server"] = entryAddresses[i];
      copies.push_back(std::move(c));
      members.push_back(copyName(i + 1));
    }
    ConfigValue group = ConfigValue::object();
    group["name"] = name;
    group["type"] = "fallback";
    group["url"] = healthCheckUrl;
    group["interval"] = 30;
    group["timeout"] = 3000;
    group["lazy"] = true;
    group["hidden"] = true;
    group["proxies"] = members;
    wrappers.push_back(std::move(group));
    out.membersByName[name] = std::move(members);
    out.wrapped.insert(name);
    ++applied;
  }
  for (auto& c : copies) proxies.push_back(std::move(c));
  if (!wrappers.empty()) {
    ConfigValue merged = std::move(wrappers);
    if (groups.is_array())
      for (auto& g : groups) merged.push_back(std::move(g));
    groups = std::move(merged);
  }
  try {
    std::string firstTwo = "[";
    for (size_t i = 0; i < entryAddresses.size() && i < 2; ++i)
      firstTwo += (i ? ", " : "") + entryAddresses[i];
    firstTwo += "]";
    buildLog("[phase-b] done entry_ips=" + std::to_string(entryAddresses.size()) +
             " first_two=" + firstTwo + " applied=" + std::to_string(applied) +
             " skip(non_ssr=" + std::to_string(nonSsr) + " excluded=" + std::to_string(excluded) +
             " no_region=" + std::to_string(noRegion) +
             ") wrapper_type=fallback wrapper_groups=" + std::to_string(applied));
  } catch (...) {
    // The summary line itself failed: the transform stands without it.
  }
  return out;
}

}  // namespace quorvex
