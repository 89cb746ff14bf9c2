/*
 * Restarts the core at two levels. restartCoreWithTakeover takes over the coordinator's current
 * attempt, joins a takeover already under way, or starts a fresh coordinator run when there is
 * none to take; restartStartup reruns the whole start-up and lets simultaneous callers share one
 * run. Both refuse once attach() has failed, and both look their services up again through
 * AppContext::current() after a suspension. The coordinator's epoch and the takeover's own
 * currency check tell live work from superseded work.
 */
#include "startup/core_restart.h"

#include "core/core_connect.h"
#include "core/core_launch.h"
#include "core/core_status.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "diagnostics/recovery/core_recovery_manager.h"
#include "startup/startup_control.h"
#include "startup/startup_runner.h"

namespace quorvex {

namespace {

// Sorts a failure by rethrowing it, so the pointer must not be null. The two timeout types become
// startupIpcTimeout; everything else becomes retryFailed.
StartupFailureReason reasonOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CoreTimeoutError&) {
    return StartupFailureReason::startupIpcTimeout;
  } catch (const TakeoverTimeoutError&) {
    return StartupFailureReason::startupIpcTimeout;
  } catch (...) {
    // Any other failure is a failed retry.
  }
  return StartupFailureReason::retryFailed;
}

// The owned takeover's chain: connect, initialise, first status push.
QCoro::Task<std::optional<StartRequestOutcome>> takeoverChain(
    std::shared_ptr<RestartTakeover> takeover, bool start) {
  const StartupAttemptLease lease = takeover->lease();
  // The guard holds the takeover weakly and answers false once it is gone or no longer current,
  // which lets the connect and initialise steps ask whether their work still counts.
  std::weak_ptr<RestartTakeover> weak = takeover;
  auto guard = [weak] {
    auto t = weak.lock();
    return t && t->isCurrent();
  };
  const ConnectCoreResult connected = co_await _connectCore(true, guard, takeover);
  StartupCoordinator& coordinator = AppContext::current().require<StartupCoordinator>();
  if (connected != ConnectCoreResult::connected) {
    // Both normal exits finish the takeover, since callers that joined it wait for its outcome. A
    // throw skips this, and the catch in restartCoreWithTakeover finishes it instead.
    coordinator.finishTakeover(takeover, false, StartupFailureReason::coreDisconnected);
    co_return std::nullopt;
  }
  co_await _initCore(guard);
  const InitStatusResult status = co_await initStatus(lease, false, takeover, start);
  // The reason argument accompanies a success here; the result that matters is the outcome of the
  // status push.
  AppContext::current().require<StartupCoordinator>().finishTakeover(
      takeover, true, StartupFailureReason::coreDisconnected, status.outcome);
  co_return status.outcome;
}

}  // namespace

QCoro::Task<std::optional<StartRequestOutcome>> restartCoreWithTakeover(
    std::optional<StartupAttemptLease> hint, bool start, bool returnTakeoverOutcome) {
  AppContext& context = AppContext::current();
  StartupControl* control = &context.service<StartupControl>();
  StartupCoordinator* coordinator = &context.require<StartupCoordinator>();
  if (control->attachFailed) {
    appLog(QStringLiteral("[startup] core restart refused: attach() failed in this process and "
                          "the start-up error screen owns the session"),
           LogLevel::warning);
    co_return std::nullopt;
  }
  // Yields nothing when no takeover is possible, otherwise a pair: whether an existing takeover
  // was joined, and the takeover itself.
  auto began = coordinator->beginTakeover(hint);
  if (!began) {
    // Nothing to take over: a fresh run of the coordinator is the restart.
    // Its core is a new process without the configuration, so the run
    // initialises it as at start-up instead of taking the latch as done.
    coordinator->invalidateForTransportLost(QStringLiteral("core-restart"));
    // Must be set before ensureReady, because the run reads it to decide on initialising the new
    // process.
    control->needInit = true;
    ++control->restartsInFlight;
    const bool ready = co_await coordinator->ensureReady();
    --AppContext::current().service<StartupControl>().restartsInFlight;
    const bool connected = AppContext::current().service<CoreStatusProvider>().status.value() ==
                           CoreStatus::connected;
    // Both are needed: a run that reports ready while the core status is disconnected still gives
    // notReady. The empty result below means there is no start answer to pass on, so the caller
    // has to judge by the core's state.
    if (!ready || !connected) co_return StartRequestOutcome::notReady;
    co_return std::nullopt;
  }
  const bool owned = !began->first;
  std::shared_ptr<RestartTakeover> takeover = began->second;
  // A joining caller only waits for the owner's outcome; it runs no chain and does not touch the
  // in-flight counter.
  if (!owned) co_return co_await StartupCoordinator::takeoverOutcome(takeover);
  ++control->restartsInFlight;
  try {
    QCoro::Task<std::optional<StartRequestOutcome>> chain = takeoverChain(takeover, start);
    std::optional<StartRequestOutcome> outcome = co_await chain;
    --AppContext::current().service<StartupControl>().restartsInFlight;
    // The takeover's recorded outcome can be asked for instead of the chain's own return value.
    if (returnTakeoverOutcome) co_return co_await StartupCoordinator::takeoverOutcome(takeover);
    co_return outcome;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    --AppContext::current().service<StartupControl>().restartsInFlight;
    appLog(QStringLiteral("[restart-core] POSIX takeover body failed: ") + describeException(error) +
               QStringLiteral("\n"),
           LogLevel::warning);
    // Finished before the rethrow, so joined callers get an end to their wait while the owner
    // receives the exception.
    AppContext::current().require<StartupCoordinator>().finishTakeover(takeover, false,
                                                                       reasonOf(error));
    std::rethrow_exception(error);
  }
}

