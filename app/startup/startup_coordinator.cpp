/*
 * Brings the core up in a bounded retry loop and publishes the progress as one observable state.
 * ensureReady opens a flight, runFlight drives attemptLoop, and the loop calls the bound runner
 * under a time budget; the flight's two completers then carry the answer to whoever waits.
 * Everything works on one shared CoordinatorCore, which the loop holds only weakly while it waits.
 * invalidate moves the epoch, so an older loop finds its writes refused, and a takeover uses the
 * same step but keeps the flight and its waiters. A runner has to be bound before ensureReady, or
 * that run ends as Failed at once.
 */
#include "startup/startup_coordinator.h"

#include "apply/apply_pipeline.h"
#include "config_build/core_config_error.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace startup_detail {

// Two counters mark ownership. The epoch moves only in invalidate and guards state writes; the
// token also moves when an attempt times out or throws. With epoch 0 and token 0, a time-out in
// attempt 1 gives token 1: the lease (0, 0) of that attempt is now stale, yet the loop, still on
// epoch 0, may write Starting(2).
struct CoordinatorCore : std::enable_shared_from_this<CoordinatorCore> {
  AppContext* context = nullptr;
  QProperty<CoordinatorState> state{CoordinatorState::idle()};
  StartupCoordinator::Runner runner;
  StartupCoordinator::Ports ports;
  // Set together by ensureReady and dropped by detachFlight or a non-transfer invalidate. The
  // future is what later callers of ensureReady share.
  std::shared_ptr<StartupFlight> flight;
  std::optional<SharedTask<bool>> flightFuture;
  int epoch = 0;
  int token = 0;
  // Moves with every state written, so a screen acting on a failure can
  // tell it is still the one it began with.
  quint64 version = 0;
  // The Idle an auth boundary wrote, until any other state is written: the
  // next session brings the start-up back.
  bool idleAtAuthBoundary = false;

  Clock& clock() { return context->service<ClockService>().clock(); }
  StartupAttemptLease lease();
  bool tryUpdateState(int atEpoch, CoordinatorState next, const QString& note);
  bool markFailedAndReport(StartupFailureReason reason, int atEpoch,
                           std::optional<CoreLaunchFailure> launchFailure);
  void detachFlight(const std::shared_ptr<StartupFlight>& which);
  void invalidate(const QString& operation, const QString& reason, bool transfer);
};

}  // namespace startup_detail

using startup_detail::CoordinatorCore;

namespace {

QString errorText(const std::exception_ptr& error) { return describeException(error); }

std::optional<CoreConfigError> refusedConfiguration(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is not allowed, and a timed-out or successful result may carry
  // none. The rethrow below is how the concrete exception type is recovered.
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const CoreConfigRejectedException& refused) {
    return refused.error();
  } catch (...) {
    // Not a refused configuration.
  }
  return std::nullopt;
}

}  // namespace

// ---- lease, flight, takeover -------------------------------------------------

void StartupFlight::complete(bool ok, std::optional<StartupFailureReason> reason,
                             std::optional<StartRequestOutcome> outcome) {
  if (observationTimer) observationTimer->stop();
  observationTimer.reset();
  // The completers are checked one by one because the takeover deadline can complete result with
  // false while detail stays open. A takeover that succeeds later then reaches only those waiting
  // on detail.
  if (!result.isCompleted()) result.complete(ok);
  if (!detail.isCompleted()) detail.complete(FlightDetail{ok ? std::nullopt : reason, ok, outcome});
}

RestartTakeover::RestartTakeover(std::weak_ptr<CoordinatorCore> core,
                                 std::weak_ptr<StartupFlight> flight, StartupAttemptLease lease,
                                 std::function<void(const QString&)> retireAction)
    : core_(std::move(core)),
      flight_(std::move(flight)),
      lease_(std::move(lease)),
      retireAction_(std::move(retireAction)) {}

// Current means that the flight is still the core's, this is its latest takeover, its detail is
// open and the lease holds. A second takeover of the same flight therefore displaces the first
// one, even though both point to that flight.
bool RestartTakeover::isCurrent() const {
  auto core = core_.lock();
  auto flight = flight_.lock();
  return core && flight && core->flight == flight && flight->takeover.get() == this &&
         !flight->detail.isCompleted() && lease_.isCurrent();
}

