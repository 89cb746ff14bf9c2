#pragma once
// The short diagnosis the recovery screen asks for after repeated failed
// retries: two probes, each within 500 ms (another program's desktop proxy,
// and whether something answers on the mixed port), and the primary problem
// the one-click fix can solve. One pass at a time, cached until invalidated.
//
//   RecoveryDiagnosis found = co_await service.diagnose();
//   if (found.primary == RecoveryProblem::systemProxyResidual) ... offer "一键撤销代理占用"
//   RecoveryFixOutcome fixed = co_await fixProxyConflict(clean);
#include <qcoro/qcorotask.h>

#include <QList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/shared_task.h"
#include "foundation/json/enum_desc.h"
#include "foundation/port_audit.h"
#include "models/enums/startup_enums.h"
#include "models/enums/screen_enums.h"
#include "models/enums/tun_proxy_enums.h"

namespace quorvex {

class AppContext;

QV_ENUM(RecoveryProblem, systemProxyResidual, systemProxyCoexisting, port7890Occupied);

inline constexpr std::chrono::milliseconds kRecoveryProbeLimit{500};
inline constexpr std::chrono::milliseconds kMixedPortConnectLimit{100};

struct RecoveryDiagnosis {
  QList<RecoveryProblem> problems;
  std::optional<RecoveryProblem> primary;
};

class RecoveryDiagnosisService {
 public:
  using InstalledByComposition = void;

  struct Ports {
    // The desktop proxy's conflict state, probed afresh.
    std::function<QCoro::Task<ConflictState>()> conflictState;
    // The core overrides' mixed port; 0 or below means 7890.
    std::function<int()> mixedPort;
    // The recovery's failure reason, for the log.
    std::function<std::optional<StartupFailureReason>()> failureReason;
    QV_PORTS(conflictState, mixedPort, failureReason)
  };

  RecoveryDiagnosisService(AppContext& context, Ports ports);
  ~RecoveryDiagnosisService();

  QCoro::Task<RecoveryDiagnosis> diagnose();
  void invalidate();
  bool cached() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The recovery dialog's "diagnose": the first problem found, none when
// nothing is found or no diagnosis is installed.
QCoro::Task<std::optional<RecoveryProblem>> diagnosePrimaryProblem(AppContext* context);

// The proxy-conflict clean-up's result as the recovery screen reads it.
QCoro::Task<RecoveryFixOutcome> fixProxyConflict(std::function<QCoro::Task<ResidualCleanOutcome>()> clean);

}  // namespace quorvex
