#pragma once
// Turns a profile's configuration map into the one the core runs: the
// client's listeners, ports, modes and TUN block over the subscription's,
// provider files only in the profile's provider folder, listeners and
// control endpoints only as the client opens them, the user's hosts and (when needed)
// the client's DNS block, and the client's rule lines in front of the
// profile's. Pure: it runs in a background worker on a copy of its input.
#include <cstdint>
#include <string>
#include <vector>

#include "config_build/config_value.h"
#include "config_build/rule_lines.h"

namespace quorvex {

struct TransformInput {
  std::string profilesDir;
  int64_t profileId = 0;
  ConfigValue config = ConfigValue::object();
  // The effective overrides in their JSON form (the settings' core override
  // record, TUN block already adjusted by tunForCore).
  ConfigValue patch = ConfigValue::object();
  bool overrideDns = false;
  bool appendSystemDns = false;
  std::vector<Rule> entries;
  std::string userAgent;
  // Written as the controller's secret whenever the controller is open; an
  // open controller without one is written closed.
  std::string controllerSecret;
};

ConfigValue transformConfig(TransformInput input);

// The folder of one profile's providers of one kind ("proxies", "rules").
std::string providerFolder(const std::string& profilesDir, int64_t profileId,
                           const std::string& kind);

std::string providerFilePath(const std::string& profilesDir, int64_t profileId,
                             const std::string& kind, const std::string& url);

// Splits at runs of ",", " " and ";"; a list for two or more parts,
// otherwise the text itself.
ConfigValue splitAddressList(const std::string& text);

// The TUN block as the core gets it: auto-route on, no route addresses.
ConfigValue tunForCore(const ConfigValue& tun);

std::string clientUserAgent(const std::string& version);

}  // namespace quorvex
