#pragma once
// Bringing the core back after it failed to start or crashed: one 5 s
// automatic retry per failure episode, one run at a time under a 60 s
// limit, and a small published state (idle, recovering, failed with a
// reason). Every restart goes through the restart port.
#include <qcoro/qcorotask.h>

#include <QProperty>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/clock.h"
#include "foundation/port_audit.h"
#include "models/enums/screen_enums.h"
#include "models/enums/startup_enums.h"
#include "diagnostics/startup_failure.h"

namespace quorvex {

class AppContext;

inline constexpr std::chrono::milliseconds kRecoveryRetryDelay{5'000};
inline constexpr std::chrono::milliseconds kRecoveryRunLimit{60'000};
// After a restart: how long the new core may take to open its listener.
inline constexpr std::chrono::milliseconds kRecoveryServingWait{10'000};

// "找不到核心程序": the core executable is not where it belongs.
// The analysis stands in as the advice that overrides the generic texts;
// its digest is the technical detail.
StartupFailureAnalysis coreMissingAdvice();

struct CoreRecoverySnapshot {
  CoreRecoveryUiState state = CoreRecoveryUiState::idle;
  std::optional<StartupFailureReason> reason;
  // "CoreRecoveryUiSnapshot(<state>[, reason=<reason>])"
  QString text() const;
  bool operator==(const CoreRecoverySnapshot&) const = default;
};

class CoreRecovery {
 public:
  struct Ports {
    // Restarts the core (start requested); the start outcome or none.
    std::function<QCoro::Task<std::optional<StartRequestOutcome>>()> restartCore;
    std::function<bool()> desired;
    std::function<bool()> attached;
    std::function<bool()> coreConnected;
    std::function<bool()> isStart;
    // The missing-core probe: the advice when the core executable is absent.
    std::function<std::optional<StartupFailureAnalysis>()> missingCoreProbe;
    // The proxy is off, or the core holds the mixed port: a restart that
    // ends without it has brought no traffic back.
    std::function<bool()> serving;
    QV_PORTS(restartCore, desired, attached, coreConnected, isStart, missingCoreProbe, serving)
  };

  explicit CoreRecovery(AppContext& context);
  ~CoreRecovery();

  void setPorts(Ports ports);

  void markStartupFailed(StartupFailureReason reason,
                         std::optional<StartupFailureAnalysis> advice = std::nullopt,
                         bool allowPostFailedRetry = true);
  void scheduleAutoRecovery();
  QCoro::Task<> executeRecovery(RecoveryTrigger trigger);
  // The exit hook: nothing new is scheduled or run.
  void setExiting();
  // The account boundary: the pending retry, counters, episode and advice
  // go; the state is idle again.
  void reset();

  CoreRecoverySnapshot snapshot() const;
  QBindable<CoreRecoverySnapshot> bindableSnapshot();
  bool retryPending() const;
  bool executing() const;
  int autoRetryAttempts() const;
  const std::optional<StartupFailureAnalysis>& advice() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
