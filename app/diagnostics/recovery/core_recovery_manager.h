#pragma once
// Bringing the core back after it failed to start, crashed or stopped
// answering while the user still wants the connection on: one 5 s automatic
// retry per failure episode, one network-triggered retry, manual retries
// with a 3 s cool-down, one run at a time under a 60 s limit, and a small
// published state (idle, recovering, failed with a reason). Every restart
// and every stop goes through the ports; the end of each run and each reset
// is told to the outcome listeners.
//
//   context.install<CoreRecoveryManager>(std::make_unique<CoreRecoveryManager>(context, ports));
//   auto& recovery = context.require<CoreRecoveryManager>();
//   recovery.scheduleAutoRecovery();              // after a crash
//   co_await recovery.userManualRetry();          // the user's retry
#include <qcoro/qcorotask.h>

#include <QProperty>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "diagnostics/startup_failure.h"
#include "foundation/async/clock.h"
#include "foundation/port_audit.h"
#include "models/enums/screen_enums.h"
#include "models/enums/startup_enums.h"

namespace quorvex {

class AppContext;

inline constexpr std::chrono::milliseconds kRecoveryRetryDelay{5'000};
inline constexpr std::chrono::milliseconds kRecoveryRunLimit{60'000};
// After a restart: how long the new core may take to open its listener.
inline constexpr std::chrono::milliseconds kRecoveryServingWait{10'000};
inline constexpr std::chrono::milliseconds kManualRetryCooldown{3'000};
inline constexpr std::chrono::milliseconds kNetworkRetryThrottle{30'000};

// "找不到核心程序": the core executable is not where it belongs.
// The analysis stands in as the advice that overrides the generic texts;
// its digest is the technical detail.
StartupFailureAnalysis coreMissingAdvice();

struct CoreRecoveryUiSnapshot {
  CoreRecoveryUiState state = CoreRecoveryUiState::idle;
  std::optional<StartupFailureReason> reason;
  // "CoreRecoveryUiSnapshot(<state>[, reason=<reason>])"
  QString text() const;
  bool operator==(const CoreRecoveryUiSnapshot&) const = default;
};

// Who else is bringing the core up right now: a network retry yields to them.
struct RecoveryOwnersInFlight {
  bool coordinatorConnecting = false;
  bool restartStartupInFlight = false;
  bool restartCoreBodyInFlight = false;
  bool any() const { return coordinatorConnecting || restartStartupInFlight || restartCoreBodyInFlight; }
};

// What the recovery dialog shows of the recovery and asks of it: the
// state and its changes, the outcomes, the episode's streak, age and
// advice, the hard cap's shown mark, the user's retry and cancel.
class CoreRecoveryPrompt {
 public:
  virtual ~CoreRecoveryPrompt() = default;
  virtual CoreRecoveryUiSnapshot snapshot() const = 0;
  // Told on every snapshot change while the handle lives.
  virtual std::shared_ptr<void> watchSnapshot(std::function<void()> changed) = 0;
  virtual std::shared_ptr<void> listenOutcomes(std::function<void(RecoveryOutcome)> listener) = 0;
  virtual int manualFailureStreak() const = 0;
  virtual std::optional<qint64> episodeStartedAt() const = 0;
  virtual const std::optional<StartupFailureAnalysis>& advice() const = 0;
  virtual bool hardCapSurfaced() const = 0;
  virtual void markHardCapSurfaced() = 0;
  virtual QCoro::Task<> userManualRetry(bool bypassCooldown = false) = 0;
  virtual QCoro::Task<> cancelRecovery() = 0;
};

class CoreRecoveryManager : public CoreRecoveryPrompt {
 public:
  struct Ports {
    // Restarts the core (start requested); the start outcome or none.
    std::function<QCoro::Task<std::optional<StartRequestOutcome>>()> restartCore;
    // The user's wish (DesiredVpnState).
    std::function<bool()> desired;
    std::function<bool()> attached;
    std::function<bool()> coreConnected;
    std::function<bool()> isStart;
    // The missing-core probe: the advice when the core executable is absent.
    std::function<std::optional<StartupFailureAnalysis>()> missingCoreProbe;
    // The proxy is off, or the core holds the mixed port: a restart that
    // ends without it has brought no traffic back.
    std::function<bool()> serving;
    std::function<RecoveryOwnersInFlight()> ownersInFlight;
    // The wish set by a manual retry (on) and a cancel (off), and the
    // connection's stop.
    std::function<void(bool wanted, const QString& reason)> setDesired;
    std::function<QCoro::Task<>()> stopProxy;
    QV_PORTS(restartCore, desired, attached, coreConnected, isStart, missingCoreProbe, serving,
             ownersInFlight, setDesired, stopProxy)
  };

  using InstalledByComposition = void;

  CoreRecoveryManager(AppContext& context, Ports ports);
  ~CoreRecoveryManager() override;

  void markStartupFailed(StartupFailureReason reason,
                         std::optional<StartupFailureAnalysis> advice = std::nullopt,
                         bool allowPostFailedRetry = true);
  void scheduleAutoRecovery();
  QCoro::Task<> executeRecovery(RecoveryTrigger trigger);
  // The network came back: one retry per episode, 30 s apart, only while
  // failed and only when no other start or restart owns the core.
  QCoro::Task<> onNetworkRecovered();
  // The user's retry; `bypassCooldown` after a one-click fix.
  QCoro::Task<> userManualRetry(bool bypassCooldown = false) override;
  // The user's cancel; during a run it is deferred to the run's end.
  QCoro::Task<> cancelRecovery() override;

  // The listeners: the core's status and the runtime (isStartProvider).
  // Each remembers the previous value; the first call only records it,
  // except that a connected core at once is a connect.
  void coreStatusChanged(bool connected);
  void runtimeChanged(bool started);

  // The outcome channel: the end of every run and every reset, told to each
  // listener until its handle goes.
  std::shared_ptr<void> listenOutcomes(std::function<void(RecoveryOutcome)> listener) override;
  // The dashboard asks to be told of the next success; any other outcome
  // drops the ask.
  std::shared_ptr<void> listenAnnouncedSuccess(std::function<void()> listener);
  void requestSuccessAnnouncement();
  bool successAnnouncementRequested() const;

  // The exit hook: nothing new is scheduled or run.
  void setExiting();
  // The account boundary: the pending retry, counters, times, episode and
  // advice go; the state is idle again (`silentReset`).
  void reset();

  CoreRecoveryUiSnapshot snapshot() const override;
  QBindable<CoreRecoveryUiSnapshot> bindableSnapshot();
  std::shared_ptr<void> watchSnapshot(std::function<void()> changed) override;
  bool retryPending() const;
  bool executing() const;
  int autoRetryAttempts() const;
  int manualFailureStreak() const override;
  std::optional<qint64> episodeStartedAt() const override;
  const std::optional<StartupFailureAnalysis>& advice() const override;
  // The hard cap was shown in this episode (cleared with the episode).
  bool hardCapSurfaced() const override;
  void markHardCapSurfaced() override;

  struct State;

 private:
  void onCoreConnected();
  void onRuntimeStoppedWithoutWish();
  QCoro::Task<> finishCanceled(QString why);
  // Stops the proxy when it is up; false when the manager went meanwhile.
  static QCoro::Task<bool> stopProxyIfUp(std::weak_ptr<State> weak, QString where);
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
