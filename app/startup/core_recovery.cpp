/*
 * Runs the recovery state machine: a failure report or a crash arms a delayed retry, the retry
 * runs one restart through the ports, and the result is published as a snapshot. markStartupFailed
 * and scheduleAutoRecovery both draw on the same retry allowance and arm the same timer, which
 * ends in executeRecovery. All of them share one State object behind a shared_ptr; timers and
 * suspended coroutines hold it weakly, so the owner may be destroyed while a restart is still
 * awaited.
 */
#include "startup/core_recovery.h"

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

StartupFailureAnalysis coreMissingAdvice() {
  StartupFailureAnalysis a;
  a.stage = StartupStage::unknown;
  a.category = StartupErrorCategory::missingDependency;
  a.title = localizedMessage(QStringLiteral("The core program cannot be found"), QStringLiteral("startupCoreMissingTitle"));
  a.summary = localizedMessage(QStringLiteral("The core executable is not where it should be — security software may have mistaken it for a threat and quarantined or deleted it."), QStringLiteral("startupCoreMissingSummary"));
  a.causes = {localizedMessage(QStringLiteral("Security software wrongly quarantined or deleted it"), QStringLiteral("startupCoreMissingCause1")),
              localizedMessage(QStringLiteral("The install folder was moved"), QStringLiteral("startupCoreMissingCause2")),
              localizedMessage(QStringLiteral("A file system problem"), QStringLiteral("startupCoreMissingCause3"))};
  a.steps = {localizedMessage(QStringLiteral("Check your security software's quarantine, restore the core program and add it to the allow list"), QStringLiteral("startupCoreMissingStep1")),
             localizedMessage(QStringLiteral("Make sure the core program file really is in the install folder"), QStringLiteral("startupCoreMissingStep2")),
             localizedMessage(QStringLiteral("If the file really is missing, reinstall the app"), QStringLiteral("startupCoreMissingStep3"))};
  a.actions = {startupFailureAction(StartupFailureActionKind::openInstallFolder),
               startupFailureAction(StartupFailureActionKind::contactSupport)};
  // Also serves as the identity of this advice: markRetryFailed compares digests to recognise a
  // stored missing-core advice, so the text must stay constant and differ from that of other
  // analyses.
  a.redactedDigest = QStringLiteral("core executable missing at <REDACTED_PATH>");
  return a;
}

QString CoreRecoverySnapshot::text() const {
  if (!reason) return QStringLiteral("CoreRecoveryUiSnapshot(%1)").arg(memberName(state));
  return QStringLiteral("CoreRecoveryUiSnapshot(%1, reason=%2)")
      .arg(memberName(state), enumText(*reason));
}

// Kept apart from CoreRecovery so that a coroutine resuming after the owner's destruction can
// notice it through a weak pointer instead of touching a dead object.
struct CoreRecovery::State {
  AppContext* context = nullptr;
  Ports ports;
  QProperty<CoreRecoverySnapshot> snapshot;
  std::unique_ptr<Timer> pendingRetry;
  int autoRetryAttempts = 0;
  // One automatic retry per episode, also after a failed run reset the
  // counter; only a counter reset (success, a new episode) frees it.
  bool autoRetryUsed = false;
  bool executing = false;
  bool exiting = false;
  bool cancelRequested = false;
  std::optional<qint64> episodeStartedAt;
  std::optional<StartupFailureAnalysis> advice;

  Clock& clock() { return context->service<ClockService>().clock(); }
  void publish(CoreRecoveryUiState s, std::optional<StartupFailureReason> r = std::nullopt) {
    snapshot = CoreRecoverySnapshot{s, r};
  }
  // Keeps the first time of an episode; later failures do not move it until resetCounters clears
  // it.
  void markEpisode() {
    if (!episodeStartedAt) episodeStartedAt = clock().nowMs();
  }
  void resetCounters() {
    autoRetryAttempts = 0;
    autoRetryUsed = false;
    episodeStartedAt.reset();
  }
  // An unset port means the core is wanted, so recovery is not suppressed by a missing wire.
  bool desired() const { return !ports.desired || ports.desired(); }
  void cancelPending() {
    if (pendingRetry) pendingRetry->stop();
    pendingRetry.reset();
  }
  // Refreshes the advice before publishing the failure. A probe hit replaces whatever advice is
  // stored; a probe without a hit removes only a stored missing-core advice and leaves other
  // advice alone; a throwing probe changes nothing.
  void markRetryFailed(StartupFailureReason reason) {
    if (ports.missingCoreProbe) {
      try {
        if (auto found = ports.missingCoreProbe()) {
          advice = found;
          appLog(QStringLiteral("[recovery] retry-failure probe: binary missing → advice override "
                                "applied"),
                 LogLevel::warning);
        } else if (advice && advice->redactedDigest == coreMissingAdvice().redactedDigest) {
          advice.reset();
          appLog(QStringLiteral("[recovery] retry-failure probe: no current missing evidence → "
                                "stale missing advice cleared"));
        }
      } catch (...) {
        appLog(QStringLiteral("[recovery] retry-failure binary-probe threw %1 (retaining advice)\n")
                   .arg(describeException(std::current_exception())),
               LogLevel::warning);
      }
    }
    // Published last, so code that reacts to the snapshot change already reads the updated advice.
    publish(CoreRecoveryUiState::failed, reason);
  }
};

