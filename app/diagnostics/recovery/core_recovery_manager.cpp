/*
 * Brings a lost or failed core back by restarting it, and publishes the progress as a snapshot of
 * idle, recovering or failed. Failures come in through markStartupFailed or scheduleAutoRecovery,
 * which may arm one delayed retry; the timer, a returning network and the user's manual retry all
 * lead to executeRecovery, which lets one run through at a time. Counters, advice, listeners and
 * the snapshot live in a shared State that the coroutines release before they wait and lock again
 * afterwards. A cancel that arrives during a run is only flagged, and the run itself carries it
 * out when its restart ends.
 */
#include "diagnostics/recovery/core_recovery_manager.h"
#include "core/core_start_tracker.h"

#include <map>
#include <utility>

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
  // The digest is also the mark by which markRetryFailed recognises this advice when it decides
  // whether to drop it, so it has to differ from the digest of other analyses.
  a.redactedDigest = QStringLiteral("core executable missing at <REDACTED_PATH>");
  return a;
}

QString CoreRecoveryUiSnapshot::text() const {
  if (!reason) return QStringLiteral("CoreRecoveryUiSnapshot(%1)").arg(memberName(state));
  return QStringLiteral("CoreRecoveryUiSnapshot(%1, reason=%2)")
      .arg(memberName(state), enumText(*reason));
}

// The manager holds this by shared_ptr; the retry timer, the listener tokens and the waiting
// coroutines keep weak pointers, so a failed lock tells them that the manager is gone.
struct CoreRecoveryManager::State {
  AppContext* context = nullptr;
  Ports ports;
  QProperty<CoreRecoveryUiSnapshot> snapshot;
  std::unique_ptr<Timer> pendingRetry;
  // At 0 a crash may still arm a retry, provided autoRetryUsed is false; at 1 it goes straight to
  // failed.
  int autoRetryAttempts = 0;
  // One automatic retry per episode, also after a failed run reset the
  // counter; only a counter reset (success, a new episode) frees it.
  bool autoRetryUsed = false;
  // Counts failed runs of the userManual trigger; failures from other triggers leave it alone, and
  // resetCounters sets it back to 0.
  int manualFailureStreak = 0;
  // A success or a cancel leaves this stamp in place, so the cooldown carries over into the next
  // episode; only reset() clears it.
  std::optional<qint64> lastManualRetryAt;   // monotonic
  std::optional<qint64> firstManualRetryAt;  // monotonic, this episode
  std::optional<qint64> lastNetworkRetryAt;  // monotonic
  bool networkRetryUsed = false;
  bool hardCapSurfaced = false;
  // Asks for the next success to be announced. The next outcome of any kind uses the request up.
  bool announceSuccess = false;
  bool executing = false;
  bool exiting = false;
  bool cancelRequested = false;
  // Taken from nowMs() while the retry stamps above come from monotonicMs(), so the two must not
  // be subtracted from each other.
  std::optional<qint64> episodeStartedAt;
  std::optional<StartupFailureAnalysis> advice;
  std::map<int, std::function<void(RecoveryOutcome)>> outcomeListeners;
  std::map<int, std::function<void()>> announceListeners;
  int nextListener = 0;
  // Both last values are empty until the first report, which lets the handlers react to changes
  // instead of repeated reports.
  std::optional<bool> lastCoreConnected;
  std::optional<bool> lastStarted;

  Clock& clock() { return context->service<ClockService>().clock(); }
  void publish(CoreRecoveryUiState s, std::optional<StartupFailureReason> r = std::nullopt) {
    snapshot = CoreRecoveryUiSnapshot{s, r};
  }
  CoreRecoveryUiState current() const { return snapshot.value().state; }
  // Keeps the first time: later failures of the same episode do not move its start.
  void markEpisode() {
    if (!episodeStartedAt) episodeStartedAt = clock().nowMs();
  }
  void clearEpisode() {
    episodeStartedAt.reset();
    hardCapSurfaced = false;
  }
  void resetCounters() {
    autoRetryAttempts = 0;
    autoRetryUsed = false;
    manualFailureStreak = 0;
    networkRetryUsed = false;
    clearEpisode();
  }
  // An unset port counts as yes for desired and attached, and as no for coreConnected and isStart.
  bool desired() const { return !ports.desired || ports.desired(); }
  bool attached() const { return !ports.attached || ports.attached(); }
  bool coreConnected() const { return ports.coreConnected && ports.coreConnected(); }
  bool isStart() const { return ports.isStart && ports.isStart(); }
  // True when a retry was armed.
  bool cancelPending() {
    const bool armed = pendingRetry != nullptr;
    if (pendingRetry) pendingRetry->stop();
    pendingRetry.reset();
    return armed;
  }
  // Settles the advice before it publishes failed, so a watcher of the snapshot reads advice that
  // fits the failure. A probe that finds the core missing replaces the advice, one that finds
  // nothing withdraws only the missing-core advice, and one that throws leaves it as it was.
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
    publish(CoreRecoveryUiState::failed, reason);
  }
};

