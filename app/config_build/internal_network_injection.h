#pragma once
// Makes the core honour the user's internal network: DIRECT rules for every
// suffix and range, the suffixes kept out of the fake-IP range, and, when
// asked, the system resolver for them.
#include <string>
#include <vector>

#include "config_build/config_value.h"
#include "config_build/rule_lines.h"
#include "config_build/user_rule.h"

namespace quorvex {

struct InternalNetworkInjection {
  std::vector<std::string> suffixes;
  bool useSystemDns = false;
  bool operator==(const InternalNetworkInjection&) const = default;
};

// The settings as the injection takes them (the fields of the stored
// internal-network record).
struct InternalNetworkLists {
  std::vector<std::string> domainSuffixes;
  std::vector<std::string> cidrs;
  bool useSystemDns = true;
};

// The dns map of the configuration ready to be changed, or nullptr when dns
// is not a map.
ConfigValue* ensureMutableDnsMap(ConfigValue& config);

// Changes the configuration in place and appends the rules to entries.
// Entries that are not a valid suffix or range are left out and logged:
// they would otherwise be pasted into rule lines as they stand.
// Fails open: any error leaves an empty injection.
InternalNetworkInjection injectInternalNetwork(ConfigValue& config, std::vector<Rule>& entries,
                                               const InternalNetworkLists& settings,
                                               const RuleIdSource& nextId);

// The same additions for the client's own DNS block.
ConfigValue withFakeIpFilterSuffixes(const ConfigValue& list,
                                     const InternalNetworkInjection& injection);
ConfigValue withSystemDnsPolicy(const ConfigValue& policy,
                                const InternalNetworkInjection& injection);

}  // namespace quorvex
