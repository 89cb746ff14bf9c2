#pragma once
// A start decided in one place: may it begin (account, session, a failed
// attach), is the core up for it, and after the configuration apply, may
// the tunnel really be built? The application controller below applies and
// starts. Every refusal becomes one StartRequestOutcome that the start
// controls show as a short message.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "startup/startup_coordinator.h"
#include "startup/startup_records.h"
#include "state/app_controller.h"

namespace quorvex {

class AppContext;
class AuthService;
class StartupControl;

// The signed-in session as the start checks see it.
SessionCheck sessionCheckOf(const AuthService& auth);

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

  // A start, the user's or start-up's own (options.isInit: the gate's init
  // leg judges the receipt and starts the native leg in the background).
  QCoro::Task<StartRequestOutcome> start(std::shared_ptr<AppController> controller,
                                         StatusOptions options);
  // The checks a start must pass before its apply and again after it:
  // none when it may start.
  std::optional<StartRequestOutcome> preconditions() const;

  // Verdict with its log lines; none: go on and build.
  std::optional<StartRequestOutcome> verdict(const ConfigApplyReceipt& receipt, const QString& tag);
  StartRequestOutcome superseded(const StartupAttemptLease& lease, const QString& stage);
  StartRequestOutcome initLeg(const ConfigApplyReceipt& receipt, const StartupAttemptLease& lease,
                              std::function<void(const ConfigApplyReceipt&)> receiptCallback = {});
  bool isStartPending() const;

  // None when the core is up; else the core restarted by a takeover with a
  // start asked for, and that restart's outcome.
  QCoro::Task<std::optional<StartRequestOutcome>> ensureCoreForStart(bool coreReady);

 private:
  // The core link has a session to start on.
  bool coreReady() const;

  AppContext* context_;
  StartupControl* control_;
};


// A start through the gate, or a stop (no gate needed), logged; nothing
// once the controller is gone.
QCoro::Task<> runStart(StartGate* gate, std::weak_ptr<AppController> weak, bool start);
// A start through the gate or a stop; "not ready" for a start, "stop
// requested" for a stop once the controller is gone.
QCoro::Task<StartRequestOutcome> updateStatusOf(StartGate* gate, std::weak_ptr<AppController> weak, bool start);
QCoro::Task<StartRequestOutcome> stopOf(std::weak_ptr<AppController> weak);
QCoro::Task<> stopQuietly(std::weak_ptr<AppController> weak);

}  // namespace quorvex
