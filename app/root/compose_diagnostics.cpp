#include "root/compose_diagnostics.h"

#include <QPropertyNotifier>

#include "core/core_status.h"
#include "diagnostics/recovery/core_recovery_manager.h"
#include "foundation/app_context.h"
#include "foundation/port_audit.h"
#include "root/client_root_parts.h"
#include "screens/home/home_sources.h"
#include "state/app_controller.h"
#include "state/derived_state.h"

namespace quorvex {

using namespace client_root_parts;

struct DiagnosticsComposition::Parts {
  QPropertyNotifier snapshot;
  std::optional<QPropertyNotifier> coreStatus;
  ListenHandle runtime;
  std::shared_ptr<void> announced;
};

DiagnosticsComposition::DiagnosticsComposition() : parts(std::make_unique<Parts>()) {}

DiagnosticsComposition::~DiagnosticsComposition() = default;

namespace {

RecoveryStatus recoveryStatusOf(const CoreRecoveryUiSnapshot& snapshot) {
  RecoveryStatus status;
  switch (snapshot.state) {
    case CoreRecoveryUiState::idle: status.phase = RecoveryPhase::idle; break;
    case CoreRecoveryUiState::recovering: status.phase = RecoveryPhase::recovering; break;
    case CoreRecoveryUiState::failed: status.phase = RecoveryPhase::failed; break;
  }
  if (snapshot.reason) {
    switch (*snapshot.reason) {
      case StartupFailureReason::coreDisconnected: status.failureKind = RecoveryFailureKind::coreDisconnected; break;
      case StartupFailureReason::retryFailed: status.failureKind = RecoveryFailureKind::retryFailed; break;
      case StartupFailureReason::startupIpcTimeout: status.failureKind = RecoveryFailureKind::startupIpcTimeout; break;
      case StartupFailureReason::helperSlotNotSafelyFree:
        status.failureKind = RecoveryFailureKind::helperSlotNotSafelyFree;
        break;
    }
  }
  return status;
}

QCoro::Task<> stopThroughController(std::weak_ptr<AppController> weak) {
  auto stopping = updateStatusOf(std::move(weak), false);
  co_await std::move(stopping);
}

}  // namespace

void joinDiagnosticsHome(AppContext& context, HomePorts& ports) {
  CoreRecoveryManager* recovery = &context.service<CoreRecoveryManager>();
  ports.requestRecoveryAnnouncement = [recovery] { recovery->requestSuccessAnnouncement(); };
}

std::unique_ptr<DiagnosticsComposition> composeDiagnostics(AppContext& context,
                                                           const std::shared_ptr<AppController>& controller,
                                                           HomeSources& sources) {
  auto composition = std::make_unique<DiagnosticsComposition>();
  DiagnosticsComposition::Parts& parts = *composition->parts;
  CoreRecoveryManager* recovery = &context.service<CoreRecoveryManager>();
  std::weak_ptr<AppController> weak = controller;

  CoreRecoveryManager::ControllerPorts ports;
  ports.setDesired = [weak](bool wanted, const QString& reason) {
    if (auto standing = weak.lock()) standing->desiredState().set(wanted, reason);
  };
  ports.stopProxy = [weak] { return stopThroughController(weak); };
  context.service<PortAudit>().check(QStringLiteral("CoreRecoveryManager::ControllerPorts"), ports);
  recovery->setControllerPorts(std::move(ports));

  // The dashboard's start button and TUN tile read the recovery from here.
  HomeSources* home = &sources;
  auto follow = [recovery, home] { home->setRecovery(recoveryStatusOf(recovery->snapshot())); };
  follow();
  parts.snapshot = recovery->bindableSnapshot().addNotifier(follow);
  parts.announced = recovery->listenAnnouncedSuccess([home] { home->announceRecovered(); });

  // A core that connects again heals a failure by itself; a runtime that
  // stops without the wish drops a pending retry.
  QProperty<CoreStatus>& status = context.service<CoreStatusProvider>().status;
  auto coreStatus = [recovery, &status] { recovery->coreStatusChanged(status.value() == CoreStatus::connected); };
  coreStatus();
  parts.coreStatus = status.addNotifier(coreStatus);
  recovery->runtimeChanged(controller->derived().isStartProvider.value());
  parts.runtime = controller->derived().isStartProvider.listen(
      [recovery](const bool&, const bool& started) { recovery->runtimeChanged(started); });
  return composition;
}

std::function<QCoro::Task<>()> manualCoreRestart(AppContext& context) {
  CoreRecoveryManager* recovery = &context.service<CoreRecoveryManager>();
  return [recovery] { return recovery->userManualRetry(); };
}

}  // namespace quorvex
