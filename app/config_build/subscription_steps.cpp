#include "config_build/subscription_steps.h"

#include <algorithm>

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
    return toYamlText(std::move(doc));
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
                                    const FlatMap<std::string, std::string>& regionByName,
                                    ConfigValue& proxies, const std::string& healthCheckUrl) {
  return expandEntryAddresses(
      entryAddresses, groups,
      [&](size_t, const std::string& name) { return regionByName.count(name) > 0; }, proxies,
      healthCheckUrl);
}

EntryExpansion expandEntryAddresses(
    const std::vector<std::string>& entryAddresses, ConfigValue& groups,
    const std::function<bool(size_t node, const std::string& name)>& hasRegion,
    ConfigValue& proxies, const std::string& healthCheckUrl, const std::vector<char>* ssrNodes) {
  ConfigValue snapshot = std::move(proxies);
  proxies = ConfigValue::array();
  if (snapshot.is_array()) proxies.get_ref<ConfigValue::array_t&>().reserve(snapshot.size());
  int applied = 0, nonSsr = 0, excluded = 0, noRegion = 0;
  ConfigValue copies = ConfigValue::array();
  ConfigValue wrappers = ConfigValue::array();
  EntryExpansion out;
  // Gathered in the nodes' order and sorted once at the end.
  std::vector<std::pair<std::string, std::vector<std::string>>> wrapped;
  const auto* nodes =
      snapshot.is_array() ? &snapshot.get_ref<const ConfigValue::array_t&>() : nullptr;
  size_t at = 0;
  for (auto& proxy : snapshot) {
    const size_t node = at++;
    if (ssrNodes) {
      // Most nodes are not SSR ones: each of those is moved without a read
      // of it, on a large profile a memory miss or more apiece.
      if (!(*ssrNodes)[node]) {
        ++nonSsr;
        proxies.push_back(std::move(proxy));
        continue;
      }
    } else if (nodes) {
      config::prefetchAhead(*nodes, node);
    }
    const ConfigValue* nameValue = config::find(proxy, "name");
    if (!config::isText(nameValue)) throw std::invalid_argument("proxy without a text name");
    // Read in place: the proxy is only moved once its name is no longer used.
    const std::string& name = nameValue->get_ref<const std::string&>();
    // A caller's ssrNodes has read the type already.
    const ConfigValue* typeValue = ssrNodes ? nullptr : config::find(proxy, "type");
    const bool ssr = ssrNodes || (config::isText(typeValue) &&
                                  typeValue->get_ref<const std::string&>() == "ssr");
    // Only an SSR node's name is read: on a large profile each text read
    // is a memory miss.
    const bool direct = ssr && isDirectTaggedName(name);
    // The region look-up only for the few nodes it decides.
    if (!ssr || direct || !hasRegion(node, name)) {
      if (ssr && direct) {
        ++excluded;
      } else if (ssr) {
        ++noRegion;
        buildLog("[phase-b] skip ssr \"" + name + "\" reason=no_region");
      } else {
        ++nonSsr;
      }
      proxies.push_back(std::move(proxy));
      continue;
    }
    // The node itself becomes the first copy; only the entries' copies are
    // made. Its name is kept aside since that text is replaced.
    std::string own = name;
    std::vector<std::string> members;
    members.reserve(entryAddresses.size() + 1);
    auto copyName = [&](size_t i) { return "_e" + std::to_string(i) + "_" + own; };
    const size_t firstAt = copies.size();
    copies.push_back(nullptr);
    members.push_back(copyName(0));
    const auto& keys = proxy.get_ref<const ConfigValue::object_t&>();
    for (size_t i = 0; i < entryAddresses.size(); ++i) {
      members.push_back(copyName(i + 1));
      // Built key by key, in the node's order with the server added last
      // when it has none: a whole copy whose name and server were then set
      // made and freed both texts again.
      ConfigValue c(ConfigValue::value_t::object);
      auto& entries = c.get_ref<ConfigValue::object_t&>();
      entries.reserve(keys.size() + 1);
      bool server = false;
      for (const auto& [key, value] : keys) {
        if (std::string_view(key) == std::string_view("name")) {
          entries.emplace_back(key, members.back());
        } else if (std::string_view(key) == std::string_view("server")) {
          entries.emplace_back(key, entryAddresses[i]);
          server = true;
        } else {
          entries.emplace_back(key, value);
        }
      }
      if (!server) entries.emplace_back("server", entryAddresses[i]);
      copies.push_back(std::move(c));
    }
    ConfigValue& first = copies[firstAt];
    first = std::move(proxy);
    // The name is there (it was read above): set in place, not searched
    // for again by a text compare per key.
    *config::find(first, "name") = members.front();
    // Its keys are new and in this order: put in without a search each.
    ConfigValue group(ConfigValue::value_t::object);
    auto& fields = group.get_ref<ConfigValue::object_t&>();
    fields.reserve(8);
    fields.emplace_back("name", own);
    fields.emplace_back("type", "fallback");
    fields.emplace_back("url", healthCheckUrl);
    fields.emplace_back("interval", 30);
    fields.emplace_back("timeout", 3000);
    fields.emplace_back("lazy", true);
    fields.emplace_back("hidden", true);
    fields.emplace_back("proxies", members);
    wrappers.push_back(std::move(group));
    wrapped.emplace_back(std::move(own), std::move(members));
    ++applied;
  }
  // A name met twice keeps its last members, as assigning in turn would.
  out.membersByName = decltype(out.membersByName)(std::move(wrapped), flat_detail::Keep::last);
  std::vector<std::string> wrappedNames;
  wrappedNames.reserve(out.membersByName.size());
  for (const auto& [name, members] : out.membersByName) wrappedNames.push_back(name);
  out.wrapped = FlatSet<std::string>(flat_detail::SortedUnique{}, std::move(wrappedNames));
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
