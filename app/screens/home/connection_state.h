#pragma once
// The connection phase that the start button, its pill and the TUN tile
// show, derived from the controller's, the core's and the recovery's state,
// and the judgement of a tap on the start button. Both are pure.
//
//   ConnectionViewState view = deriveConnectionViewState(inputs);
//   if (decideStartTap(core, applying, init, intent, recovery) == StartTapDecision::toggle) ...
#include <QString>
#include <optional>

#include "foundation/json/enum_desc.h"
#include "models/enums/settings_enums.h"

namespace quorvex {

QV_ENUM(ConnectionPhase, disconnected, preparing, connecting, connected, connectedWithProxyDegraded,
        pausedByTrustedWifi, pausedClearFailed, disconnecting, failed, autoRecovering);
QV_ENUM(RecoveryPhase, idle, recovering, failed);
// The second and third members are the hard failures.
QV_ENUM(RecoveryFailureKind, coreDisconnected, retryFailed, startupIpcTimeout, helperSlotNotSafelyFree);
QV_ENUM(StartTapDecision, toggle, showRecoveryDialog, suppressed);

struct RecoveryStatus {
  RecoveryPhase phase = RecoveryPhase::idle;
  std::optional<RecoveryFailureKind> failureKind;
  bool operator==(const RecoveryStatus&) const = default;
};

bool isHardRecoveryFailure(RecoveryFailureKind kind);

struct ConnectionViewState {
  ConnectionPhase phase = ConnectionPhase::disconnected;
  QString label;
  bool connected = false;
  std::optional<RecoveryFailureKind> failureKind;
  bool operator==(const ConnectionViewState&) const = default;
};

struct ConnectionInputs {
  CoreStatus coreStatus = CoreStatus::disconnected;
  bool initialised = false;
  bool applying = false;
  bool startIntent = false;
  bool pending = false;
  bool proxyWriteFailed = false;
  RecoveryStatus recovery;
  std::optional<QString> trustedNetwork;
  bool tunOn = false;
};

// The pill's text of a phase.
QString connectionPhaseLabel(ConnectionPhase phase);
bool isBusyPhase(ConnectionPhase phase);
bool isConnectedLikePhase(ConnectionPhase phase);
bool isPausedPhase(ConnectionPhase phase);

ConnectionViewState deriveConnectionViewState(const ConnectionInputs& in);

StartTapDecision decideStartTap(CoreStatus coreStatus, bool applying, bool initialised, bool startIntent,
                                const RecoveryStatus& recovery);

}  // namespace quorvex