void RestartTakeover::retire(const QString& note) {
  if (!retireAction_ || retired_) return;
  // Marked before the call, so an action that throws or calls back into retire is not run twice.
  // The exception stops here because callers still have to complete the flight afterwards.
  retired_ = true;
  try {
    retireAction_(note);
  } catch (...) {
    appLog(QStringLiteral("[startup-coord] POSIX takeover retirement threw: ") +
               errorText(std::current_exception()) + QStringLiteral("\n"),
           LogLevel::warning);
  }
}

void RestartTakeover::setRetirementHook(std::function<void(const QString& reason)> hook) {
  // A takeover that has lost its place keeps the action it had; the new hook is dropped without
  // being called.
  if (isCurrent()) retireAction_ = std::move(hook);
}

SharedTask<TakeoverTerminalOutcome> RestartTakeover::terminalOutcome() const {
  auto flight = flight_.lock();
  if (!flight) return SharedTask<TakeoverTerminalOutcome>::ready(TakeoverTerminalOutcome{});
  // Waits on detail rather than result, so the public deadline does not end this wait. The task is
  // handed over as a parameter because a coroutine copies its parameters into its frame, while
  // captures would live in a lambda object that is gone after this statement.
  SharedTask<FlightDetail> detail = flight->detail.task();
  return SharedTask<TakeoverTerminalOutcome>::start(
      [](SharedTask<FlightDetail> waiting) -> QCoro::Task<TakeoverTerminalOutcome> {
        const FlightDetail d = co_await waiting;
        co_return TakeoverTerminalOutcome{d.ok, d.reason, d.outcome};
      }(detail));
}

TakeoverTimeoutError::TakeoverTimeoutError()
    : std::runtime_error("POSIX restart did not reach its IPC terminal") {}

// ---- the core -----------------------------------------------------------------

StartupAttemptLease CoordinatorCore::lease() {
  // A lease outlives its coordinator only as a stale one.
  std::weak_ptr<CoordinatorCore> weak = weak_from_this();
  StartupAttemptLease lease;
  lease.owner = [weak]() -> std::pair<int, int> {
    auto core = weak.lock();
    // Epoch and token start at 0 and only grow, so -1 can match no lease handed out here.
    return core ? std::make_pair(core->epoch, core->token) : std::make_pair(-1, -1);
  };
  lease.epoch = epoch;
  lease.token = token;
  return lease;
}

bool CoordinatorCore::tryUpdateState(int atEpoch, CoordinatorState next, const QString& note) {
  // Only the epoch is compared, not the token, so a loop can go on to its next attempt after its
  // own time-out has moved the token.
  if (atEpoch != epoch) {
    appLog(QStringLiteral("[startup-coord] tryUpdateState IGNORED (stale myEpoch=%1 current=%2); "
                          "would have written %3 (%4)")
               .arg(atEpoch)
               .arg(epoch)
               .arg(next.typeName(), note),
           LogLevel::warning);
    return false;
  }
  // Before the write: its watchers read the new version.
  ++version;
  idleAtAuthBoundary = false;
  // Watchers of the property can run inside this assignment and may invalidate the coordinator.
  // True therefore means the state was written, not that the epoch is still atEpoch; callers that
  // go on to act have to check again.
  state = std::move(next);
  return true;
}

bool CoordinatorCore::markFailedAndReport(StartupFailureReason reason, int atEpoch,
                                          std::optional<CoreLaunchFailure> launchFailure) {
  if (tryUpdateState(atEpoch, CoordinatorState::failed(reason, std::move(launchFailure)),
                     QStringLiteral("markFailed: ") + memberName(reason))) {
    if (ports.markStartupFailed) ports.markStartupFailed(reason);
  } else {
    appLog(QStringLiteral("[startup-coord] _markFailedAndReport stale epoch (myEpoch=%1 "
                          "current=%2); skipping markStartupFailed (new runner will own state)")
               .arg(atEpoch)
               .arg(epoch));
  }
  // This is the answer of the failed run, which lets the loop return the call directly. It does
  // not tell whether the write was accepted.
  return false;
}

void CoordinatorCore::detachFlight(const std::shared_ptr<StartupFlight>& which) {
  // A flight that has already been replaced is left alone, and so is a future that belongs to
  // another flight. Pass a separate shared_ptr, not the flight member itself: the reset below
  // would empty it and the future would stay behind.
  if (flight != which) return;
  flight.reset();
  if (flightFuture && which && flightFuture->sameAs(which->result.task())) flightFuture.reset();
}

