/*
 * Fills each port with a default at construction and lets setPorts replace them one by one.
 * Callers can therefore invoke a port without testing it for empty, before the controller is
 * plugged in as well as after.
 */
#include "startup/startup_control.h"

#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

void missing(const QString& what) {
  appLog(QStringLiteral("[startup] no application controller yet: ") + what);
}

}  // namespace

StartupControl::StartupControl(AppContext&) {
  ports_.updateStatus = [](StatusUpdateRequest request) -> QCoro::Task<StartRequestOutcome> {
    missing(QStringLiteral("updateStatus(%1, isInit=%2) not run")
                .arg(request.start ? "true" : "false", request.isInit ? "true" : "false"));
    // A stop is answered as done because nothing runs yet, while a start has to report that it did
    // not happen.
    co_return request.start ? StartRequestOutcome::notReady : StartRequestOutcome::stopRequested;
  };
  ports_.applyProfile = [](ApplyProfileRequest) -> QCoro::Task<ConfigApplyReceipt> {
    missing(QStringLiteral("applyProfile(force) not run; configuration not pushed"));
    ConfigApplyReceipt receipt;
    // With this outcome startGateVerdict cannot reach start, so the default never leads to a
    // tunnel without a configuration.
    receipt.outcome = ConfigApplyOutcome::notApplied;
    receipt.reason = QStringLiteral("no-apply-pipeline");
    co_return receipt;
  };
  ports_.observeMixedPort = [](int, bool) -> QCoro::Task<> { co_return; };
  ports_.startVpn = [](StartupAttemptLease) -> QCoro::Task<> {
    missing(QStringLiteral("native start not run"));
    co_return;
  };
  // Until the controller keeps the user's wish, the core counts as wanted:
  // nothing here can stop it on the user's behalf.
  ports_.desired = [] { return true; };
  ports_.setDesired = [](bool, const QString&) {};
  ports_.stopProxy = []() -> QCoro::Task<> { co_return; };
  ports_.isStart = [] { return false; };
  ports_.authGeneration = [] { return 0; };
  ports_.recordedStartMs = [] { return std::optional<qint64>(); };
  ports_.setInit = [](bool) {};
  ports_.showNotice = [](const QString& text) { appLog(QStringLiteral("[notice] ") + text); };
  ports_.startAppliesInFlight = [] { return 0; };
  ports_.settingsCorrected = [](const Config&) {};
}

// Accepts a partial set, and several calls add up: an empty function leaves the present port in
// place. Ports holding just isStart replace that one and leave controllerPlugged_ as it was.
void StartupControl::setPorts(Ports ports) {
  auto take = [](auto& mine, auto& given) {
    if (given) mine = std::move(given);
  };
  // Tested before the takes below, since moving from updateStatus leaves it in an unspecified
  // state.
  if (ports.updateStatus) controllerPlugged_ = true;
  take(ports_.updateStatus, ports.updateStatus);
  take(ports_.applyProfile, ports.applyProfile);
  take(ports_.observeMixedPort, ports.observeMixedPort);
  take(ports_.startVpn, ports.startVpn);
  take(ports_.desired, ports.desired);
  take(ports_.setDesired, ports.setDesired);
  take(ports_.stopProxy, ports.stopProxy);
  take(ports_.isStart, ports.isStart);
  take(ports_.authGeneration, ports.authGeneration);
  take(ports_.recordedStartMs, ports.recordedStartMs);
  take(ports_.setInit, ports.setInit);
  take(ports_.showNotice, ports.showNotice);
  take(ports_.startAppliesInFlight, ports.startAppliesInFlight);
  take(ports_.settingsCorrected, ports.settingsCorrected);
}

}  // namespace quorvex
