#pragma once
// What the application controller needs from the parts of the client that
// sit above it or are built elsewhere (the start gate and coordinator,
// accounts, recovery). The composition fills every one; none has a default,
// so a missing one shows in the composition's audit instead of quietly
// doing nothing. The apply is not one of them: the controller starts it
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
  // The start checks.
  std::function<bool()> accountBlocked;
  std::function<SessionCheck()> session;
  std::function<qint64()> accountGeneration;
  std::function<bool()> isSignedIn;
  // The attach sequence failed in this process: the start-up error screen
  // owns the session, so nothing starts or applies.
  std::function<bool()> attachFailed;

  // The start gate. ensureCoreForStart answers none when the core is ready
  // for a start (else it restarts the core with a start requested and
  // answers that restart's outcome, or notReady).
  std::function<QCoro::Task<std::optional<StartRequestOutcome>>()> ensureCoreForStart;
  // The verdict on an apply receipt; none lets the start go on.
  std::function<std::optional<StartRequestOutcome>(const ConfigApplyReceipt&, const QString& tag)>
      verdict;
  // The initialising start after its apply: the gate re-checks the lease,
  // clears the need-init latch, judges the receipt and starts the native
  // leg in the background.
  std::function<StartRequestOutcome(const ConfigApplyReceipt&,
                                    const std::optional<StartupAttemptLease>&,
                                    const std::function<void(const ConfigApplyReceipt&)>&)>
      initLeg;

  // The start-up coordinator's view of the user's intent.
  std::function<void(const std::optional<StartupAttemptLease>&)> confirmStartIntent;
  std::function<void()> withdrawStartIntent;

  // Start-up recovery: is it idle, and a failure for it to take over.
  std::function<bool()> recoveryIdle;
  std::function<void(StartupFailureReason)> markStartupFailed;

  // Notices for the user.
  std::function<void(const QString&)> showToast;
  // A notice with a "重试" action that runs `retry`; without it the notice
  // goes to showToast, without the action.
  std::function<void(const QString& text, std::function<void()> retry)> showRetryNotice;

  // Timers of the controller; appClock() when none.
  Clock* clock = nullptr;
  QV_PORTS(accountBlocked, session, accountGeneration, isSignedIn, attachFailed,
           ensureCoreForStart, verdict, initLeg, confirmStartIntent, withdrawStartIntent,
           recoveryIdle, markStartupFailed, showToast, showRetryNotice)
};

}  // namespace quorvex