void CoordinatorCore::invalidate(const QString& operation, const QString& reason, bool transfer) {
  const QString oldType = state.value().typeName();
  const int oldEpoch = epoch;
  // Moving both counters makes every earlier lease stale and has running loops refused at their
  // next write. With transfer, only this and the auth mark change: state, flight and waiters stay
  // for the new owner.
  ++epoch;
  ++token;
  idleAtAuthBoundary = false;
  if (!transfer) {
    // The flight is taken out before Idle is written, so a watcher that calls ensureReady from
    // that write starts a new run instead of joining the one being ended. The old waiters get
    // their false last, after the takeover has been retired.
    std::shared_ptr<StartupFlight> taken = std::move(flight);
    flight.reset();
    flightFuture.reset();
    if (taken && taken->observationTimer) taken->observationTimer->stop();
    ++version;
    state = CoordinatorState::idle();
    if (taken) {
      if (taken->takeover) taken->takeover->retire(reason);
      taken->complete(false, std::nullopt, std::nullopt);
    }
  }
  appLog(QStringLiteral("[startup-coord] %1(reason=%2) epoch %3→%4 state %5→%6")
             .arg(operation, reason)
             .arg(oldEpoch)
             .arg(epoch)
             .arg(oldType, transfer ? QStringLiteral("transferred") : QStringLiteral("Idle")));
}

// ---- the attempt loop ---------------------------------------------------------