namespace {

// Kept as a context service, so all callers see the same run. The epoch tells whether the stored
// run still belongs to the coordinator's present state.
struct RestartStartupFlight {
  int epoch = -1;
  std::optional<SharedTask<bool>> future;
};

// Ready alone is not enough, because the coordinator can still say Ready after the connection to
// the core has died.
bool freshAndConnected(AppContext& context) {
  return context.require<StartupCoordinator>().state().isReady() &&
         context.service<CoreStatusProvider>().status.value() == CoreStatus::connected;
}

QString statusText(AppContext& context) {
  return QStringLiteral("isInit=%1 coreStatus=%2")
      .arg(context.require<StartupCoordinator>().state().isReady() ? "true" : "false",
           memberName(context.service<CoreStatusProvider>().status.value()));
}

}  // namespace

bool restartStartupInFlight() {
  return AppContext::current().service<RestartStartupFlight>().future.has_value();
}

// Returns true only when the coordinator is ready and the core connected at the end, whatever the
// run itself answered. The reason is taken by value, as it is still used after the suspension.
QCoro::Task<bool> restartStartup(QString reason) {
  AppContext* context = &AppContext::current();
  StartupControl* control = &context->service<StartupControl>();
  StartupCoordinator* coordinator = &context->require<StartupCoordinator>();
  CoreRecoveryManager* recovery = &context->require<CoreRecoveryManager>();
  RestartStartupFlight* flight = &context->service<RestartStartupFlight>();
  if (control->attachFailed) {
    appLog(QStringLiteral("[startup] restartStartup(reason=%1) refused: attach() failed in this "
                          "process and the start-up error screen owns the session")
               .arg(reason),
           LogLevel::warning);
    co_return false;
  }
  if (freshAndConnected(*context)) {
    appLog(QStringLiteral("[restartStartup] already fresh (isInit=true, coreStatus=connected); "
                          "no-op (reason=%1)")
               .arg(reason));
    co_return true;
  }
  // A pending or running recovery will restart the core by itself; a second restart from here
  // would compete with it.
  if (recovery->retryPending() || recovery->executing()) {
    appLog(QStringLiteral("[restartStartup] deferred — recovery pending/executing owns the restart "
                          "(reason=%1); returning false (caller shows friendly failure, recovery "
                          "converges bounded)")
               .arg(reason),
           LogLevel::warning);
    co_return false;
  }
  // The check above has already excluded a connected core, so Ready is out of date here and has to
  // go before the rerun.
  if (coordinator->state().isReady()) {
    appLog(QStringLiteral("[restartStartup] stale Ready with dead transport — invalidating before "
                          "rerun (reason=%1)")
               .arg(reason),
           LogLevel::warning);
    coordinator->invalidateForTransportLost(QStringLiteral("restart-startup-stale-ready:") + reason);
  }
  // With a flight stored at epoch 4 and the coordinator still at 4, the caller joins it; if the
  // coordinator has moved to 5, the old run is left behind and a new one starts.
  if (flight->future && flight->epoch == coordinator->epoch()) {
    appLog(QStringLiteral("[restartStartup] coalescing to in-flight future (reason=%1)").arg(reason));
    // A copy, because the caller that started the run clears the stored one when it finishes,
    // possibly before this caller resumes.
    SharedTask<bool> joined = *flight->future;
    co_await joined;
    co_return freshAndConnected(AppContext::current());
  }
  if (flight->future)
    appLog(QStringLiteral("[restartStartup] stale single-flight (epoch %1 → %2) — starting fresh "
                          "runner (old future continues but its writes are epoch-blocked)")
               .arg(flight->epoch)
               .arg(coordinator->epoch()));
  appLog(QStringLiteral("[restartStartup] kick off (reason=%1 %2)").arg(reason, statusText(*context)));
  // A Failed state answers at once; the rerun starts from Idle.
  if (coordinator->state().isFailed())
    coordinator->invalidate(QStringLiteral("restartStartup"), reason);
  coordinator->bindRunner([] { return runStartupAttempt(); });
  SharedTask<bool> running = coordinator->ensureReady();
  flight->epoch = coordinator->epoch();
  // Stored before the first suspension; otherwise a second caller arriving during the run would
  // not find it and would start another.
  flight->future = running;
  bool ok = false;
  try {
    co_await running;
    ok = freshAndConnected(AppContext::current());
    appLog(QStringLiteral("[restartStartup] done ok=%1 (reason=%2 %3)")
               .arg(ok ? "true" : "false", reason, statusText(AppContext::current())));
  } catch (...) {
    appLog(QStringLiteral("[restartStartup] runner threw %1\n (reason=%2; coordinator state should "
                          "reflect failure)")
               .arg(describeException(std::current_exception()), reason),
           LogLevel::warning);
  }
  RestartStartupFlight& now = AppContext::current().service<RestartStartupFlight>();
  // A newer run may have replaced this one during the wait, so only the own entry is cleared;
  // clearing blindly would stop later callers from joining the newer run.
  if (now.future && now.future->sameAs(running)) now.future.reset();
  co_return ok;
}

}  // namespace quorvex
