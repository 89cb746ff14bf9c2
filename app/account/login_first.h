#pragma once
// The first configuration after a sign-in (or a start with a stored session
// but no usable configuration): one attempt at a time, waiting for the core
// start-up first, with an 8 s soft time-out ("preparing") and a 90 s hard
// cap ("hardCapWaiting") after which the attempt goes on in the background.
//
//   LoginFirstOrchestrator orchestrator(ports);
//   orchestrator.onStateChanged([&](const LoginFirstState& s) { gate.show(s); });
//   orchestrator.start();
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "api/api_envelope.h"
#include "foundation/port_audit.h"
#include "models/enums/core_enums.h"
#include "models/enums/service_enums.h"

namespace quorvex {

// The subscription fetch's result; `error` is none on success.
struct ConfigFetchOutcome {
  std::optional<QString> error;
  int code = 0;
  QString detail;
  bool hasDetails = false;
  ApplyObservation applyState = ApplyObservation::notObserved;
  // The core was not ready in time: the gate offers a relaunch.
  bool slowStart = false;
  bool ok() const { return !error.has_value(); }
  bool operator==(const ConfigFetchOutcome&) const = default;
};

// The core start-up coordinator as this flow needs to see it.
enum class CoreStartupPhase { idle, inProgress, ready, failed };

enum class LoginFirstPhase { idle, starting, preparing, hardCapWaiting, finished };

struct LoginFirstState {
  LoginFirstPhase phase = LoginFirstPhase::idle;
  int attempt = 0;
  std::optional<ConfigFetchOutcome> outcome;  // with finished
  bool operator==(const LoginFirstState&) const = default;
};

// The core was not ready in time; the gate offers a relaunch for it.
ConfigFetchOutcome slowStartOutcome();
ConfigFetchOutcome localFetchFailure(const QString& message);

struct LoginFirstPorts {
  std::function<CoreStartupPhase()> coordinatorPhase;
  // Restarts or joins the start-up; true when the core ended ready.
  std::function<QCoro::Task<bool>(QString reason)> restartStartup;
  std::function<QCoro::Task<ConfigFetchOutcome>()> fetchSubscription;
  // Diagnostics only.
  std::function<QString()> coreStatusText;
  std::function<QString()> profileOwnerSnapshot;
  std::function<bool()> isApplyingProfile;
  // The gate's actions for the start-up failure view's primary button.
  std::function<void()> closeOnlyExit;
  std::function<void()> loginRetry;
  QV_PORTS(coordinatorPhase, restartStartup, fetchSubscription, coreStatusText,
           profileOwnerSnapshot, isApplyingProfile, closeOnlyExit, loginRetry)
};

class LoginFirstOrchestrator {
 public:
  explicit LoginFirstOrchestrator(LoginFirstPorts ports);
  ~LoginFirstOrchestrator();
  LoginFirstOrchestrator(const LoginFirstOrchestrator&) = delete;
  LoginFirstOrchestrator& operator=(const LoginFirstOrchestrator&) = delete;

  void start();
  void reset();
  // The gate's "重新尝试": a new attempt when the core is ready, else the
  // start-up failure for good.
  void manualRetry();

  const LoginFirstState& state() const;
  void onStateChanged(std::function<void(const LoginFirstState&)> listener);

  static LoginFirstRetryAction actionForCoordinatorState(CoreStartupPhase phase);
  // Ignores a press drawn for a state that has changed since.
  void onStartupFailurePrimaryPressed(LoginFirstRetryAction drawn);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quorvex
