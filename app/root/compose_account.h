#pragma once
// The account boundary joined to the services that keep per-account data:
// the scope switch reaches the user's rules service, so a service that has
// already loaded one account's rules drops them when another signs in.
#include "account/scope_switch.h"

namespace quorvex {

class AppContext;

// The scope switch's ports for the services built so far.
ScopeSwitchPorts composeScopeSwitchPorts(AppContext& context);

}  // namespace quorvex