namespace {

QCoro::Task<> pauseBetweenAttempts(std::weak_ptr<CoordinatorCore> weak, int attempt) {
  auto c = weak.lock();
  if (!c) co_return;
  Clock& clock = c->clock();
  QCoro::Task<bool> shutting = c->ports.shutdownCore
                                   ? c->ports.shutdownCore(false)
                                   : [] () -> QCoro::Task<bool> { co_return true; }();
  // Released before the wait, so that a pause does not keep the core alive after its coordinator
  // is gone.
  c.reset();
  const BudgetResult<bool> shut =
      co_await withBudget(std::move(shutting), kStartupShutdownBudget, {}, clock);
  // A shutdown that fails or overruns is only logged, and the bool it returns is not looked at.
  // The next attempt follows in each of these cases.
  if (!shut.ok()) {
    appLog(QStringLiteral("[startup-coord] shutdown error during retry after attempt %1: %2 "
                          "(continuing anyway)")
               .arg(attempt)
               .arg(shut.timedOut() ? QStringLiteral("timed out after 5000ms") : shut.errorMessage),
           LogLevel::warning);
  }
  co_await clock.sleep(kStartupAttemptPause);
}

QCoro::Task<bool> attemptLoop(std::weak_ptr<CoordinatorCore> weak) {
  auto c = weak.lock();
  if (!c) co_return false;
  // The loop's identity for its whole life. Later writes pass this value and not the current
  // epoch; otherwise a superseded loop could overwrite the state of its successor.
  const int myEpoch = c->epoch;
  Clock& clock = c->clock();
  const qint64 startedAt = clock.monotonicMs();
  if (!c->runner) {
    appLog(QStringLiteral("[startup-coord] runner not bound; cannot proceed (bug: controller._init "
                          "should bind before calling ensureReady)"),
           LogLevel::warning);
    co_return c->markFailedAndReport(StartupFailureReason::startupIpcTimeout, myEpoch, {});
  }
  int n = 1;
  // Only a time-out leads to another round; success, a false result and an exception all leave the
  // loop. If each attempt uses its whole budget and each shutdown overruns, the run takes about 4
  // × 10 s + 3 × (5 s + 0.3 s) = 55.9 s.
  for (; n <= kStartupAttempts; ++n) {
    if (!c->tryUpdateState(myEpoch, CoordinatorState::starting(n),
                           QStringLiteral("attempt %1 start").arg(n)))
      co_return false;
    // Ties whatever lastLaunchFailure returns later to this attempt. Without it, an exception in
    // attempt 3 could be shown with the detail recorded during attempt 1.
    if (c->ports.clearLaunchFailure) c->ports.clearLaunchFailure();
    const qint64 attemptStart = clock.monotonicMs();
    // Taken before the runner starts, so that it records the epoch and token under which this
    // attempt began.
    const StartupAttemptLease lease = c->lease();
    QCoro::Task<RunnerResult> running = c->runner();
    c.reset();
    // The callback hears of a runner that ends after its budget and does nothing but log, so a
    // late success cannot turn the state to Ready. It copies n because the loop has moved on by
    // then.
    auto budgeted = withBudget(
        std::move(running), kStartupAttemptBudget,
        [n](BudgetResult<RunnerResult> late) {
          appLog(QStringLiteral("[startup-coord] attempt %1 ended after its budget (%2)")
                     .arg(n)
                     .arg(late.ok() ? QStringLiteral("ok=") + (late.value->ok ? "true" : "false")
                                    : late.errorMessage));
        },
        clock);
    const BudgetResult<RunnerResult> result = co_await std::move(budgeted);
    c = weak.lock();
    if (!c) co_return false;
    const qint64 total = clock.monotonicMs() - startedAt;
    if (result.ok()) {
      // A success counts only if neither counter has moved since the runner started. After a
      // takeover the flight is left open here, and finishTakeover completes it.
      if (!lease.isCurrent()) {
        appLog(QStringLiteral("[startup-coord] attempt %1 returned after ownership moved; "
                              "ignoring result (%2)")
                   .arg(n)
                   .arg(lease.text()),
               LogLevel::warning);
        co_return false;
      }
      if (!result.value->ok) {
        appLog(QStringLiteral("[startup-coord] runner returned false on attempt %1 (typically "
                              "_connectCore disconnected / binary missing); not retrying")
                   .arg(n),
               LogLevel::warning);
        // Written directly and not through markFailedAndReport, so the state becomes Failed but
        // the markStartupFailed port is not called for a runner that returned false.
        c->tryUpdateState(myEpoch, CoordinatorState::failed(StartupFailureReason::coreDisconnected),
                          QStringLiteral("runner returned false"));
        co_return false;
      }
      if (!c->tryUpdateState(
              myEpoch,
              CoordinatorState::ready(std::chrono::milliseconds(total), result.value->configFact),
              QStringLiteral("attempt %1 success").arg(n)))
        co_return false;
      if (n == 1)
        appLog(QStringLiteral("[startup-coord] ready on attempt 1 in %1ms").arg(total));
      else
        appLog(QStringLiteral("[startup-coord] auto-recovered on attempt %1 (%2 prior "
                              "timeout(s); user saw no error); total %3ms")
                   .arg(n)
                   .arg(n - 1)
                   .arg(total));
      co_return true;
    }
    if (result.timedOut()) {
      // The counters now belong to a newer owner. If a takeover holds the lease (1, 1), a token
      // bump from this old loop would make it (1, 2) and cost the takeover its lease.
      if (c->epoch != myEpoch) {
        appLog(QStringLiteral("[startup-coord] leaked loop (myEpoch=%1 cur=%2) attempt %3 timed "
                              "out — exit WITHOUT token bump / soft-restart (superseding loop "
                              "owns state)")
                   .arg(myEpoch)
                   .arg(c->epoch)
                   .arg(n));
        co_return false;
      }
      // Makes the lease of the timed-out attempt stale. Its runner may still be going, and from
      // here on decideStart no longer records what it proposes under that lease.
      ++c->token;
      appLog(QStringLiteral("[startup-coord] attempt %1 timed out after %2ms (TimeoutException; "
                            "budget=10000ms; helperSlotNotSafelyFree=false)")
                 .arg(n)
                 .arg(clock.monotonicMs() - attemptStart),
             LogLevel::warning);
      // No shutdown or pause follows the last attempt: with n at 4 the loop ends and the exhausted
      // case below reports the failure.
      if (n < kStartupAttempts) {
        c.reset();
        co_await pauseBetweenAttempts(weak, n);
        c = weak.lock();
        if (!c) co_return false;
      }
      continue;
    }
    if (c->epoch == myEpoch) {
      ++c->token;
      appLog(QStringLiteral("[startup-coord] attempt %1 threw %2\n").arg(n).arg(result.errorMessage),
             LogLevel::warning);
      // The failed process start of this attempt, if that is what threw:
      // the failure screen shows its detail.
      std::optional<CoreLaunchFailure> launchFailure;
      if (c->ports.lastLaunchFailure) launchFailure = c->ports.lastLaunchFailure();
      // A configuration the core refused is kept with the failure, so the
      // failure page can name it and offer what repairs it.
      if (auto refused = refusedConfiguration(result.error)) {
        CoordinatorState failed = CoordinatorState::failed(StartupFailureReason::retryFailed,
                                                           std::move(launchFailure));
        // The error is added before the state is written, so watchers see the failure and its
        // configuration error in one change. markFailedAndReport has no way to pass it, which is
        // why its write-then-report order is repeated here.
        failed.configError = std::move(refused);
        if (c->tryUpdateState(myEpoch, std::move(failed), QStringLiteral("markFailed: configuration refused")) &&
            c->ports.markStartupFailed)
          c->ports.markStartupFailed(StartupFailureReason::retryFailed);
        co_return false;
      }
      co_return c->markFailedAndReport(StartupFailureReason::startupIpcTimeout, myEpoch,
                                       std::move(launchFailure));
    }
    appLog(QStringLiteral("[startup-coord] leaked loop (myEpoch=%1 cur=%2) attempt %3 threw after "
                          "superseded — exit WITHOUT token bump: %4")
               .arg(myEpoch)
               .arg(c->epoch)
               .arg(n)
               .arg(result.errorMessage));
    co_return false;
  }
  appLog(QStringLiteral("[startup-coord] all %1 attempts exhausted (total %2ms); "
                        "markStartupFailed (lastHelperSlotNotSafelyFree=false)")
             .arg(kStartupAttempts)
             .arg(clock.monotonicMs() - startedAt),
         LogLevel::warning);
  co_return c->markFailedAndReport(StartupFailureReason::startupIpcTimeout, myEpoch, {});
}

QCoro::Task<> runFlight(std::weak_ptr<CoordinatorCore> weak, std::shared_ptr<StartupFlight> flight) {
  std::optional<bool> value;
  std::exception_ptr error;
  try {
    value = co_await attemptLoop(weak);
  } catch (...) {
    error = std::current_exception();
  }
  auto c = weak.lock();
  if (!c) {
    // The coordinator is gone. Its destructor may have completed the flight already, and then this
    // call changes nothing.
    flight->complete(false, StartupFailureReason::startupIpcTimeout, std::nullopt);
    co_return;
  }
  // False once invalidate has ended the flight or a takeover has claimed it. In both cases someone
  // else completes it, and this worker must leave without touching it.
  auto stillOurs = [&] { return c->flight == flight && !flight->takeover; };
  if (value) {
    if (stillOurs()) {
      std::optional<StartupFailureReason> reason;
      if (!*value && c->state.value().isFailed()) reason = c->state.value().reason;
      // The reason is read first and the flight detached before it completes, so a waiter that
      // resumes and calls ensureReady cannot join a finished run. A false answer without a Failed
      // state carries no reason.
      c->detachFlight(flight);
      flight->complete(*value, reason, std::nullopt);
    }
    co_return;
  }
  appLog(QStringLiteral("[startup-coord] POSIX worker escaped: ") + errorText(error) +
             QStringLiteral("\n"),
         LogLevel::warning);
  if (stillOurs()) c->markFailedAndReport(StartupFailureReason::startupIpcTimeout, c->epoch, {});
  // Asked again because the report above runs watchers and the recovery port, either of which may
  // have ended the flight or handed it over.
  if (stillOurs()) {
    c->detachFlight(flight);
    flight->complete(false, StartupFailureReason::startupIpcTimeout, std::nullopt);
  }
}

}  // namespace