CoreRecovery::CoreRecovery(AppContext& context) : state_(std::make_shared<State>()) {
  state_->context = &context;
}

// Stopping the timer here is what keeps its callback, which holds a bare pointer to this object,
// from firing after destruction.
CoreRecovery::~CoreRecovery() { state_->cancelPending(); }

void CoreRecovery::setPorts(Ports ports) { state_->ports = std::move(ports); }

namespace {

// Replaces pendingRetry, so callers either cancel the old timer first or check that there is none.
// The State is captured weakly because it owns the timer; a strong capture would form a cycle.
void armRetry(std::shared_ptr<CoreRecovery::State> s, CoreRecovery* self, RecoveryTrigger trigger) {
  std::weak_ptr<CoreRecovery::State> weak = s;
  s->pendingRetry = s->clock().startSingleShot(kRecoveryRetryDelay, [weak, self, trigger] {
    auto state = weak.lock();
    if (!state) return;
    // The timer is the one running this callback; it may go now.
    state->pendingRetry.reset();
    // The returned task is dropped on purpose: a QCoro task starts at once and goes on without its
    // handle.
    self->executeRecovery(trigger);
  });
}

}  // namespace

// Stores the new advice in every case, even when none is given, which clears the old one. After
// that either the running recovery keeps control of the published state, a retry is armed, or the
// failure is published at once.
void CoreRecovery::markStartupFailed(StartupFailureReason reason,
                                     std::optional<StartupFailureAnalysis> advice,
                                     bool allowPostFailedRetry) {
  auto s = state_;
  s->advice = std::move(advice);
  s->markEpisode();
  if (s->executing) {
    appLog(QStringLiteral("[recovery] markStartupFailed (reason=%1, advice updated) while "
                          "_executing — in-flight call will decide final state")
               .arg(enumText(reason)));
    return;
  }
  s->cancelPending();
  // Traced for one episode: the first coreDisconnected finds counter 0 and the flag free, sets
  // them to 1 and true, and arms the timer. If that retry fails, executeRecovery puts the counter
  // back to 0, but the flag stays true, so a second coreDisconnected falls through to the failed
  // state.
  if (allowPostFailedRetry && reason == StartupFailureReason::coreDisconnected &&
      s->autoRetryAttempts <= 0 && !s->autoRetryUsed) {
    if (s->exiting) {
      appLog(QStringLiteral("[recovery] app exiting, refuse post-failed-startup schedule"),
             LogLevel::warning);
    } else {
      ++s->autoRetryAttempts;
      s->autoRetryUsed = true;
      s->publish(CoreRecoveryUiState::recovering);
      armRetry(s, this, RecoveryTrigger::startupAuto);
      appLog(QStringLiteral("[recovery] post-failed-startup retry scheduled in 5s"));
    }
    appLog(QStringLiteral("[recovery] markStartupFailed (reason=%1) — scheduling 5s "
                          "post-failed-startup retry")
               .arg(enumText(reason)));
    return;
  }
  // The value feeds the test in scheduleAutoRecovery. After a coreDisconnected failure it is 1, so
  // the next crash goes straight to failed; after startupIpcTimeout it is 0, and autoRetryUsed
  // alone decides whether a retry is left.
  s->autoRetryAttempts = reason == StartupFailureReason::retryFailed ||
                                 reason == StartupFailureReason::startupIpcTimeout
                             ? 0
                             : 1;
  s->publish(CoreRecoveryUiState::failed, reason);
  appLog(QStringLiteral("[recovery] markStartupFailed (reason=%1)").arg(enumText(reason)),
         LogLevel::warning);
}

