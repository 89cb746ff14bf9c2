#include "config_build/internal_network_injection.h"

#include <algorithm>
#include <set>

#include "config_build/build_log.h"

namespace quorvex {
namespace {

// Extends the filter as the injection does; false when nothing was added.
bool extendFilter(ConfigValue& list, const std::vector<std::string>& suffixes) {
  std::set<std::string> seen;
  for (const auto& e : list) seen.insert(config::lowerAscii(config::textForm(&e)));
  bool grew = false;
  for (const auto& s : suffixes) {
    std::string entry = "+." + config::lowerAscii(s);
    if (seen.insert(config::lowerAscii(entry)).second) {
      list.push_back(entry);
      grew = true;
    }
  }
  return grew;
}

bool dnsDisabled(const ConfigValue& dns) {
  const ConfigValue* enable = config::find(dns, "enable");
  return enable && enable->is_boolean() && !enable->get<bool>();
}

std::vector<std::string> validated(const std::vector<std::string>& values, UserRuleMatch kind,
                                   const char* what) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    const QString trimmed = QString::fromStdString(v).trimmed();
    if (trimmed.isEmpty()) continue;
    // The validator is lenient with pasted text; a stored entry must already
    // be one address or name.
    const bool single = std::none_of(trimmed.begin(), trimmed.end(), [](QChar c) {
      return c == QLatin1Char(',') || c.isSpace() || c.unicode() < 0x20;
    });
    RuleInputCheck check = single ? validateRuleInput(trimmed, kind) : RuleInputCheck{};
    if (!check.ok) {
      buildLog(std::string("[internal-network] skipped invalid ") + what + " \"" + v + "\"",
               LogLevel::warning);
      continue;
    }
    out.push_back(check.value.toStdString());
  }
  return out;
}

}  // namespace

ConfigValue* ensureMutableDnsMap(ConfigValue& config) {
  // Maps of this tree are always writable and keyed by text.
  ConfigValue* dns = config::find(config, "dns");
  return config::isMap(dns) ? dns : nullptr;
}

InternalNetworkInjection injectInternalNetwork(ConfigValue& config, std::vector<Rule>& entries,
                                               const InternalNetworkLists& settings,
                                               const RuleIdSource& nextId) {
  try {
    if (settings.domainSuffixes.empty() && settings.cidrs.empty()) return {};
    const auto suffixes = validated(settings.domainSuffixes, UserRuleMatch::suffix, "suffix");
    const auto cidrs = validated(settings.cidrs, UserRuleMatch::ipcidr, "cidr");

    if (!suffixes.empty()) {
      if (ConfigValue* dns = ensureMutableDnsMap(config); dns && !dnsDisabled(*dns)) {
        const ConfigValue* mode = config::find(*dns, "fake-ip-filter-mode");
        if (!mode || config::lowerAscii(config::textForm(mode)) != "rule") {
          const ConfigValue* current = config::find(*dns, "fake-ip-filter");
          ConfigValue list = config::isList(current) ? *current : ConfigValue::array();
          if (extendFilter(list, suffixes)) (*dns)["fake-ip-filter"] = std::move(list);
        }
        if (settings.useSystemDns) {
          const ConfigValue* current = config::find(*dns, "nameserver-policy");
          ConfigValue policy = config::isMap(current) ? *current : ConfigValue::object();
          bool added = false;
          for (const auto& s : suffixes) {
            const std::string key = "+." + config::lowerAscii(s);
            if (policy.contains(key)) continue;
            policy[key] = ConfigValue::array({"system://"});
            added = true;
          }
          if (added) (*dns)["nameserver-policy"] = std::move(policy);
        }
      }
    }

    std::vector<Rule> added;
    for (const auto& s : suffixes)
      added.push_back(
          Rule{nextId(), QString::fromStdString("DOMAIN-SUFFIX," + s + ",DIRECT"), std::nullopt});
    for (const auto& c : cidrs) {
      const bool v6 = c.find(':') != std::string::npos;
      added.push_back(Rule{nextId(),
                           QString::fromStdString(std::string(v6 ? "IP-CIDR6," : "IP-CIDR,") + c +
                                                  ",DIRECT,no-resolve"),
                           std::nullopt});
    }
    entries.insert(entries.end(), added.begin(), added.end());

    buildLogOnce(BuildLogOnceKey::internalNetwork,
                 "[internal-network] injected: " + std::to_string(settings.domainSuffixes.size()) +
                     " suffix(es), " + std::to_string(settings.cidrs.size()) +
                     " cidr(s), system-dns=" + (settings.useSystemDns ? "true" : "false"));
    return {suffixes, settings.useSystemDns};
  } catch (const std::exception& e) {
    buildLog(std::string("[internal-network] inject failed, fail-open: ") + e.what(),
             LogLevel::warning);
    return {};
  }
}

ConfigValue withFakeIpFilterSuffixes(const ConfigValue& list,
                                     const InternalNetworkInjection& injection) {
  if (injection.suffixes.empty()) return list;
  ConfigValue copy = list.is_array() ? list : ConfigValue::array();
  extendFilter(copy, injection.suffixes);
  return copy;
}

ConfigValue withSystemDnsPolicy(const ConfigValue& policy,
                                const InternalNetworkInjection& injection) {
  if (injection.suffixes.empty() || !injection.useSystemDns) return policy;
  ConfigValue copy = policy.is_object() ? policy : ConfigValue::object();
  for (const auto& s : injection.suffixes) {
    const std::string key = "+." + config::lowerAscii(s);
    // The client's own policy maps a name to a text.
    if (!copy.contains(key)) copy[key] = "system://";
  }
  return copy;
}

}  // namespace quorvex