// ---- public face --------------------------------------------------------------

StartupCoordinator::StartupCoordinator(AppContext& context, Ports ports)
    : core_(std::make_shared<CoordinatorCore>()) {
  core_->context = &context;
  // The defaults keep a reference to the context and look the launcher up at each call, so the
  // context has to outlive the core.
  core_->ports.shutdownCore = [&context](bool isUser) {
    return context.service<CoreLauncher>().shutdownCore(isUser);
  };
  core_->ports.clearLaunchFailure = [&context] {
    context.service<CoreLauncher>().lastLaunchFailure().clear();
  };
  core_->ports.lastLaunchFailure = [&context] {
    return context.service<CoreLauncher>().lastLaunchFailure().value();
  };
  core_->ports.markStartupFailed = [](StartupFailureReason reason) {
    appLog(QStringLiteral("[startup-coord] no start-up recovery attached; markStartupFailed(%1) "
                          "not delivered")
               .arg(enumText(reason)),
           LogLevel::warning);
  };
  if (ports.shutdownCore) core_->ports.shutdownCore = std::move(ports.shutdownCore);
  if (ports.clearLaunchFailure) core_->ports.clearLaunchFailure = std::move(ports.clearLaunchFailure);
  if (ports.lastLaunchFailure) core_->ports.lastLaunchFailure = std::move(ports.lastLaunchFailure);
  if (ports.markStartupFailed) core_->ports.markStartupFailed = std::move(ports.markStartupFailed);
  if (ports.recoveryRetryPending) core_->ports.recoveryRetryPending = std::move(ports.recoveryRetryPending);
  if (ports.recoveryExecuting) core_->ports.recoveryExecuting = std::move(ports.recoveryExecuting);
}

// Loops that are still waiting find their weak pointer empty when they resume and stop there.
StartupCoordinator::~StartupCoordinator() {
  // Pending waiters learn "not ready" instead of hanging.
  if (core_->flight) core_->flight->complete(false, std::nullopt, std::nullopt);
}

