#pragma once
// Steps run on the service's configuration text before it is stored: the
// system-only DNS rescue and the expansion of SSR nodes over the service's
// entry addresses.
#include <functional>
#include <string>
#include <vector>

#include "config_build/config_value.h"
#include "foundation/flat_map.h"

namespace quorvex {

// Not enabled, not a map document, or no dns map: the text comes back
// byte for byte. Fails open.
std::string applySystemDnsRescue(const std::string& yaml, bool enabled);

struct EntryExpansion {
  FlatMap<std::string, std::vector<std::string>> membersByName;
  FlatSet<std::string> wrapped;
};

// The direct mark: "直连" enclosed in 【】 or [].
bool isDirectTaggedName(std::string_view name);

// Changes groups and proxies (lists of maps) in place. healthCheckUrl is the
// wrapper groups' check address.
EntryExpansion expandEntryAddresses(const std::vector<std::string>& entryAddresses,
                                    ConfigValue& groups,
                                    const FlatMap<std::string, std::string>& regionByName,
                                    ConfigValue& proxies, const std::string& healthCheckUrl);
// The same with the region look-up given as a test of a node, by its place
// in proxies and its name: a caller that knows which nodes have a region
// saves a look-up in a sorted list, a memory miss per step on a large
// profile. A caller that also read each node's name and type may give
// ssrNodes: whether each node is an SSR node with a text name; the others
// are then put back unread.
EntryExpansion expandEntryAddresses(
    const std::vector<std::string>& entryAddresses, ConfigValue& groups,
    const std::function<bool(size_t node, const std::string& name)>& hasRegion,
    ConfigValue& proxies, const std::string& healthCheckUrl,
    const std::vector<char>* ssrNodes = nullptr);

// A public plain-HTTP connectivity check answering 204.
inline constexpr const char* kDefaultHealthCheckUrl = "http://www.gstatic.com/generate_204";

}  // namespace quorvex
