#pragma once
// Steps run on the service's configuration text before it is stored: the
// system-only DNS rescue and the expansion of SSR nodes over the service's
// entry addresses.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config_build/config_value.h"

namespace quorvex {

// Not enabled, not a map document, or no dns map: the text comes back
// byte for byte. Fails open.
std::string applySystemDnsRescue(const std::string& yaml, bool enabled);

struct EntryExpansion {
  std::map<std::string, std::vector<std::string>> membersByName;
  std::set<std::string> wrapped;
};

// The direct mark: "直连" enclosed in 【】 or [].
bool isDirectTaggedName(std::string_view name);

// Changes groups and proxies (lists of maps) in place. healthCheckUrl is the
// wrapper groups' check address.
EntryExpansion expandEntryAddresses(const std::vector<std::string>& entryAddresses,
                                    ConfigValue& groups,
                                    const std::map<std::string, std::string>& regionByName,
                                    ConfigValue& proxies, const std::string& healthCheckUrl);

// A public plain-HTTP connectivity check answering 204.
inline constexpr const char* kDefaultHealthCheckUrl = "http://www.gstatic.com/generate_204";

}  // namespace quorvex