void StartupCoordinator::bindRunner(Runner runner) { core_->runner = std::move(runner); }
bool StartupCoordinator::hasRunner() const { return static_cast<bool>(core_->runner); }

SharedTask<bool> StartupCoordinator::ensureReady() {
  const CoordinatorState now = core_->state.value();
  if (now.isReady()) return SharedTask<bool>::ready(true);
  // Failed is lasting: no new run starts until something else changes the state, for example an
  // invalidate back to Idle.
  if (now.isFailed()) return SharedTask<bool>::ready(false);
  if (core_->flightFuture) return *core_->flightFuture;
  auto flight = std::make_shared<StartupFlight>();
  SharedTask<bool> answer = flight->result.task();
  core_->flight = flight;
  core_->flightFuture = answer;
  // The flight and its future are stored before this call because the coroutine runs at once up to
  // its first real wait. With no runner bound it finishes inside the call and detaches the flight,
  // which is why the answer is kept in a local.
  runFlight(core_, flight);
  return answer;
}

QBindable<CoordinatorState> StartupCoordinator::bindableState() {
  return QBindable<CoordinatorState>(&core_->state);
}
CoordinatorState StartupCoordinator::state() const { return core_->state.value(); }
int StartupCoordinator::epoch() const { return core_->epoch; }
bool StartupCoordinator::idleSinceAuthBoundary() const {
  // The kind is checked as well because a watcher can start a new run while invalidate writes
  // Idle, before invalidateForAuthBoundary sets the mark.
  return core_->idleAtAuthBoundary && core_->state.value().kind == CoordinatorState::Kind::idle;
}
quint64 StartupCoordinator::stateVersion() const { return core_->version; }
int StartupCoordinator::token() const { return core_->token; }
StartupAttemptLease StartupCoordinator::lease() const { return core_->lease(); }
bool StartupCoordinator::hasFlight() const { return core_->flight != nullptr; }
std::shared_ptr<StartupFlight> StartupCoordinator::flight() const { return core_->flight; }

bool StartupCoordinator::tryUpdateState(int epoch, CoordinatorState state, const QString& note) {
  return core_->tryUpdateState(epoch, std::move(state), note);
}

bool StartupCoordinator::markFailedAndReport(StartupFailureReason reason, std::optional<int> epoch,
                                             std::optional<CoreLaunchFailure> launchFailure) {
  // Without an explicit epoch the current one is used, so the write is accepted. A caller that has
  // waited in between should pass the epoch it began with if a superseded report is to be dropped.
  return core_->markFailedAndReport(reason, epoch.value_or(core_->epoch), std::move(launchFailure));
}

void StartupCoordinator::invalidate(const QString& operation, const QString& reason,
                                    bool transfer) {
  core_->invalidate(operation, reason, transfer);
}

void StartupCoordinator::invalidateForTransportLost(const QString& reason) {
  invalidate(QStringLiteral("invalidateForTransportLost"), reason);
}

void StartupCoordinator::invalidateForTerminalAttachFailure(const QString& source) {
  invalidate(QStringLiteral("invalidateForTerminalAttachFailure"), source);
}

void StartupCoordinator::invalidateForAuthBoundary(const QString& reason) {
  invalidate(QStringLiteral("invalidateForAuthBoundary"), reason);
  // Has to follow invalidate, which clears the mark. Watchers of that Idle write therefore still
  // read it as false.
  core_->idleAtAuthBoundary = true;
  if (core_->ports.clearLaunchFailure) core_->ports.clearLaunchFailure();
}

void StartupCoordinator::markReadyByRecovery(int expectedEpoch) {
  // The restart passes the epoch it began with, so a Ready from a superseded restart is refused.
  // No configuration fact is stored, which leaves room for adoptAppliedConfigFact to add one.
  const bool applied = core_->tryUpdateState(
      expectedEpoch, CoordinatorState::ready(std::chrono::milliseconds(0), std::nullopt),
      QStringLiteral("markReadyByRecovery"));
  appLog(QStringLiteral("[startup-coord] markReadyByRecovery (from manual restart) applied=%1 "
                        "expectedEpoch=%2 current=%3")
             .arg(applied ? "true" : "false")
             .arg(expectedEpoch)
             .arg(core_->epoch));
}

