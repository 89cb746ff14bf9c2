#pragma once
// What the application controller needs from the parts of the client that
// sit above it or are built elsewhere (the start gate and coordinator,
// accounts, recovery), as replaceable hooks. Each empty hook has a default
// that fits a client without that part. The apply is not one of them: the
// controller starts it through its ApplyRunner.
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
  // The start checks. Defaults: no block, an unknown session.
  std::function<bool()> accountBlocked;
  std::function<SessionCheck()> session;
  std::function<qint64()> accountGeneration;
  std::function<bool()> isSignedIn;

  // The start gate. ensureCoreForStart answers none when the core is ready
  // for a start (default: the link is up, or a connect and initialisation
  // brought it up; notReady while recovery runs or when that failed).
  std::function<QCoro::Task<std::optional<StartRequestOutcome>>()> ensureCoreForStart;
  // The verdict on an apply receipt; none lets the start go on. Default:
  // a not-applied receipt gives blockedConfigNotApplied.
  std::function<std::optional<StartRequestOutcome>(const ConfigApplyReceipt&, const QString& tag)>
      verdict;

  // The start-up coordinator's view of the user's intent. Default nothing.
  std::function<void(const std::optional<StartupAttemptLease>&)> confirmStartIntent;
  std::function<void()> withdrawStartIntent;

  // Start-up recovery. Defaults: the container's recovery state holder is
  // idle; a failure marks it recovering and asks the core host for recovery.
  std::function<bool()> recoveryIdle;
  std::function<void(StartupFailureReason)> markStartupFailed;

  // Notices for the user; default: logged.
  std::function<void(const QString&)> showToast;
  // A notice with a "重试" action that runs `retry`; without it the notice
  // goes to showToast, without the action.
  std::function<void(const QString& text, std::function<void()> retry)> showRetryNotice;

  // Timers of the controller; appClock() when none.
  Clock* clock = nullptr;
  QV_PORTS(accountBlocked, session, accountGeneration, isSignedIn, ensureCoreForStart,
           verdict, confirmStartIntent, withdrawStartIntent, recoveryIdle, markStartupFailed,
           showToast, showRetryNotice)
};

}  // namespace quorvex
