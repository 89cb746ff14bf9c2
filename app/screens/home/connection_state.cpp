/*
 * Reduces the connection inputs to one phase with its label, and decides what a tap on the start
 * button does. Both decisions run through ordered checks in which the first match returns, so
 * moving a check changes the outcome. They share the readiness test and the notion of a hard
 * recovery failure. Nothing is kept between calls.
 */
#include "screens/home/connection_state.h"

#include "l10n/localized_message.h"

namespace quorvex {

// A failed recovery of another kind, or of no kind, counts as a failure only while the core is
// disconnected.
bool isHardRecoveryFailure(RecoveryFailureKind kind) {
  return kind == RecoveryFailureKind::retryFailed || kind == RecoveryFailureKind::startupIpcTimeout;
}

QString connectionPhaseLabel(ConnectionPhase phase) {
  switch (phase) {
    case ConnectionPhase::disconnected: return localizedMessage(QStringLiteral("Start"), QStringLiteral("homePhaseDisconnected"));
    case ConnectionPhase::preparing: return localizedMessage(QStringLiteral("Preparing…"), QStringLiteral("homePhasePreparing"));
    case ConnectionPhase::connecting: return localizedMessage(QStringLiteral("Connecting…"), QStringLiteral("homePhaseConnecting"));
    case ConnectionPhase::connected: return localizedMessage(QStringLiteral("Connected"), QStringLiteral("homePhaseConnected"));
    case ConnectionPhase::connectedWithProxyDegraded: return localizedMessage(QStringLiteral("Started (system settings restricted)"), QStringLiteral("homePhaseDegraded"));
    case ConnectionPhase::pausedByTrustedWifi: return localizedMessage(QStringLiteral("Trusted network: system proxy turn-off requested"), QStringLiteral("homePhaseTrustedPaused"));
    case ConnectionPhase::pausedClearFailed: return localizedMessage(QStringLiteral("Trusted network: system proxy state unconfirmed"), QStringLiteral("homePhaseTrustedClearFailed"));
    case ConnectionPhase::disconnecting: return localizedMessage(QStringLiteral("Stopping…"), QStringLiteral("homePhaseDisconnecting"));
    case ConnectionPhase::failed: return localizedMessage(QStringLiteral("Connection problem, click to see details"), QStringLiteral("homePhaseFailed"));
    case ConnectionPhase::autoRecovering: return localizedMessage(QStringLiteral("Trying to restore the connection…"), QStringLiteral("homePhaseRecovering"));
  }
  return {};
}

bool isBusyPhase(ConnectionPhase phase) {
  return phase == ConnectionPhase::preparing || phase == ConnectionPhase::connecting ||
         phase == ConnectionPhase::disconnecting || phase == ConnectionPhase::autoRecovering;
}

// The paused phases are left out, so the view state of a pause has connected == false although the
// core may be running.
bool isConnectedLikePhase(ConnectionPhase phase) {
  return phase == ConnectionPhase::connected || phase == ConnectionPhase::connectedWithProxyDegraded;
}

bool isPausedPhase(ConnectionPhase phase) {
  return phase == ConnectionPhase::pausedByTrustedWifi || phase == ConnectionPhase::pausedClearFailed;
}

namespace {

ConnectionViewState viewOf(ConnectionPhase phase, std::optional<RecoveryFailureKind> kind = std::nullopt) {
  return {phase, connectionPhaseLabel(phase), isConnectedLikePhase(phase), kind};
}

// A connected core overrides both flags: initialised=false counts as ready with the core
// connected, but not while it is connecting or disconnected.
bool notReady(bool initialised, bool applying, CoreStatus core) {
  return (!initialised || applying) && core != CoreStatus::connected;
}

}  // namespace

ConnectionViewState deriveConnectionViewState(const ConnectionInputs& in) {
  const RecoveryStatus& r = in.recovery;
  // A failure kind that is not hard, such as coreDisconnected, is passed over once the core is
  // back, and the checks below pick the phase.
  if (r.phase == RecoveryPhase::failed &&
      ((r.failureKind && isHardRecoveryFailure(*r.failureKind)) || in.coreStatus == CoreStatus::disconnected)) {
    return viewOf(ConnectionPhase::failed, r.failureKind);
  }
  if (r.phase == RecoveryPhase::recovering) return viewOf(ConnectionPhase::autoRecovering);
  if (notReady(in.initialised, in.applying, in.coreStatus)) return viewOf(ConnectionPhase::preparing);
  if (in.startIntent && (in.coreStatus == CoreStatus::connecting || in.pending)) {
    return viewOf(ConnectionPhase::connecting);
  }
  if (!in.startIntent && in.pending) return viewOf(ConnectionPhase::disconnecting);
  // A pending start has already returned as connecting, so here the core is down with nothing
  // under way. No recovery reported this failure, hence no failureKind.
  if (in.startIntent && in.coreStatus == CoreStatus::disconnected) return viewOf(ConnectionPhase::failed);
  if (!in.startIntent) return viewOf(ConnectionPhase::disconnected);
  // From here on a start is intended, nothing is pending and the core is neither connecting nor
  // disconnected. A failed proxy write does not count with TUN on: proxyWriteFailed=true with
  // tunOn=true can still end as connected.
  const bool degraded = in.proxyWriteFailed && !in.tunOn;
  // The combined case has to come before the two single ones, or either would hide it.
  // trustedNetwork is tested for presence, so a network with an empty name counts too.
  if (in.trustedNetwork && degraded) return viewOf(ConnectionPhase::pausedClearFailed);
  if (degraded) return viewOf(ConnectionPhase::connectedWithProxyDegraded);
  if (in.trustedNetwork) return viewOf(ConnectionPhase::pausedByTrustedWifi);
  return viewOf(ConnectionPhase::connected);
}

StartTapDecision decideStartTap(CoreStatus coreStatus, bool applying, bool initialised, bool startIntent,
                                const RecoveryStatus& recovery) {
  // Readiness comes first here, ahead of the recovery state, so a tap during setup is dropped even
  // when a recovery has failed.
  if (notReady(initialised, applying, coreStatus)) return StartTapDecision::suppressed;
  const bool failed = recovery.phase == RecoveryPhase::failed;
  // A hard failure opens the dialog even with the core connected.
  if (failed && recovery.failureKind && isHardRecoveryFailure(*recovery.failureKind)) {
    return StartTapDecision::showRecoveryDialog;
  }
  const bool disconnected = coreStatus == CoreStatus::disconnected;
  const bool recovering = recovery.phase == RecoveryPhase::recovering;
  // A tap during a recovery opens the dialog whatever the core does. A failure that is not hard
  // needs a disconnected core: with the core connected the same tap toggles.
  if ((failed && disconnected) || (startIntent && disconnected && !recovering) || recovering) {
    return StartTapDecision::showRecoveryDialog;
  }
  return StartTapDecision::toggle;
}

}  // namespace quorvex
