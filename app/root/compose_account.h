#pragma once
// The account boundary joined to the services that keep per-account data:
// the scope switch reaches the user's rules service, so a service that has
// already loaded one account's rules drops them when another signs in.
#include "account/account_boundary.h"
#include "account/scope_switch.h"

namespace quorvex {

class AccountRefresh;
class AppContext;

// The scope switch's ports for the services built so far.
ScopeSwitchPorts composeScopeSwitchPorts(AppContext& context);

// What establishing a session and tearing one down ask besides the
// connection and the subscriptions: the pending hand-off is cancelled,
// account refresh starts the new session afresh, and the support chat,
// which has no web view on this desktop, has nothing to reset.
void joinSessionBoundary(AppContext& context, AccountRefresh* refresh, AccountBoundaryHooks& hooks);

}  // namespace quorvex