CoreRecoveryManager::CoreRecoveryManager(AppContext& context, Ports ports) : state_(std::make_shared<State>()) {
  state_->context = &context;
  state_->ports = std::move(ports);
}

// The retry callback calls the manager through a raw pointer, and the State can outlive the
// manager while someone holds a strong reference, so the timer is stopped here.
CoreRecoveryManager::~CoreRecoveryManager() { state_->cancelPending(); }

namespace {

void armRetry(std::shared_ptr<CoreRecoveryManager::State> s, CoreRecoveryManager* self,
              RecoveryTrigger trigger) {
  // The State owns the timer, so a strong capture in its callback would make a cycle that keeps
  // both alive. The lock in the callback also guards the use of `self`.
  std::weak_ptr<CoreRecoveryManager::State> weak = s;
  s->pendingRetry = s->clock().startSingleShot(kRecoveryRetryDelay, [weak, self, trigger] {
    auto state = weak.lock();
    if (!state) return;
    // The timer is the one running this callback; it may go now.
    state->pendingRetry.reset();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    self->executeRecovery(trigger);
  });
}

// Listeners may add or drop listeners while told: each is told from a copy.
void tell(const std::shared_ptr<CoreRecoveryManager::State>& s, RecoveryOutcome told) {
  const auto listeners = s->outcomeListeners;
  for (const auto& [id, listener] : listeners) listener(told);
  // The request is taken before the outcome is looked at, so a cancel or a silent reset consumes
  // it too and a later success is not announced for an old request.
  const bool announce = std::exchange(s->announceSuccess, false);
  if (!announce || told != RecoveryOutcome::success) return;
  const auto announced = s->announceListeners;
  for (const auto& [id, listener] : announced) listener();
}

// Returns a token whose deleter removes the listener. The token holds a null pointer, for which
// shared_ptr still runs the deleter, so it tests as false even while the listener is registered. A
// token that outlives the State does nothing when dropped.
template <class Listener>
std::shared_ptr<void> keep(const std::shared_ptr<CoreRecoveryManager::State>& s,
                           std::map<int, Listener> CoreRecoveryManager::State::*into, Listener listener) {
  const int id = s->nextListener++;
  ((*s).*into)[id] = std::move(listener);
  std::weak_ptr<CoreRecoveryManager::State> weak = s;
  return std::shared_ptr<void>(nullptr, [weak, into, id](void*) {
    if (auto standing = weak.lock()) ((*standing).*into).erase(id);
  });
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

// Takes in the failure of a start. Depending on the reason and the caller's leave it arms a single
// delayed retry or publishes failed; the advice is stored in either case, even while a run is in
// flight.
void CoreRecoveryManager::markStartupFailed(StartupFailureReason reason,
                                            std::optional<StartupFailureAnalysis> advice,
                                            bool allowPostFailedRetry) {
  auto s = state_;
  s->advice = std::move(advice);
  s->markEpisode();
  // The run in flight publishes its own end state, so a failed snapshot set here would only
  // flicker before it.
  if (s->executing) {
    appLog(QStringLiteral("[recovery] markStartupFailed (reason=%1, advice updated) while "
                          "_executing — in-flight call will decide final state")
               .arg(enumText(reason)));
    return;
  }
  s->cancelPending();
  // A newly reported failure gives a returning network one more try; the time throttle in
  // onNetworkRecovered still holds.
  s->networkRetryUsed = false;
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
  // The counter decides what a later scheduleAutoRecovery does. After retryFailed or
  // startupIpcTimeout it is 0, so a crash may still arm a retry if autoRetryUsed is false; after
  // other reasons it is 1, and the crash ends in failed with retryFailed at once.
  s->autoRetryAttempts = reason == StartupFailureReason::retryFailed ||
                                 reason == StartupFailureReason::startupIpcTimeout
                             ? 0
                             : 1;
  s->publish(CoreRecoveryUiState::failed, reason);
  appLog(QStringLiteral("[recovery] markStartupFailed (reason=%1)").arg(enumText(reason)),
         LogLevel::warning);
}

void CoreRecoveryManager::scheduleAutoRecovery() {
  auto s = state_;
  if (s->exiting) {
    appLog(QStringLiteral("[recovery] app exiting, refuse to schedule"), LogLevel::warning);
    return;
  }
  // Without the user's wish for a connection a lost core is no failure: the state returns to idle
  // and listeners hear silentReset.
  if (!s->desired()) {
    appLog(QStringLiteral("[recovery] scheduleAutoRecovery: desired=false, not scheduling"));
    s->publish(CoreRecoveryUiState::idle);
    tell(s, RecoveryOutcome::silentReset);
    return;
  }
  if (s->pendingRetry) {
    appLog(QStringLiteral("[recovery] already scheduled, ignoring duplicate"));
    return;
  }
  s->markEpisode();
  // Both fields are needed. The first crash takes attempts from 0 to 1, sets the flag and arms the
  // retry; if that run fails, attempts returns to 0 but the flag stays true, so the next crash of
  // the episode falls through to failed instead of looping every 5 s.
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

// One restart run, whatever triggered it. `executing` is set before the first wait, which turns
// away a second trigger, and the returns after that point clear it whenever the State is still
// there.
QCoro::Task<> CoreRecoveryManager::executeRecovery(RecoveryTrigger trigger) {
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
  s->executing = true;
  s->cancelRequested = false;
  if (!s->attached()) {
    appLog(QStringLiteral("[recovery] app not attached (or attach failed), skipping"),
           LogLevel::warning);
    s->publish(CoreRecoveryUiState::failed, StartupFailureReason::retryFailed);
    s->executing = false;
    co_return;
  }
  // Only the crash retry checks the wish before it restarts. A manual retry has just set it, the
  // network path has just checked it, and for startupAuto it is first read after the restart,
  // through `wanted`.
  if (trigger == RecoveryTrigger::crashAuto && !s->desired()) {
    appLog(QStringLiteral("[recovery] crashAuto path: desired=false (user does not want VPN on), "
                          "aborting"));
    s->publish(CoreRecoveryUiState::idle);
    s->resetCounters();
    s->executing = false;
    tell(s, RecoveryOutcome::silentReset);
    co_return;
  }
  s->publish(CoreRecoveryUiState::recovering);
  appLog(QStringLiteral("[recovery] executing restartCore(start=true) for ") + enumText(trigger));
  const bool manual = trigger == RecoveryTrigger::userManual;
  // Takes the State as a parameter because `s` is released and locked again around the waits. It
  // zeroes the attempts but leaves autoRetryUsed set, so a failed run does not earn another
  // automatic retry.
  auto failedRun = [manual, trigger](State& st, StartupFailureReason reason) {
    st.autoRetryAttempts = 0;
    st.markRetryFailed(reason);
    if (manual) ++st.manualFailureStreak;
    Q_UNUSED(trigger);
  };
  if (!s->ports.restartCore) {
    appLog(QStringLiteral("[recovery] no restart path attached"), LogLevel::warning);
    failedRun(*s, StartupFailureReason::retryFailed);
    s->executing = false;
    co_return;
  }
  // Fetched while `s` is held and used during the waits below, when `s` is released.
  Clock& clock = s->clock();
  QCoro::Task<std::optional<StartRequestOutcome>> restarting = s->ports.restartCore();
  // Holding `s` over the wait would keep the State alive after the manager is destroyed, and the
  // lock below could then never report that it is gone.
  s.reset();
  // The restart ends in one of three ways here: with a value, by running out of time, or with an
  // error whose message is logged below. The first may still turn out a failure, as the core's own
  // state is checked next.
  const BudgetResult<std::optional<StartRequestOutcome>> ran =
      co_await withBudget(std::move(restarting), kRecoveryRunLimit, {}, clock);
  s = weak.lock();
  if (!s) co_return;
  const bool wanted = !s->cancelRequested && s->desired();
  std::optional<QString> canceled;
  if (ran.ok()) {
    const std::optional<StartRequestOutcome> started = *ran.value;
    // An empty answer falls back on isStart. When the coreConnected port is set it can overrule
    // both: an accepted start with a core that is not connected counts as failed.
    bool coreOk = started ? *started == StartRequestOutcome::accepted : s->isStart();
    if (s->ports.coreConnected && !s->coreConnected()) coreOk = false;
    if (coreOk && wanted && s->ports.serving) {
      // The listener opens just after the start's answer.
      const qint64 until = clock.monotonicMs() + kRecoveryServingWait.count();
      // Asks every 100 ms until the port is served or the deadline has passed. The State is
      // released for each sleep and locked again, since the manager may be destroyed in any of
      // them.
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
    // A cancel may have come while the listener was awaited.
    const bool stillWanted = !s->cancelRequested && s->desired();
    if (stillWanted && coreOk) {
      s->publish(CoreRecoveryUiState::idle);
      s->resetCounters();
      s->advice.reset();
      s->firstManualRetryAt.reset();
      appLog(QStringLiteral("[recovery] success — all state cleared, success event emitted"));
      // Cleared before the listeners are told, so that one of them may start a new run without
      // being turned away as a duplicate.
      s->executing = false;
      tell(s, RecoveryOutcome::success);
      co_return;
    }
    // The restart gave an answer but no usable core, and the user still wants one: a plain
    // failure, which adds to the manual streak only for userManual.
    if (stillWanted) {
      failedRun(*s, StartupFailureReason::retryFailed);
      if (manual)
        appLog(QStringLiteral("[recovery] failed (userManual) — manualFailureStreak now %1")
                   .arg(s->manualFailureStreak),
               LogLevel::warning);
      else
        appLog(QStringLiteral("[recovery] failed (%1) — manualFailureStreak unchanged")
                   .arg(memberName(trigger)),
               LogLevel::warning);
    } else {
      // This is reached even with coreOk true: a core that came up after the wish was withdrawn is
      // stopped again by finishCanceled.
      canceled = QStringLiteral("post-restart (coreOk=%1)").arg(flag(coreOk));
    }
  } else {
    const bool hardTimeout = ran.timedOut();
    // The reason matters later as well: both of these values keep onCoreConnected from healing the
    // failed state by itself.
    const StartupFailureReason reason =
        hardTimeout ? StartupFailureReason::startupIpcTimeout : StartupFailureReason::retryFailed;
    if (wanted) {
      failedRun(*s, reason);
      if (hardTimeout)
        appLog(QStringLiteral("[recovery] restartCore exceeded 60s → marking "
                              "failed/startupIpcTimeout (manual retry remains available)"),
               LogLevel::warning);
      else
        appLog(QStringLiteral("[recovery] failed with exception: reason=%1; %2\n")
                   .arg(enumText(reason), ran.errorMessage),
               LogLevel::warning);
    } else {
      canceled = hardTimeout ? QStringLiteral("hard-timeout") : QStringLiteral("exception");
    }
  }
  // `executing` stays true until the stop has finished, so no new run can start while the proxy
  // goes down. Listeners told of userCanceled from there still see it as true.
  if (canceled) {
    s.reset();
    co_await finishCanceled(*canceled);
    s = weak.lock();
    if (!s) co_return;
  }
  s->executing = false;
}

// The result says whether the manager still exists, not whether the stop worked: a stop that was
// not needed or that threw also gives true, so the callers go on with their cleanup.
QCoro::Task<bool> CoreRecoveryManager::stopProxyIfUp(std::weak_ptr<State> weak, QString where) {
  std::shared_ptr<State> s = weak.lock();
  if (!s) co_return false;
  // Either sign of life is enough, because a core can be connected without a start and a start can
  // stand without a connected core.
  if (!s->attached() || !(s->coreConnected() || s->isStart()) || !s->ports.stopProxy) co_return true;
  QCoro::Task<> stopping = s->ports.stopProxy();
  s.reset();
  try {
    co_await std::move(stopping);
  } catch (...) {
    appLog(QStringLiteral("[recovery] %1 updateStatus(false) threw: %2\n")
               .arg(where, describeException(std::current_exception())),
           LogLevel::warning);
  }
  co_return !weak.expired();
}

// Ends a run whose restart is over but no longer wanted. The proxy is stopped first; then the
// counters, the advice and the cancel flag are cleared, and listeners are told last, when the
// state is already settled.
QCoro::Task<> CoreRecoveryManager::finishCanceled(QString why) {
  std::weak_ptr<State> weak = state_;
  auto s = state_;
  appLog(QStringLiteral("[recovery] finishing as canceled (%1)").arg(why), LogLevel::warning);
  s.reset();
  auto stopping = stopProxyIfUp(weak, QStringLiteral("_finishCanceled"));
  const bool stillHere = co_await std::move(stopping);
  if (!stillHere) co_return;
  s = weak.lock();
  if (!s) co_return;
  s->publish(CoreRecoveryUiState::idle);
  s->resetCounters();
  s->advice.reset();
  s->firstManualRetryAt.reset();
  s->cancelRequested = false;
  tell(s, RecoveryOutcome::userCanceled);
}

QCoro::Task<> CoreRecoveryManager::onNetworkRecovered() {
  auto s = state_;
  // A returning network matters only after a failure; while idle there is nothing to repair, and
  // while recovering a retry is already armed or running.
  if (s->current() != CoreRecoveryUiState::failed) co_return;
  if (!s->desired()) {
    appLog(QStringLiteral("[recovery] onNetworkRecovered: desired=false, no-op"));
    co_return;
  }
  const qint64 now = s->clock().monotonicMs();
  // With the 30 s throttle, an event 29999 ms after the last network retry is dropped, and one at
  // 30000 ms goes on to the quota check.
  if (s->lastNetworkRetryAt && now - *s->lastNetworkRetryAt < kNetworkRetryThrottle.count()) {
    appLog(QStringLiteral("[recovery] onNetworkRecovered suppressed by 30s throttle"));
    co_return;
  }
  // The throttle limits the pace, this flag the number: one network retry until a new failure is
  // marked or the counters are reset.
  if (s->networkRetryUsed) {
    appLog(QStringLiteral("[recovery] onNetworkRecovered suppressed: episode quota exhausted"));
    co_return;
  }
  const RecoveryOwnersInFlight owners =
      s->ports.ownersInFlight ? s->ports.ownersInFlight() : RecoveryOwnersInFlight{};
  // Another owner is already starting the core, and a second restart would cut across it. The
  // stamp and the flag are written only after this check, so yielding costs nothing and the next
  // event may still retry.
  if (owners.any()) {
    appLog(QStringLiteral("[recovery] onNetworkRecovered yielded — startup/restart owner in flight "
                          "(coordinatorConnecting=%1, restartStartupInFlight=%2, "
                          "restartCoreBodyInFlight=%3); throttle/quota NOT consumed")
               .arg(flag(owners.coordinatorConnecting), flag(owners.restartStartupInFlight),
                    flag(owners.restartCoreBodyInFlight)));
    co_return;
  }
  s->lastNetworkRetryAt = now;
  s->networkRetryUsed = true;
  appLog(QStringLiteral("[recovery] network recovered → triggering retry"));
  s.reset();
  co_await executeRecovery(RecoveryTrigger::networkRecovered);
}

QCoro::Task<> CoreRecoveryManager::userManualRetry(bool bypassCooldown) {
  auto s = state_;
  const qint64 now = s->clock().monotonicMs();
  if (!bypassCooldown && s->lastManualRetryAt &&
      now - *s->lastManualRetryAt < kManualRetryCooldown.count()) {
    appLog(QStringLiteral("[recovery] manual retry suppressed by cooldown"), LogLevel::warning);
    co_return;
  }
  // Stamped before the outcome is known, and also when the cooldown was bypassed, so a press that
  // meets a run in flight still starts the cooldown.
  s->lastManualRetryAt = now;
  // This has to come before the run: executeRecovery reads the wish after the restart, and with it
  // still false a working core would be stopped as canceled.
  if (s->ports.setDesired) s->ports.setDesired(true, QStringLiteral("userManualRetry"));
  if (!s->firstManualRetryAt) s->firstManualRetryAt = now;
  // An armed automatic retry would otherwise fire after this run and restart the core a second
  // time.
  s->cancelPending();
  appLog(QStringLiteral("[recovery] user manual retry") +
         (bypassCooldown ? QStringLiteral(" (bypass cooldown — post-fix path)") : QString()));
  s.reset();
  co_await executeRecovery(RecoveryTrigger::userManual);
}

// Cancels in one of two ways. With a run in flight it leaves a flag and returns before anything
// has been stopped; otherwise it stops the proxy itself and reports userCanceled.
QCoro::Task<> CoreRecoveryManager::cancelRecovery() {
  std::weak_ptr<State> weak = state_;
  auto s = state_;
  // The start the recovery runs is no longer waited for.
  s->context->service<CoreStartTracker>().abandonPendingStart();
  // The wish is withdrawn first, so that a run in flight sees it gone as well as the flag.
  if (s->ports.setDesired) s->ports.setDesired(false, QStringLiteral("cancelRecovery"));
  s->cancelPending();
  if (s->executing) {
    s->cancelRequested = true;
    appLog(QStringLiteral("[recovery] cancel requested during _executing — deferred to "
                          "_executeRecovery completion"));
    co_return;
  }
  // Published before the stop is awaited, so watchers leave recovering at once. A failed state is
  // left standing.
  if (s->current() == CoreRecoveryUiState::recovering) s->publish(CoreRecoveryUiState::idle);
  s.reset();
  auto stopping = stopProxyIfUp(weak, QStringLiteral("cancelRecovery:"));
  const bool stillHere = co_await std::move(stopping);
  if (!stillHere) co_return;
  s = weak.lock();
  if (!s) co_return;
  s->firstManualRetryAt.reset();
  s->clearEpisode();
  appLog(QStringLiteral("[recovery] user cancelled recovery in wait window (isStart cleared)"));
  tell(s, RecoveryOutcome::userCanceled);
}

// Acts on the change to connected only: a first report of true counts as one, a repeated true does
// not.
void CoreRecoveryManager::coreStatusChanged(bool connected) {
  const std::optional<bool> before = state_->lastCoreConnected;
  state_->lastCoreConnected = connected;
  if (connected && before != true) onCoreConnected();
}

// Acts only when true turns to false, so a first report of false is ignored. If the connection is
// still wanted, the loss is left to the recovery; if not, an armed retry is withdrawn.
void CoreRecoveryManager::runtimeChanged(bool started) {
  const std::optional<bool> before = state_->lastStarted;
  state_->lastStarted = started;
  if (before != true || started) return;
  if (state_->desired()) {
    appLog(QStringLiteral("[recovery] runtime lost while desired=true (likely native kill) — "
                          "keeping recovery pending"));
    return;
  }
  onRuntimeStoppedWithoutWish();
}

void CoreRecoveryManager::onRuntimeStoppedWithoutWish() {
  auto s = state_;
  if (s->cancelPending()) appLog(QStringLiteral("[recovery] pending auto-retry cancelled"));
  // A run in flight is left alone, since it checks the wish itself after its restart and then
  // finishes as canceled.
  if (s->current() == CoreRecoveryUiState::recovering && !s->executing) {
    s->publish(CoreRecoveryUiState::idle);
    s->clearEpisode();
    tell(s, RecoveryOutcome::silentReset);
  }
}

void CoreRecoveryManager::onCoreConnected() {
  auto s = state_;
  // The connection may be the doing of the run itself, which still has to check the start and the
  // port before it calls it a success. Only an armed timer is dropped.
  if (s->executing) {
    s->cancelPending();
    appLog(QStringLiteral("[recovery] onCoreConnected ignored: recovery executing (let "
                          "_executeRecovery decide the final transition)"));
    return;
  }
  const CoreRecoveryUiSnapshot now = s->snapshot.value();
  // After these reasons a connect does not prove recovery, so failed and its advice stay. Only the
  // attempts go back to 0; autoRetryUsed is kept.
  if (now.state == CoreRecoveryUiState::failed &&
      (now.reason == StartupFailureReason::retryFailed ||
       now.reason == StartupFailureReason::startupIpcTimeout)) {
    s->cancelPending();
    s->autoRetryAttempts = 0;
    appLog(QStringLiteral("[recovery] onCoreConnected with passive-heal-protected reason — NOT "
                          "auto-healing (treated as deceptive late completion); cleared "
                          "_autoRetryAttempts so manual retry is unblocked"),
           LogLevel::warning);
    return;
  }
  // A half-open core keeps its armed retry: the retry brings the start
  // back, and dropping it here would leave "recovering" with nothing to end it.
  if (s->attached() && !s->isStart()) {
    appLog(QStringLiteral("[recovery] onCoreConnected but isStart=false — half-open state, NOT "
                          "clearing recovery snapshot"));
    return;
  }
  s->cancelPending();
  // Both are tested because idle can stand with a used attempt, for example when
  // scheduleAutoRecovery finds the wish gone after a retry was counted. That case still needs the
  // reset below.
  if (s->autoRetryAttempts <= 0 && now.state == CoreRecoveryUiState::idle) return;
  s->resetCounters();
  s->advice.reset();
  // This heals through the snapshot alone: outcome listeners are not told, so a success
  // announcement that was asked for stays pending.
  s->publish(CoreRecoveryUiState::idle);
  appLog(QStringLiteral("[recovery] reset on coreStatus=connected (prev reason=%1)")
             .arg(now.reason ? enumText(*now.reason) : QStringLiteral("null")));
}

// Goes further than resetCounters: it also drops the advice and the retry stamps, so the cooldown
// and the network throttle start afresh. `executing`, `exiting` and the last reported core states
// are not touched.
void CoreRecoveryManager::reset() {
  auto s = state_;
  s->cancelPending();
  s->resetCounters();
  s->advice.reset();
  s->cancelRequested = false;
  s->lastManualRetryAt.reset();
  s->firstManualRetryAt.reset();
  s->lastNetworkRetryAt.reset();
  s->publish(CoreRecoveryUiState::idle);
  tell(s, RecoveryOutcome::silentReset);
}

std::shared_ptr<void> CoreRecoveryManager::listenOutcomes(std::function<void(RecoveryOutcome)> listener) {
  return keep(state_, &State::outcomeListeners, std::move(listener));
}

std::shared_ptr<void> CoreRecoveryManager::listenAnnouncedSuccess(std::function<void()> listener) {
  return keep(state_, &State::announceListeners, std::move(listener));
}

void CoreRecoveryManager::requestSuccessAnnouncement() { state_->announceSuccess = true; }
bool CoreRecoveryManager::successAnnouncementRequested() const { return state_->announceSuccess; }

// Nothing here takes this back. It blocks new schedules and new runs, while a run already past its
// entry check goes on to its end.
void CoreRecoveryManager::setExiting() {
  state_->exiting = true;
  state_->cancelPending();
  appLog(QStringLiteral("[recovery] app exiting, recovery disabled"));
}

CoreRecoveryUiSnapshot CoreRecoveryManager::snapshot() const { return state_->snapshot.value(); }
// The bindable points into the State, so it must not be used after the manager is gone.
QBindable<CoreRecoveryUiSnapshot> CoreRecoveryManager::bindableSnapshot() {
  return QBindable<CoreRecoveryUiSnapshot>(&state_->snapshot);
}
// The token owns the notifier, and dropping it ends the calls. Adding a notifier does not call
// `changed` for the present value, so a caller that needs that reads snapshot() itself.
std::shared_ptr<void> CoreRecoveryManager::watchSnapshot(std::function<void()> changed) {
  return std::make_shared<QPropertyNotifier>(bindableSnapshot().addNotifier(std::move(changed)));
}
bool CoreRecoveryManager::retryPending() const { return state_->pendingRetry != nullptr; }
bool CoreRecoveryManager::executing() const { return state_->executing; }
int CoreRecoveryManager::autoRetryAttempts() const { return state_->autoRetryAttempts; }
int CoreRecoveryManager::manualFailureStreak() const { return state_->manualFailureStreak; }
std::optional<qint64> CoreRecoveryManager::episodeStartedAt() const { return state_->episodeStartedAt; }
bool CoreRecoveryManager::hardCapSurfaced() const { return state_->hardCapSurfaced; }
void CoreRecoveryManager::markHardCapSurfaced() { state_->hardCapSurfaced = true; }
// This refers to the live field, which the next failure or reset changes; copy it to keep it
// across a wait.
const std::optional<StartupFailureAnalysis>& CoreRecoveryManager::advice() const {
  return state_->advice;
}

}  // namespace quorvex
