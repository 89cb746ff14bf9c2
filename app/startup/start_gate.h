#pragma once
// After a configuration apply: may the tunnel really be built? Every
// refusal becomes one StartRequestOutcome that the start controls show as a
// short message.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>

#include "startup/startup_coordinator.h"
#include "startup/startup_records.h"

namespace quorvex {

class AppContext;
class StartupControl;

struct StartGateInputs {
  std::optional<qint64> profileNow;
  int authGenNow = 0;
  bool desired = false;
};

VpnStartDecision startGateVerdict(const ConfigApplyReceipt& receipt, const StartGateInputs& now);
// None for start (go on and build).
std::optional<StartRequestOutcome> outcomeForVerdict(VpnStartDecision verdict);
// The short message of an outcome; none for outcomes that show nothing.
std::optional<QString> startOutcomeMessage(StartRequestOutcome outcome);

class StartGate {
 public:
  explicit StartGate(AppContext& context);

  // Verdict with its log lines; none: go on and build.
  std::optional<StartRequestOutcome> verdict(const ConfigApplyReceipt& receipt, const QString& tag);
  StartRequestOutcome superseded(const StartupAttemptLease& lease, const QString& stage);
  StartRequestOutcome initLeg(const ConfigApplyReceipt& receipt, const StartupAttemptLease& lease,
                              std::function<void(const ConfigApplyReceipt&)> receiptCallback = {});
  bool isStartPending() const;

  // The restart of a core that is not up, for a start that is not the first.
  using CoreRestart = std::function<QCoro::Task<std::optional<StartRequestOutcome>>()>;
  void setCoreRestart(CoreRestart restart) { coreRestart_ = std::move(restart); }
  QCoro::Task<std::optional<StartRequestOutcome>> ensureCoreForStart(bool coreReady);

 private:
  AppContext* context_;
  StartupControl* control_;
  CoreRestart coreRestart_;
};

}  // namespace quorvex
