#include "startup/core_restart.h"

#include "core/core_connect.h"
#include "core/core_launch.h"
#include "core/core_status.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "startup/startup_control.h"
#include "startup/startup_runner.h"

namespace quorvex {

namespace {

StartupFailureReason reasonOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CoreTimeoutError&) {
    return StartupFailureReason::startupIpcTimeout;
  } catch (const TakeoverTimeoutError&) {
    return StartupFailureReason::startupIpcTimeout;
  } catch (...) {
  }
  return StartupFailureReason::retryFailed;
}

// The owned takeover's chain: connect, initialise, first status push.
QCoro::Task<std::optional<StartRequestOutcome>> takeoverChain(
    std::shared_ptr<RestartTakeover> takeover, bool start) {
  const StartupAttemptLease lease = takeover->lease();
  std::weak_ptr<RestartTakeover> weak = takeover;
  auto guard = [weak] {
    auto t = weak.lock();
    return t && t->isCurrent();
  };
  const ConnectCoreResult connected = co_await _connectCore(true, guard, takeover);
  StartupCoordinator& coordinator = AppContext::current().service<StartupCoordinator>();
  if (connected != ConnectCoreResult::connected) {
    coordinator.finishTakeover(takeover, false, StartupFailureReason::coreDisconnected);
    co_return std::nullopt;
  }
  co_await _initCore(guard);
  const InitStatusResult status = co_await initStatus(lease, false, takeover, start);
  AppContext::current().service<StartupCoordinator>().finishTakeover(
      takeover, true, StartupFailureReason::coreDisconnected, status.outcome);
  co_return status.outcome;
}

}  // namespace

QCoro::Task<std::optional<StartRequestOutcome>> restartCoreWithTakeover(
    std::optional<StartupAttemptLease> hint, bool start, bool returnTakeoverOutcome) {
  AppContext& context = AppContext::current();
  StartupControl* control = &context.service<StartupControl>();
  StartupCoordinator* coordinator = &context.service<StartupCoordinator>();
  if (control->attachFailed) {
    appLog(QStringLiteral("[startup] core restart refused: attach() failed in this process and "
                          "the start-up error screen owns the session"),
           LogLevel::warning);
    co_return std::nullopt;
  }
  auto began = coordinator->beginTakeover(hint);
  if (!began) {
    // Nothing to take over: a fresh run of the coordinator is the restart.
    coordinator->invalidateForTransportLost(QStringLiteral("core-restart"));
    ++control->restartsInFlight;
    const bool ready = co_await coordinator->ensureReady();
    --AppContext::current().service<StartupControl>().restartsInFlight;
    const bool connected = AppContext::current().service<CoreStatusProvider>().status.value() ==
                           CoreStatus::connected;
    if (!ready || !connected) co_return StartRequestOutcome::notReady;
    co_return std::nullopt;
  }
  const bool owned = !began->first;
  std::shared_ptr<RestartTakeover> takeover = began->second;
  if (!owned) co_return co_await StartupCoordinator::takeoverOutcome(takeover);
  ++control->restartsInFlight;
  try {
    QCoro::Task<std::optional<StartRequestOutcome>> chain = takeoverChain(takeover, start);
    std::optional<StartRequestOutcome> outcome = co_await chain;
    --AppContext::current().service<StartupControl>().restartsInFlight;
    if (returnTakeoverOutcome) co_return co_await StartupCoordinator::takeoverOutcome(takeover);
    co_return outcome;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    --AppContext::current().service<StartupControl>().restartsInFlight;
    appLog(QStringLiteral("[restart-core] POSIX takeover body failed: ") + describeException(error) +
               QStringLiteral("\n"),
           LogLevel::warning);
    AppContext::current().service<StartupCoordinator>().finishTakeover(takeover, false,
                                                                       reasonOf(error));
    std::rethrow_exception(error);
  }
}

}  // namespace quorvex
