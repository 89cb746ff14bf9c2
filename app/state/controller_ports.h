#pragma once
// What the application controller needs from the parts of the client that
// sit above it (the start-up coordinator, accounts, recovery); whether a
// start goes on is decided above it, by the start gate. The composition
// fills every one; none has a default, so a missing one shows in the
// composition's audit instead of quietly doing nothing. The apply is not one of them: the controller starts it
// through its ApplyRunner.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "config_build/apply_records.h"
#include "foundation/async/clock.h"
#include "foundation/port_audit.h"
#include "models/enums/core_enums.h"
#include "models/enums/startup_enums.h"
#include "state/render_pause.h"

namespace quorvex {

// The right of one start-up attempt to commit: current while the
// coordinator's epoch and token still equal the ones captured.
struct StartupAttemptLease {
  // The coordinator's current (epoch, token).
  std::function<std::pair<int, int>()> owner;
  int epoch = 0;
  int token = 0;

  bool isCurrent() const;
  // "StartupAttemptLease(epoch=<e>, token=<t>, current=<true|false>)".
  QString text() const;
};
// An absent lease counts as current.
bool isLeaseCurrent(const std::optional<StartupAttemptLease>& lease);

// The session as the start checks see it.
struct SessionCheck {
  QString stateName = QStringLiteral("unknown");
  bool unauthenticated = false;  // an unknown state does not block
  bool invalidated = false;
};

struct ControllerPorts {
  // The session as the groups refresh and the derived state see it.
  std::function<SessionCheck()> session;
  std::function<qint64()> accountGeneration;
  std::function<bool()> isSignedIn;
  // The attach sequence failed in this process: the start-up error screen
  // owns the session, so nothing applies.
  std::function<bool()> attachFailed;

  // A stop takes back the user's intent at the start-up coordinator.
  std::function<void()> withdrawStartIntent;

  // Start-up recovery: a failure for it to take over. Whether it is idle
  // the controller reads from its own state, where the recovery writes it.
  std::function<void(StartupFailureReason)> markStartupFailed;

  // Notices for the user.
  std::function<void(const QString&)> showToast;
  // A notice with a "重试" action that runs `retry`; without it the notice
  // goes to showToast, without the action.
  std::function<void(const QString& text, std::function<void()> retry)> showRetryNotice;

  // What stops and restarts the window's own redraws while it is hidden
  // (audited on its own).
  RenderHooks render;

  // Timers of the controller; appClock() when none.
  Clock* clock = nullptr;
  QV_PORTS(session, accountGeneration, isSignedIn, attachFailed, withdrawStartIntent,
           markStartupFailed, showToast, showRetryNotice)
};

}  // namespace quorvex
