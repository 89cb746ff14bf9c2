#pragma once
// Puts the user's own exit node behind the service's lines: the exit dials
// through a hidden entry group made of the main group's lines, a one-member
// exit group holds it, and the main group offers that group like any line.
#include <optional>
#include <string>
#include <vector>

#include "config_build/config_value.h"

namespace quorvex {

inline constexpr const char* kExitNodeName = "🏠 自定义出口节点";
inline constexpr const char* kExitGroupName = "🏠 自定义出口";
inline constexpr const char* kEntryGroupName = "🚪 链式入口";

struct ChainInjectionResult {
  std::string yaml;
  bool injected = false;
  std::optional<std::string> mainGroup;
  std::vector<std::string> entryMembers;
  bool operator==(const ChainInjectionResult&) const = default;
};

struct ChainedExit {
  std::string type;
  std::string server;
  int port = 0;
  ConfigValue extraFields = ConfigValue::object();
};

// A copy of the extra fields with type, server and port set and any
// dialer-proxy removed.
ConfigValue buildExitNodeProxy(int port, const ConfigValue& extraFields, const std::string& server,
                               const std::string& type);

// The pure rewrite; the input text comes back whenever nothing is injected.
// Parse errors propagate as YamlError.
ChainInjectionResult injectChainedExit(const std::string& yaml, const ChainedExit& exit,
                                       const std::optional<std::string>& mainGroupName);

// The same rewrite on a parsed document, changed only when injected; the
// result's yaml stays empty.
ChainInjectionResult injectChainedExitInto(ConfigValue& doc, const ChainedExit& exit,
                                           const std::optional<std::string>& mainGroupName);

}  // namespace quorvex
