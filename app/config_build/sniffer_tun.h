#pragma once
// Two small injections on the profile's configuration before the transform:
// a sniffer block for profiles that bring none, and the private, shared,
// link-local, multicast and broadcast ranges kept out of the TUN routes.
#include "config_build/config_value.h"

namespace quorvex {

// The fixed block, with every override-destination set to overrideDestination.
ConfigValue injectedSnifferBlock(bool overrideDestination);

// remoteEnabled and overrideDestination are the two service-controlled
// preferences ("client_sniffer_remote_enabled", "..._override_destination").
// Fails open: an error is logged and the configuration stays as it was.
void injectSniffer(ConfigValue& config, bool remoteEnabled, bool overrideDestination);

const std::vector<std::string>& tunRouteExclusions();
void injectTunRouteExclusions(ConfigValue& config);

}  // namespace quorvex