void CoreRecovery::scheduleAutoRecovery() {
  auto s = state_;
  if (s->exiting) {
    appLog(QStringLiteral("[recovery] app exiting, refuse to schedule"), LogLevel::warning);
    return;
  }
  if (!s->desired()) {
    appLog(QStringLiteral("[recovery] scheduleAutoRecovery: desired=false, not scheduling"));
    s->publish(CoreRecoveryUiState::idle);
    return;
  }
  // pendingRetry is set only while the delay runs, since the callback clears it before executing.
  // A second crash report in that time neither restarts the delay nor uses up the quota.
  if (s->pendingRetry) {
    appLog(QStringLiteral("[recovery] already scheduled, ignoring duplicate"));
    return;
  }
  s->markEpisode();
  if (s->autoRetryAttempts < 1 && !s->autoRetryUsed) {
    ++s->autoRetryAttempts;
    s->autoRetryUsed = true;
    s->publish(CoreRecoveryUiState::recovering);
    appLog(QStringLiteral("[recovery] scheduling auto-retry in 5s"));
    armRetry(s, this, RecoveryTrigger::crashAuto);
    return;
  }
  appLog(QStringLiteral("[recovery] auto-retry quota exhausted, jumping to failed"),
         LogLevel::warning);
  s->publish(CoreRecoveryUiState::failed, StartupFailureReason::retryFailed);
}

