#pragma once
// Cleans and restructures every subscription configuration before it
// reaches the core: information pseudo-nodes and warning groups removed,
// region flags on node names, the main select group found, local networks
// kept direct.
#include <optional>
#include <string>
#include <vector>

#include "config_build/config_value.h"
#include "foundation/flat_map.h"

namespace quorvex {

struct RestructureResult {
  std::string yaml;
  FlatMap<std::string, std::string> nodeRegion;
  FlatMap<std::string, std::vector<std::string>> groupMembers;
  FlatMap<std::string, std::string> renames;
  FlatSet<std::string> fallbackGroups;
  bool degraded = false;
  // Set when the reader refused the text at one of its limits: the text
  // goes nowhere (yaml stays empty) and this names the limit.
  std::optional<std::string> refusal;
  std::optional<std::string> mainGroup;
  // A one-line summary of what the step did; none when it did not run.
  std::optional<std::string> report;
  bool operator==(const RestructureResult&) const = default;
};

std::optional<std::string> detectRegion(std::string_view nodeName);
// The flag, a blank and the region when the region has a flag, else the
// region itself.
std::string regionLabel(std::string_view region);
std::optional<std::string> regionFlag(std::string_view region);

const std::vector<std::string>& lanDirectRules();
const std::vector<std::string>& lanFakeIpFilterEntries();

// May throw on malformed content (a proxy or group whose name is not a
// text, an item that is not a map, a member that is not a text).
RestructureResult restructureProfileYaml(
    const std::string& yamlText, const std::optional<std::vector<std::string>>& entryServerIps);

// The same step on a parsed configuration map, changed in place; the
// result's yaml stays empty.
RestructureResult restructureProfile(ConfigValue& doc,
                                     const std::optional<std::vector<std::string>>& entryServerIps);

// The guard the configuration build runs: a failure is logged and the raw
// text goes on with degraded set, except a text the reader refused at a
// limit, which comes back as a refusal with no text.
RestructureResult restructureSafely(const std::string& yamlText,
                                    const std::optional<std::vector<std::string>>& entryServerIps);

}  // namespace quorvex