void StartupCoordinator::adoptAppliedConfigFact(const StartupConfigFact& fact) {
  const CoordinatorState now = core_->state.value();
  if (fact.kind != StartupConfigDisposition::applied || !now.isReady()) return;
  // Stops repeated applies from moving the version. A Ready after 2300 ms whose fact is not
  // applied becomes Ready with 2300 ms and the new fact; the next successful apply returns here.
  if (now.configFact && now.configFact->kind == StartupConfigDisposition::applied) return;
  ++core_->version;
  core_->state = CoordinatorState::ready(now.elapsed, fact);
  appLog(QStringLiteral("[startup-coord] 启动时的配置结论被一次成功的 apply 推翻,已改写为 applied"));
}

void followSuccessfulApplies(ApplyPipeline& pipeline, StartupCoordinator& coordinator) {
  // The callback holds the coordinator by reference, so the coordinator must live as long as the
  // pipeline can call it.
  pipeline.onSuccessfulApply([&coordinator](const ConfigApplyReceipt& receipt) {
    coordinator.adoptAppliedConfigFact(factOfReceipt(receipt));
  });
}

void StartupCoordinator::confirmStartIntent(std::optional<StartupAttemptLease> lease) {
  auto& f = core_->flight;
  if (!f || f->detail.isCompleted()) return;
  // With a lease, the confirmation works once: it needs an open permission and a decision of true,
  // then closes the permission. A second call with the same lease returns here. Without a lease
  // the decision is forced to true.
  if (lease && (!lease->isCurrent() || !(f->mayStart && f->decision == true))) return;
  f->mayStart = false;
  f->decision = true;
}

void StartupCoordinator::withdrawStartIntent() {
  auto& f = core_->flight;
  if (!f || f->detail.isCompleted()) return;
  // Closes the permission but keeps the decision. If none has been made yet, decideStart still
  // records the next proposal.
  f->mayStart = false;
}

bool StartupCoordinator::decideStart(const StartupAttemptLease& lease, bool proposed) {
  auto& f = core_->flight;
  if (!f || f->detail.isCompleted() || !lease.isCurrent()) return proposed;
  // Before a takeover, and while mayStart holds, the latest proposal wins; otherwise the first
  // recorded one stays. Proposing false and then true gives true, and after a takeover begins a
  // further false still returns true. With a stale lease or no open flight, the proposal goes back
  // unrecorded.
  if (!f->decision || (!f->takeover && f->mayStart)) {
    f->decision = proposed;
  }
  return *f->decision;
}

bool StartupCoordinator::takeoverStartAllowed(const StartupAttemptLease& lease) {
  auto& f = core_->flight;
  if (!f || f->detail.isCompleted() || !lease.isCurrent()) return false;
  // Both are needed: confirmStartIntent leaves the decision at true but clears mayStart, so a
  // start that has been confirmed is not allowed a second time.
  return f->decision == true && f->mayStart;
}

void StartupCoordinator::declineStart(const StartupAttemptLease& lease) {
  auto& f = core_->flight;
  if (!f || f->detail.isCompleted() || !lease.isCurrent()) return;
  f->mayStart = false;
  f->decision = false;
}

// ---- takeover -----------------------------------------------------------------