// One complete run: entry checks, the restart under its time limit, the checks on the restarted
// core, then one final state. The outcome is reported through the snapshot, not through the task.
QCoro::Task<> CoreRecovery::executeRecovery(RecoveryTrigger trigger) {
  std::weak_ptr<State> weak = state_;
  auto s = state_;
  if (s->exiting) {
    appLog(QStringLiteral("[recovery] app exiting, abort execute"));
    co_return;
  }
  if (s->executing) {
    appLog(QStringLiteral("[recovery] another execute in flight, skipping"));
    co_return;
  }
  // Raised before the first suspension, so a call made while the restart is awaited sees it and
  // returns. Each later exit that still holds the State has to lower it again, or no further
  // recovery could start.
  s->executing = true;
  s->cancelRequested = false;
  if (s->ports.attached && !s->ports.attached()) {
    appLog(QStringLiteral("[recovery] app not attached (or attach failed), skipping"),
           LogLevel::warning);
    s->publish(CoreRecoveryUiState::failed, StartupFailureReason::retryFailed);
    s->executing = false;
    co_return;
  }
  // Only the crash path asks this before restarting. The other triggers go ahead and meet the same
  // question after the restart, where an unwanted result ends as idle.
  if (trigger == RecoveryTrigger::crashAuto && !s->desired()) {
    appLog(QStringLiteral("[recovery] crashAuto path: desired=false (user does not want VPN on), "
                          "aborting"));
    s->publish(CoreRecoveryUiState::idle);
    s->resetCounters();
    s->executing = false;
    co_return;
  }
  s->publish(CoreRecoveryUiState::recovering);
  appLog(QStringLiteral("[recovery] executing restartCore(start=true) for ") + enumText(trigger));
  if (!s->ports.restartCore) {
    appLog(QStringLiteral("[recovery] no restart path attached"), LogLevel::warning);
    s->markRetryFailed(StartupFailureReason::retryFailed);
    s->executing = false;
    co_return;
  }
  Clock& clock = s->clock();
  QCoro::Task<std::optional<StartRequestOutcome>> restarting = s->ports.restartCore();
  // The strong reference is given up for the wait, so destroying CoreRecovery really frees the
  // State. After resuming, only the weak pointer may be used, not state_, because this object may
  // be gone. The clock reference stays usable as it belongs to the context's service.
  s.reset();
  const BudgetResult<std::optional<StartRequestOutcome>> ran =
      co_await withBudget(std::move(restarting), kRecoveryRunLimit, {}, clock);
  s = weak.lock();
  if (!s) co_return;
  // Asked again because the wish may have changed during the restart. When it is false, success
  // and failure alike end as idle with fresh counters, so the user sees no error for a core that
  // is no longer wanted.
  const bool wanted = !s->cancelRequested && s->desired();
  if (ran.ok()) {
    const std::optional<StartRequestOutcome> outcome = *ran.value;
    // Without an outcome isStart decides, and an unset isStart counts as failure. The next check
    // can only lower the result: an accepted start with a lost connection gives false, while an
    // unset coreConnected port changes nothing.
    bool coreOk = outcome ? *outcome == StartRequestOutcome::accepted
                          : (s->ports.isStart && s->ports.isStart());
    if (s->ports.coreConnected && !s->ports.coreConnected()) coreOk = false;
    if (coreOk && s->ports.serving) {
      // The listener opens just after the start's answer.
      const qint64 until = clock.monotonicMs() + kRecoveryServingWait.count();
      // Asks about every 100 ms on the monotonic clock, so a changed wall clock does not alter the
      // wait. This comes after the 60 s restart limit, so a run can last about 70 s. The State is
      // released around each sleep as before, and the port is asked once more afterwards because
      // the loop also ends at the deadline.
      while (!s->ports.serving() && clock.monotonicMs() < until) {
        s.reset();
        co_await clock.sleep(std::chrono::milliseconds(100));
        s = weak.lock();
        if (!s) co_return;
      }
      if (!s->ports.serving()) {
        appLog(QStringLiteral("[recovery] the restarted core does not hold the mixed port — no "
                              "traffic came back"),
               LogLevel::warning);
        coreOk = false;
      }
    }
    if (wanted && coreOk) {
      s->publish(CoreRecoveryUiState::idle);
      s->resetCounters();
      s->advice.reset();
      appLog(QStringLiteral("[recovery] success — all state cleared, success event emitted"));
    } else if (wanted) {
      // Only the counter goes back to 0; autoRetryUsed stays set, so a failed run does not earn
      // the episode another automatic retry.
      s->autoRetryAttempts = 0;
      s->markRetryFailed(StartupFailureReason::retryFailed);
      appLog(QStringLiteral("[recovery] failed (%1) — manualFailureStreak unchanged")
                 .arg(enumText(trigger)),
             LogLevel::warning);
    } else {
      appLog(QStringLiteral("[recovery] finishing as canceled (post-restart (coreOk=%1))")
                 .arg(coreOk ? "true" : "false"),
             LogLevel::warning);
      s->publish(CoreRecoveryUiState::idle);
      s->resetCounters();
    }
  } else {
    // The restart gave no result: a timeout is published as startupIpcTimeout, an exception as
    // retryFailed. No check of the core follows in either case.
    const bool hardTimeout = ran.timedOut();
    const StartupFailureReason reason =
        hardTimeout ? StartupFailureReason::startupIpcTimeout : StartupFailureReason::retryFailed;
    if (wanted) {
      s->autoRetryAttempts = 0;
      s->markRetryFailed(reason);
      if (hardTimeout)
        appLog(QStringLiteral("[recovery] restartCore exceeded 60s → marking "
                              "failed/startupIpcTimeout (manual retry remains available)"),
               LogLevel::warning);
      else
        appLog(QStringLiteral("[recovery] failed with exception: reason=%1; %2\n")
                   .arg(enumText(reason), ran.errorMessage),
               LogLevel::warning);
    } else {
      appLog(QStringLiteral("[recovery] finishing as canceled (%1)")
                 .arg(hardTimeout ? "hard-timeout" : "exception"),
             LogLevel::warning);
      s->publish(CoreRecoveryUiState::idle);
      s->resetCounters();
    }
  }
  s->executing = false;
}

// The executing flag is left alone, because a run in progress lowers it itself when it ends.
void CoreRecovery::reset() {
  state_->cancelPending();
  state_->resetCounters();
  state_->advice.reset();
  state_->cancelRequested = false;
  state_->publish(CoreRecoveryUiState::idle);
}

// One-way: nothing here lowers the flag again, and reset leaves it set.
void CoreRecovery::setExiting() {
  state_->exiting = true;
  state_->cancelPending();
  appLog(QStringLiteral("[recovery] app exiting, recovery disabled"));
}

CoreRecoverySnapshot CoreRecovery::snapshot() const { return state_->snapshot.value(); }
// Points straight into the State, so the bindable must not be used after this object is destroyed.
QBindable<CoreRecoverySnapshot> CoreRecovery::bindableSnapshot() {
  return QBindable<CoreRecoverySnapshot>(&state_->snapshot);
}
bool CoreRecovery::retryPending() const { return state_->pendingRetry != nullptr; }
bool CoreRecovery::executing() const { return state_->executing; }
int CoreRecovery::autoRetryAttempts() const { return state_->autoRetryAttempts; }
// A reference to live state: the next failure report, recovery or reset can change it, so copy the
// value before suspending.
const std::optional<StartupFailureAnalysis>& CoreRecovery::advice() const { return state_->advice; }

}  // namespace quorvex
