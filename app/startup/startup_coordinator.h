#pragma once
// The one answer to "is start-up done": Idle, Starting, Ready or Failed.
// The coordinator runs up to four attempts of 10 s to bring the core up,
// shuts the core down between them, reports a final failure to the
// recovery, and lets later work invalidate or take over a run that is still
// going. Every write is guarded by an epoch and a token, so a superseded
// run finishes in the background without touching the state.
//
// Installed by start-up with its joins (`installStartupServices`):
//   auto& coordinator = AppContext::current().require<StartupCoordinator>();
//   coordinator.bindRunner([] { return runStartupAttempt(); });
//   bool ready = co_await coordinator.ensureReady();
#include <qcoro/qcorotask.h>

#include <QProperty>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/core_crash.h"
#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"
#include "startup/startup_records.h"
#include "state/controller_ports.h"
#include "foundation/port_audit.h"

namespace quorvex {

class ApplyPipeline;

class AppContext;
class RestartTakeover;

inline constexpr int kStartupAttempts = 4;
inline constexpr std::chrono::milliseconds kStartupAttemptBudget{10'000};
inline constexpr std::chrono::milliseconds kStartupShutdownBudget{5'000};
inline constexpr std::chrono::milliseconds kStartupAttemptPause{300};
inline constexpr std::chrono::milliseconds kTakeoverObservationDeadline{60'000};

namespace startup_detail {
struct CoordinatorCore;
}

struct FlightDetail {
  std::optional<StartupFailureReason> reason;
  bool ok = false;
  std::optional<StartRequestOutcome> outcome;
};

// One run of ensureReady.
class StartupFlight {
 public:
  Completer<bool> result;
  Completer<FlightDetail> detail;
  std::shared_ptr<RestartTakeover> takeover;
  std::unique_ptr<Timer> observationTimer;
  bool mayStart = true;
  std::optional<bool> decision;

  // Cancels the observation timer, then completes what is not complete yet.
  void complete(bool ok, std::optional<StartupFailureReason> reason,
                std::optional<StartRequestOutcome> outcome);
};

// A restart of the core that took a running start-up over.
class RestartTakeover : public RestartTakeoverRecord {
 public:
  RestartTakeover(std::weak_ptr<startup_detail::CoordinatorCore> core,
                  std::weak_ptr<StartupFlight> flight, StartupAttemptLease lease,
                  std::function<void(const QString&)> retireAction);

  const StartupAttemptLease& lease() const { return lease_; }
  std::shared_ptr<StartupFlight> flight() const { return flight_.lock(); }
  bool isCurrent() const;
  // Retires the core handle once (no-op without one).
  void retire(const QString& note);
  const std::function<void(const QString&)>& retireAction() const { return retireAction_; }

  bool holdsStartupSlot() const override { return isCurrent(); }
  void setRetirementHook(std::function<void(const QString& reason)> hook) override;
  SharedTask<TakeoverTerminalOutcome> terminalOutcome() const override;

 private:
  std::weak_ptr<startup_detail::CoordinatorCore> core_;
  std::weak_ptr<StartupFlight> flight_;
  StartupAttemptLease lease_;
  std::function<void(const QString&)> retireAction_;
  bool retired_ = false;
};

class StartupCoordinator {
 public:
  using Runner = std::function<QCoro::Task<RunnerResult>()>;

  // What the coordinator uses of its neighbours; each has a default.
  struct Ports {
    // The core service's shutdown between attempts; default: the launcher's.
    std::function<QCoro::Task<bool>(bool isUser)> shutdownCore;
    // Forget the last direct launch failure, and read it; default: the
    // launcher's record.
    std::function<void()> clearLaunchFailure;
    std::function<std::optional<CoreLaunchFailure>()> lastLaunchFailure;
    // The start-up recovery's markStartupFailed; default: logs.
    std::function<void(StartupFailureReason reason)> markStartupFailed;
    // The recovery's facts; default false.
    std::function<bool()> recoveryRetryPending;
    std::function<bool()> recoveryExecuting;
  QV_PORTS(shutdownCore, clearLaunchFailure, lastLaunchFailure, markStartupFailed, recoveryRetryPending, recoveryExecuting)
  };

  using InstalledByComposition = void;

  // An empty port keeps its default.
  explicit StartupCoordinator(AppContext& context, Ports ports = {});
  ~StartupCoordinator();

  void bindRunner(Runner runner);
  bool hasRunner() const;

  // Ready: true at once; Failed: false at once; a run in progress is shared.
  SharedTask<bool> ensureReady();

  QBindable<CoordinatorState> bindableState();
  CoordinatorState state() const;
  int epoch() const;
  // Idle since a sign-out, expiry or rescue ended the start-up: nothing
  // brings it back but the next session.
  bool idleSinceAuthBoundary() const;
  int token() const;
  // Moves with every state change.
  quint64 stateVersion() const;
  StartupAttemptLease lease() const;
  bool hasFlight() const;
  std::shared_ptr<StartupFlight> flight() const;

  bool tryUpdateState(int epoch, CoordinatorState state, const QString& note);
  // Always false.
  bool markFailedAndReport(StartupFailureReason reason, std::optional<int> epoch = std::nullopt,
                           std::optional<CoreLaunchFailure> launchFailure = std::nullopt);

  void invalidate(const QString& operation, const QString& reason, bool transfer = false);
  void invalidateForTransportLost(const QString& reason);
  void invalidateForTerminalAttachFailure(const QString& source);
  void invalidateForAuthBoundary(const QString& reason);

  void markReadyByRecovery(int expectedEpoch);
  void adoptAppliedConfigFact(const StartupConfigFact& fact);
  void confirmStartIntent(std::optional<StartupAttemptLease> lease = std::nullopt);
  void withdrawStartIntent();

  // The flight's start decision, each only while the lease is current.
  bool decideStart(const StartupAttemptLease& lease, bool proposed);
  bool takeoverStartAllowed(const StartupAttemptLease& lease);
  void declineStart(const StartupAttemptLease& lease);

  // Restart takeover: (existing, takeover) or none.
  std::optional<std::pair<bool, std::shared_ptr<RestartTakeover>>> beginTakeover(
      std::optional<StartupAttemptLease> hint);
  void finishTakeover(const std::shared_ptr<RestartTakeover>& takeover, bool ok,
                      StartupFailureReason reason = StartupFailureReason::coreDisconnected,
                      std::optional<StartRequestOutcome> outcome = std::nullopt);
  // Fails with a time-out error when the flight ended on an IPC time-out.
  static QCoro::Task<StartRequestOutcome> takeoverOutcome(std::shared_ptr<RestartTakeover> takeover);

 private:
  std::shared_ptr<startup_detail::CoordinatorCore> core_;
};

// A successful apply after start-up overturns a start-up verdict that said
// the configuration was not applied; the coordinator hears of every one.
void followSuccessfulApplies(ApplyPipeline& pipeline, StartupCoordinator& coordinator);

// "POSIX restart did not reach its IPC terminal"
class TakeoverTimeoutError : public std::runtime_error {
 public:
  TakeoverTimeoutError();
};

}  // namespace quorvex