std::optional<std::pair<bool, std::shared_ptr<RestartTakeover>>> StartupCoordinator::beginTakeover(
    std::optional<StartupAttemptLease> hint) {
  auto c = core_;
  std::shared_ptr<StartupFlight> f = c->flight;
  if (!f || f->detail.isCompleted()) return std::nullopt;
  // A hint only looks up the running takeover with the same epoch and token; it does not create
  // one.
  if (hint) {
    if (f->takeover && f->takeover->lease().epoch == hint->epoch && f->takeover->lease().token == hint->token && f->takeover->isCurrent())
      return std::make_pair(true, f->takeover);
    return std::nullopt;
  }
  std::function<void(const QString&)> retire;
  // Inherited from the takeover being replaced, so its successor can still retire the handle
  // behind that action.
  if (f->takeover) retire = f->takeover->retireAction();
  // The order matters: the counters move first, so the lease taken next is the new one. From epoch
  // 2 and token 3 the takeover gets (3, 4), and the old loop's leases go stale while its waiters
  // stay attached.
  c->invalidate(QStringLiteral("posix-restart-takeover"), QStringLiteral("independent-restart"),
                true);
  auto takeover = std::make_shared<RestartTakeover>(c, f, c->lease(), std::move(retire));
  f->takeover = takeover;
  // An earlier takeover has already used up the public wait, so callers have their false. The
  // state says Failed to match, until this takeover finishes.
  if (f->result.isCompleted()) {
    c->tryUpdateState(c->epoch, CoordinatorState::failed(StartupFailureReason::startupIpcTimeout),
                      QStringLiteral("POSIX takeover after public observation expired"));
  } else if (c->state.value().kind != CoordinatorState::Kind::starting) {
    c->tryUpdateState(c->epoch, CoordinatorState::starting(1), QStringLiteral("POSIX takeover"));
  }
  // One deadline per flight: a second takeover does not restart it. If the first begins at 0 s and
  // the second at 40 s, the public wait still ends at 60 s.
  if (!f->observationTimer) {
    std::weak_ptr<CoordinatorCore> weak = c;
    std::weak_ptr<StartupFlight> weakFlight = f;
    f->observationTimer = c->clock().startSingleShot(kTakeoverObservationDeadline, [weak,
                                                                                    weakFlight] {
      auto core = weak.lock();
      auto flight = weakFlight.lock();
      if (!core || !flight || core->flight != flight || flight->result.isCompleted() ||
          !flight->takeover || !flight->takeover->isCurrent())
        return;
      auto takeover = flight->takeover;
      // Completes only the public answer. With detail still open the takeover stays current and
      // can bring the state to Ready later.
      flight->result.complete(false);
      appLog(QStringLiteral("[startup-coord] POSIX public wait expired; current critical worker "
                            "retains its lease (epoch=%1)")
                 .arg(core->epoch),
             LogLevel::warning);
      try {
        const bool written = core->tryUpdateState(
            takeover->lease().epoch,
            CoordinatorState::failed(StartupFailureReason::startupIpcTimeout),
            QStringLiteral("POSIX public observation deadline"));
        // Checked again after the write, because its watchers may have finished or replaced the
        // takeover, and the recovery should hear only of a failure that still stands.
        if (written && takeover->isCurrent() && core->state.value().isFailed() &&
            core->ports.markStartupFailed)
          core->ports.markStartupFailed(StartupFailureReason::startupIpcTimeout);
      } catch (...) {
        appLog(QStringLiteral("[startup-coord] POSIX observation timeout reporting failed: ") +
                   errorText(std::current_exception()) + QStringLiteral("\n"),
               LogLevel::warning);
      }
    });
  }
  return std::make_pair(false, takeover);
}

void StartupCoordinator::finishTakeover(const std::shared_ptr<RestartTakeover>& takeover, bool ok,
                                        StartupFailureReason reason,
                                        std::optional<StartRequestOutcome> outcome) {
  if (!takeover || !takeover->isCurrent()) return;
  auto c = core_;
  std::shared_ptr<StartupFlight> f = takeover->flight();
  if (ok) {
    // Watchers of Ready may invalidate the run, so the takeover must still be current before the
    // flight is completed as a success.
    if (!c->tryUpdateState(takeover->lease().epoch,
                           CoordinatorState::ready(std::chrono::milliseconds(0), std::nullopt),
                           QStringLiteral("POSIX takeover critical chain complete")) ||
        !takeover->isCurrent())
      return;
  } else {
    c->invalidate(QStringLiteral("posix-restart-failed"), memberName(reason), true);
    // Detached before the report, so that a recovery that invalidates from it does not complete
    // this flight without a reason. The local f keeps it alive until it completes below with the
    // real one.
    c->detachFlight(f);
    if (f && f->observationTimer) f->observationTimer->stop();
    try {
      c->markFailedAndReport(reason, c->epoch, std::nullopt);
    } catch (...) {
      appLog(QStringLiteral("[startup-coord] POSIX failure reporting threw: ") +
                 errorText(std::current_exception()) + QStringLiteral("\n"),
             LogLevel::warning);
    }
    takeover->retire(QStringLiteral("startup-takeover-") + memberName(reason));
  }
  if (f) f->complete(ok, ok ? std::nullopt : std::optional(reason), outcome);
  c->detachFlight(f);
}

QCoro::Task<StartRequestOutcome> StartupCoordinator::takeoverOutcome(
    std::shared_ptr<RestartTakeover> takeover) {
  std::shared_ptr<StartupFlight> f = takeover ? takeover->flight() : nullptr;
  if (!f) co_return StartRequestOutcome::notReady;
  SharedTask<FlightDetail> waiting = f->detail.task();
  f.reset();
  const FlightDetail d = co_await waiting;
  // Only an IPC time-out is thrown. Other failures, and a success without a recorded outcome, come
  // back as notReady.
  if (!d.ok && d.reason == StartupFailureReason::startupIpcTimeout) throw TakeoverTimeoutError();
  if (d.ok) co_return d.outcome.value_or(StartRequestOutcome::notReady);
  co_return StartRequestOutcome::notReady;
}

}  // namespace quorvex
