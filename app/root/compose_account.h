#pragma once
// The account boundary joined to the services that keep per-account data:
// the scope switch reaches the user's rules service, so a service that has
// already loaded one account's rules drops them when another signs in.
#include "account/account_boundary.h"
#include "account/scope_switch.h"
#include "account/session_gate.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace quorvex {

class AccountRefresh;
class AppContext;
class AppController;
class TrafficSampler;
class StatusCardController;
struct AccountScreenPorts;

// The scope switch's ports for the services built so far.
ScopeSwitchPorts composeScopeSwitchPorts(AppContext& context);

// What establishing a session and tearing one down ask besides the
// connection and the subscriptions: the pending hand-off is cancelled,
// account refresh starts the new session afresh (the support chat's reset
// is compose_support.h's).
// A business change also owes the configuration: the debt is noted, then
// the account and its configuration are refreshed.
void joinSessionBoundary(AppContext& context, AccountRefresh* refresh, AccountBoundaryHooks& hooks);

// What a heartbeat answer changes: the revision coordinator's account
// status, and the configuration debt's drain.
HeartbeatPorts composeHeartbeatPorts(AppContext& context, AccountRefresh* refresh);

// What the account screens are joined to, from the compositions built
// before them.
struct AccountScreenInputs {
  AccountRefresh* refresh = nullptr;
  StatusCardController* cards = nullptr;
  std::function<void(QWidget*)> pushSubPage;
  std::function<QCoro::Task<>()> handleExit;
  // The shell's shop page, with no intent of its own.
  std::function<void()> showShop;
  // The gate's view, where a dialog goes when its opener is gone.
  std::function<QWidget*()> rootContext;
  // The traffic history's sampler and the controller its page reads.
  std::weak_ptr<TrafficSampler> traffic;
  std::weak_ptr<AppController> controller;
};

// The account screens' own ports (the account, the site, navigation and the
// application); each subsystem's composition joins its members, then the
// whole is audited and installed in the context (the members of subsystems
// not built yet stay empty: the root test's open list names them).
AccountScreenPorts accountScreenPorts(AppContext& context, const AccountScreenInputs& inputs);
void installAccountScreens(AppContext& context, AccountScreenPorts ports);

}  // namespace quorvex
