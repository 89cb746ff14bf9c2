/*
 * Decides whether a start may go on and carries it through to the native start. StartGate::start
 * checks the lease and the preconditions, then splits: an init start applies the configuration and
 * hands the receipt to initLeg, while a live start first sees that the core is up, then applies
 * and awaits the native start itself. Both legs pass the receipt to verdict, which compares it
 * with the state after the apply and repeats the preconditions. The lease is checked again after
 * waits, because a newer attempt may have taken over meanwhile. The free functions at the end
 * route a start or a stop to a weakly held controller.
 */
#include "startup/start_gate.h"

#include "account/auth_service.h"
#include "core/core_connection.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "startup/core_restart.h"
#include "startup/startup_control.h"

namespace quorvex {

VpnStartDecision startGateVerdict(const ConfigApplyReceipt& receipt, const StartGateInputs& now) {
  using V = VpnStartDecision;
  // Checked before the outcome, so a receipt from another account generation is refused however
  // well its apply went: authGen 3 against authGenNow 4 gives authChanged even for appliedHandoff.
  if (receipt.authGen != now.authGenNow) return V::authChanged;
  switch (receipt.outcome) {
    case ConfigApplyOutcome::appliedHandoff:
    case ConfigApplyOutcome::appliedLegacy:
      if (!receipt.profileId) return V::noProfile;
      // With profile 7 in the receipt, profile 7 now and the wish on give start; the same with the
      // wish off gives noIntent; profile 8 or none now gives profileChanged.
      if (receipt.profileId == now.profileNow) return now.desired ? V::start : V::noIntent;
      return V::profileChanged;
    case ConfigApplyOutcome::superseded:
      return V::notApplied;
    case ConfigApplyOutcome::notApplied:
      // No profile on either side means there was nothing to apply; a profile on one side is
      // enough to call it a failed apply.
      return !receipt.profileId && !now.profileNow ? V::noProfile : V::notApplied;
    case ConfigApplyOutcome::indeterminate:
      break;
  }
  return V::indeterminate;
}

std::optional<StartRequestOutcome> outcomeForVerdict(VpnStartDecision verdict) {
  using V = VpnStartDecision;
  using O = StartRequestOutcome;
  switch (verdict) {
    case V::start:
      return std::nullopt;
    case V::notApplied:
    case V::indeterminate:
      return O::blockedConfigNotApplied;
    // The wish, the profile or the account no longer matches the receipt. The start is dropped
    // without a text, since startOutcomeMessage has none for this outcome.
    case V::noIntent:
    case V::profileChanged:
    case V::authChanged:
      return O::startSkippedConfigApplied;
    case V::noProfile:
      break;
  }
  // A verdict outside the enum ends here as well, so nothing but an explicit start lets the caller
  // go on and build.
  return O::blockedNoProfileIdentity;
}

std::optional<QString> startOutcomeMessage(StartRequestOutcome outcome) {
  using O = StartRequestOutcome;
  switch (outcome) {
    case O::blockedAccount:
    case O::blockedNoSession:
      return localizedMessage(QStringLiteral("Your account cannot start right now. Please check the Account page"), QStringLiteral("homeStartBlockedAccount"));
    case O::notReady:
      return localizedMessage(QStringLiteral("The core is not ready yet. Please try again later"), QStringLiteral("homeStartNotReady"));
    case O::blockedConfigNotApplied:
      return localizedMessage(QStringLiteral("The line configuration could not be applied. Please try again later"), QStringLiteral("homeStartConfigNotApplied"));
    case O::blockedNoProfileIdentity:
      return localizedMessage(QStringLiteral("No line configuration available. Refresh the lines or sign in again"), QStringLiteral("homeStartNoConfig"));
    default:
      break;
  }
  return std::nullopt;
}

// An unknown state leaves unauthenticated false, so preconditions does not refuse a start just
// because the state is not known yet. Invalidation is kept apart from the state and refuses the
// start on its own.
SessionCheck sessionCheckOf(const AuthService& auth) {
  SessionCheck check;
  switch (auth.authState()) {
    case AuthState::unknown: check.stateName = QStringLiteral("unknown"); break;
    case AuthState::authenticated: check.stateName = QStringLiteral("authenticated"); break;
    case AuthState::unauthenticated:
      check.stateName = QStringLiteral("unauthenticated");
      check.unauthenticated = true;
      break;
  }
  check.invalidated = auth.isInvalidated();
  return check;
}

StartGate::StartGate(AppContext& context)
    : context_(&context), control_(&context.service<StartupControl>()) {}

// The order decides which reason is reported: a failed attach hides account trouble, and a block
// notice wins over a missing session.
std::optional<StartRequestOutcome> StartGate::preconditions() const {
  if (control_->attachFailed) {
    appLog(QStringLiteral("[start-gate] start refused: attaching failed, the start-up error "
                          "screen owns the session"),
           LogLevel::warning);
    return StartRequestOutcome::notReady;
  }
  const AuthService& auth = context_->service<AuthService>();
  if (auth.blockNotice()) return StartRequestOutcome::blockedAccount;
  const SessionCheck session = sessionCheckOf(auth);
  if (session.unauthenticated || session.invalidated) {
    appLog(QStringLiteral("[h0c] start blocked: no usable session (state=%1, invalidated=%2)")
               .arg(session.stateName, session.invalidated ? QStringLiteral("true") : QStringLiteral("false")),
           LogLevel::warning);
    return StartRequestOutcome::blockedNoSession;
  }
  return std::nullopt;
}

bool StartGate::coreReady() const {
  // The locked pointer keeps the connection alive for both questions; a connection lacking a
  // session or its token still counts as not ready.
  auto connection = context_->service<CoreLauncher>().connectionPtr().lock();
  return connection && connection->currentSession() && connection->currentSessionToken();
}

QCoro::Task<StartRequestOutcome> StartGate::start(std::shared_ptr<AppController> controller,
                                                  StatusOptions o) {
  using O = StartRequestOutcome;
  if (!controller->leaseHolds(o.lease, "entry")) co_return O::notReady;
  if (auto blocked = preconditions()) co_return *blocked;
  // Comes after the preconditions, so a refused start leaves neither a start request nor a
  // recorded wish behind.
  controller->markStartRequested();
  if (o.recordIntent) {
    context_->require<StartupCoordinator>().confirmStartIntent(o.lease);
    // Has to precede the apply: verdict asks for the wish afterwards and drops the start with
    // noIntent if it is off.
    controller->desiredState().set(true, QStringLiteral("updateStatus(true)"));
  }

  ApplyOptions apply;
  apply.force = true;
  apply.noticeMode = NoticeMode::outerAll;
  // The lease is captured by value, so the apply can ask about it at a later time. Without a lease
  // the function stays empty.
  if (o.lease) apply.lease = [lease = o.lease] { return isLeaseCurrent(lease); };
  apply.awaitRefresh = false;

  if (o.isInit) {
    apply.critical = o.critical;
    apply.rethrow = o.rethrow;
    QCoro::Task<ConfigApplyReceipt> applying = controller->applyForStart(apply);
    const ConfigApplyReceipt receipt = co_await std::move(applying);
    co_return initLeg(receipt, o.lease.value_or(StartupAttemptLease{}), o.onReceipt);
  }

  QCoro::Task<std::optional<O>> ensuring = ensureCoreForStart(coreReady());
  const std::optional<O> ensured = co_await std::move(ensuring);
  if (!controller->leaseHolds(o.lease, "after-try-start-core")) co_return O::notReady;
  // Empty only if the core was already up. Otherwise the restart was itself asked for a start, so
  // its outcome is the answer and this call applies nothing.
  if (ensured) co_return *ensured;
  if (!controller->state().initProvider.value()) co_return O::notReady;

  apply.silence = true;
  QCoro::Task<ConfigApplyReceipt> applying = controller->applyForStart(apply);
  const ConfigApplyReceipt receipt = co_await std::move(applying);
  if (!controller->leaseHolds(o.lease, "live-after-apply")) co_return O::notReady;
  if (!controller->leaseHolds(o.lease, "live-after-receipt-callback")) co_return O::notReady;
  if (auto refused = verdict(receipt, QStringLiteral("live"))) co_return *refused;
  if (!controller->leaseHolds(o.lease, "live-before-native-start")) co_return O::notReady;
  QCoro::Task<bool> starting = controller->startNative(o.lease);
  if (!co_await std::move(starting)) co_return O::notReady;
  co_return O::accepted;
}

std::optional<StartRequestOutcome> StartGate::verdict(const ConfigApplyReceipt& receipt,
                                                      const QString& tag) {
  const auto& ports = control_->ports();
  // Read at this moment, not before the apply, so that a profile switch, a new sign-in or a
  // withdrawn wish during the wait shows up against the receipt.
  StartGateInputs now{control_->currentProfileId(), ports.authGeneration(), ports.desired()};
  const VpnStartDecision v = startGateVerdict(receipt, now);
  if (v != VpnStartDecision::start) {
    appLog(QStringLiteral("[start-gate] %1 不建隧道:%2 (receipt=%3 authGenNow=%4 profileNow=%5 "
                          "desired=%6)")
               .arg(tag, memberName(v), receipt.text())
               .arg(now.authGenNow)
               .arg(now.profileNow ? QString::number(*now.profileNow) : QStringLiteral("null"),
                    now.desired ? QStringLiteral("true") : QStringLiteral("false")),
           LogLevel::warning);
    // With an applied outcome, noProfile can only come from a receipt that carries no profile id.
    // An apply that did not happen reaches the same verdict in normal use and gets just the
    // warning above.
    if (v == VpnStartDecision::noProfile && isReceiptApplied(receipt))
      appLog(QStringLiteral("[start-gate] INVARIANT BREACH: receipt 已 applied 但没有 profile "
                            "身份(tag=%1 receipt=%2)—— 有路径绕过了「无 profile 不 apply」")
                 .arg(tag, receipt.text()),
             LogLevel::error);
    return outcomeForVerdict(v);
  }
  std::optional<StartRequestOutcome> blocked;
  // A good receipt is not enough, since attach, account or session may have failed during the
  // apply. Testing attachFailed here gives the same notReady as preconditions, without its extra
  // log line.
  if (control_->attachFailed)
    blocked = StartRequestOutcome::notReady;
  else
    blocked = preconditions();
  if (blocked) {
    appLog(QStringLiteral("[start-gate] %1 不建隧道:apply 之后 preflight 变为 %2")
               .arg(tag, memberName(*blocked)),
           LogLevel::warning);
  }
  return blocked;
}

// Logs and names the outcome but stops nothing by itself: initLeg has to return the result, and
// the permission check below has to answer false.
StartRequestOutcome StartGate::superseded(const StartupAttemptLease& lease, const QString& stage) {
  appLog(QStringLiteral("[start-gate] startup attempt superseded at %1 — skip commit (%2)")
             .arg(stage, lease.text()),
         LogLevel::warning);
  return StartRequestOutcome::notReady;
}

namespace {

// Both parameters are taken by value and live in the coroutine frame. The lambda behind startVpn
// must outlast initLeg, because its captures are used after the native start suspends.
QCoro::Task<> runNativeLeg(std::function<QCoro::Task<>(StartupAttemptLease)> startVpn,
                           StartupAttemptLease lease) {
  try {
    co_await startVpn(lease);
  } catch (...) {
    appLog(QStringLiteral("[start-gate] init 腿的 native start 抛出: ") +
               describeException(std::current_exception()) + QStringLiteral("\n"),
           LogLevel::warning);
  }
}

}  // namespace

// Runs through without waiting. The accepted result means that the native leg was launched, not
// that the tunnel is up; a later failure there is only logged.
StartRequestOutcome StartGate::initLeg(const ConfigApplyReceipt& receipt,
                                       const StartupAttemptLease& lease,
                                       std::function<void(const ConfigApplyReceipt&)> receiptCallback) {
  if (!lease.isCurrent()) return superseded(lease, QStringLiteral("init-after-apply"));
  if (receiptCallback) receiptCallback(receipt);
  // The callback is the caller's own code and may have ended this attempt.
  if (!lease.isCurrent()) return superseded(lease, QStringLiteral("init-after-receipt-callback"));
  if (!lease.isCurrent()) return superseded(lease, QStringLiteral("init-before-need-init-latch"));
  // Cleared before the verdict, so a decided receipt counts even if the start is then refused, for
  // example with notApplied. An indeterminate one leaves the latch set for a later init leg.
  if (receipt.outcome != ConfigApplyOutcome::indeterminate) control_->needInit = false;
  if (auto outcome = verdict(receipt, QStringLiteral("init"))) return *outcome;
  if (!lease.isCurrent()) return superseded(lease, QStringLiteral("init-before-native-start"));
  // The leg checks its own permission: a failed attach or a superseded
  // attempt may not build a tunnel.
  StartupControl* control = control_;
  StartGate* self = this;
  auto permitted = [control, self, lease]() {
    if (control->attachFailed) {
      appLog(QStringLiteral("[startup] native start refused: attach() failed in this process and "
                            "the start-up error screen owns the session"),
             LogLevel::warning);
      return false;
    }
    if (lease.isCurrent()) return true;
    self->superseded(lease, QStringLiteral("after-start-listener"));
    return false;
  };
  // A copy, so a later setPorts cannot replace the function under the running leg.
  auto startVpn = control_->ports().startVpn;
  runNativeLeg(
      [startVpn, permitted](StartupAttemptLease l) -> QCoro::Task<> {
        if (!permitted()) co_return;
        co_await startVpn(l);
      },
      lease);
  return StartRequestOutcome::accepted;
}

bool StartGate::isStartPending() const {
  // Both are needed: an apply still in flight after the user withdrew the wish is no pending
  // start.
  return control_->ports().startAppliesInFlight() >= 1 && control_->ports().desired();
}

QCoro::Task<std::optional<StartRequestOutcome>> StartGate::ensureCoreForStart(bool coreReady) {
  if (coreReady) co_return std::nullopt;
  QCoro::Task<std::optional<StartRequestOutcome>> restarting =
      restartCoreWithTakeover(std::nullopt, true);
  const std::optional<StartRequestOutcome> outcome = co_await std::move(restarting);
  // A restart without an outcome becomes notReady, so with the core down the caller never receives
  // none and cannot go on to apply.
  co_return outcome.value_or(StartRequestOutcome::notReady);
}


QCoro::Task<> runStart(StartGate* gate, std::weak_ptr<AppController> weak, bool start) {
  // Only a test that holds nothing; the controller may still vanish before updateStatusOf locks it
  // again.
  if (!weak.lock()) co_return;
  try {
    auto changing = updateStatusOf(gate, std::move(weak), start);
    const StartRequestOutcome outcome = co_await std::move(changing);
    appLog(QStringLiteral("[root] updateStatus(%1): %2")
               .arg(start ? QStringLiteral("true") : QStringLiteral("false"), memberName(outcome)));
  } catch (...) {
    appLog(QStringLiteral("[root] updateStatus(%1) failed: %2")
               .arg(start ? QStringLiteral("true") : QStringLiteral("false"),
                    describeException(std::current_exception())),
           LogLevel::warning);
  }
}

QCoro::Task<StartRequestOutcome> updateStatusOf(StartGate* gate, std::weak_ptr<AppController> weak,
                                                bool start) {
  if (!start) {
    auto stopping = stopOf(std::move(weak));
    co_return co_await std::move(stopping);
  }
  auto controller = weak.lock();
  if (!controller) co_return StartRequestOutcome::notReady;
  // The strong pointer moves into the coroutine, which keeps the controller alive until the start
  // has ended.
  auto starting = gate->start(std::move(controller), {});
  co_return co_await std::move(starting);
}

QCoro::Task<StartRequestOutcome> stopOf(std::weak_ptr<AppController> weak) {
  // Held in the frame across the wait, so the controller cannot be destroyed in the middle of its
  // stop.
  auto controller = weak.lock();
  if (!controller) co_return StartRequestOutcome::stopRequested;
  auto stopping = controller->stop();
  co_return co_await std::move(stopping);
}

// Drops the outcome but not a failure: unlike runStart, it passes an exception on to whoever
// awaits it.
QCoro::Task<> stopQuietly(std::weak_ptr<AppController> weak) {
  auto stopping = stopOf(std::move(weak));
  co_await std::move(stopping);
}


}  // namespace quorvex
