#pragma once
// The account's side of the authentication gate at start (the session
// verdict, the fast start from the cached account, the disabled account)
// and of the heartbeat (its answer into the user and the revision). The
// gate and the heartbeat's timing live in start-up and plug these in.
//
//   GateSessionPorts ports = gate.sessionPorts();
//   auto fast = fastStartFromCachedAccount(&context, ports);
//   if (!co_await std::move(fast)) { auto v = auth.checkStoredSession(); ... }
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>

#include "account/auth_service.h"
#include "foundation/json/json.h"
#include "foundation/port_audit.h"

namespace quorvex {

class AppContext;

struct GateSessionPorts {
  std::function<bool()> gateMounted;
  std::function<QCoro::Task<bool>()> hasStoredManagedConfig;
  // The stored configuration passes the configuration builder's check.
  std::function<QCoro::Task<bool>()> storedConfigValid;
  std::function<void()> enterMainShell;
  std::function<void()> showDisabled;
  std::function<void(QString step)> markPostLoginStep;
  std::function<QCoro::Task<>()> refreshManagedConfigIfStale;
  QV_PORTS(gateMounted, hasStoredManagedConfig, storedConfigValid, enterMainShell, showDisabled,
           markPostLoginStep, refreshManagedConfigIfStale)
};

// "disabled" in the cached account: the notice and the disabled view; else
// the stored configuration and cached user open the shell at once and the
// session is checked in the background. False: the slow path.
QCoro::Task<bool> fastStartFromCachedAccount(AppContext* context, GateSessionPorts ports);
// The background check after a fast start.
QCoro::Task<> backgroundValidate(AppContext* context, GateSessionPorts ports);
bool isAccountDisabled(const AuthService& auth);

// One heartbeat answer's effects.
struct HeartbeatPorts {
  std::function<void(QString status)> accountStatusChanged;
  std::function<QCoro::Task<>()> drainConfigDebt;
  QV_PORTS(accountStatusChanged, drainConfigDebt)
};

// Sends the heartbeat and applies the answer unless the coordinator
// stopped or moved to another epoch meanwhile. Never throws.
QCoro::Task<> heartbeatTick(AppContext* context, HeartbeatPorts ports);

}  // namespace quorvex
