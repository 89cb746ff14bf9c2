#pragma once
// Enumerations of the network environment, diagnostics, customer service,
// desktop shell, shared interface and the screens.
#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(TrustedWifiSamplerStatus, ok, ssidUnavailable);

QV_ENUM(DiagnosticStatus, failed, passed, skipped, warning);
QV_ENUM(DiagnosticSummaryTone, healthy, problems, skippedOnly);
QV_ENUM(DiagnosisCause, port7890Occupied, systemProxyCoexisting, systemProxyResidual);
QV_ENUM(PortProbeKind, free, occupied, probeFailed);
QV_ENUM(CoreRecoveryDialogResult, helpRequested);
QV_ENUM(BlockerSeverity, critical, info, warning);
QV_ENUM(TrafficRouteClass, direct, proxy, reject, unknown);
QV_ENUM(ApiConnectivityOutcome, bothFailed, coreDegraded, directRestricted, passed,
        passedSuspendedDirectOnly);
QV_ENUM(CoreFingerprintVerdict, firstRun, missing, mutatedAfterUpgrade, mutatedSuspicious,
        unchanged);
QV_ENUM(CorePresenceObservation, allMissing, brandedMissingLegacyPresent, ok);
QV_ENUM(MacosCorePermissionVerdict, authorized, definitelyNotRoot, uncertain);
QV_ENUM(HelperPingVerdict, blocked, foreign, suspect, unknown);
QV_ENUM(SmartAppControlState, enforced, unknown);
QV_ENUM(CoreRecoveryUiState, failed, idle, recovering);
QV_ENUM(RecoveryTrigger, crashAuto, networkRecovered, startupAuto, userManual);
QV_ENUM(RecoveryOutcome, silentReset, success, userCanceled);
QV_ENUM(RecoveryFixOutcome, applied, failed, notNeeded);
QV_ENUM(LineHealthCheckStatus, localConflict, networkUnstable, normal, suggestSwitch, unavailable);
QV_ENUM(LocalRescueHelpReason, localConfigUnknown, localDataWriteFailure, startupCoreFailure,
        transportLoopbackBlocked);
QV_ENUM(LocalRescueHelpOutcome, shown, withdrawn);

QV_ENUM(SupportPanelLoadState, error, loading, ready);
QV_ENUM(SupportLifeMode, closed, normal, wiping, settling, tainted);
QV_ENUM(WarmRestoreOutcome, failed, platformIneligible);
QV_ENUM(PinStart, abandon, normal, wipe);
QV_ENUM(LifeEnd, ended, endedAndLeftToLogin, kept);
QV_ENUM(OemId, huaweiHarmony, honorMagicOS, oppoColorOS, realmeUI, samsungOneUI, unknown,
        vivoOriginOS, xiaomiHyperOS);
QV_ENUM(KeepAliveDataConfidence, communityExtrapolated, genericFallback);
QV_ENUM(FaqAudience, all, android, desktop, windows);

QV_ENUM(WindowHostPlatform, linux, windows);
QV_ENUM(WindowingBackend, unknown, wayland, x11);
QV_ENUM(WindowRestoreOutcome, appliedSavedPosition, centeredOnPrimary, keptCurrentByPolicy,
        keptCurrentCenterSetFailed, keptCurrentPrimaryMetricsInvalid, keptCurrentPrimaryUnavailable,
        skippedBackend);
QV_ENUM(WindowPositionCaptureKind, persist, retain);
QV_ENUM(WindowPositionFlushOutcome, failed, persisted, timedOut);
QV_ENUM(WindowPositionFallbackSaveOutcome, deadlineBeforeSave, disabledForClear, persisted,
        saveAttemptedFailed);
QV_ENUM(TrayMenuPhase, loggedOut, normal, notReady, restricted);
QV_ENUM(TrayActionOutcome, done, failed, fellBack, noop);

QV_ENUM(BackDispatchOutcome, abandoned, completed);

QV_ENUM(ConnectionVisualState, autoRecovering, connected, connectedAwaitingProxyPort,
        connectedWithProxyDegraded, connecting, disconnected, disconnecting, failed,
        pausedByTrustedWifi, pausedClearFailed, preparing);
QV_ENUM(TunToggleState, off, on, pendingConnection, pendingCore);
QV_ENUM(HeroTapAction, showRecoveryDialog, suppressed, toggle);
QV_ENUM(ApplyPresenter, authGate, startButton);
QV_ENUM(CorePresence, indeterminate, legacy, missing, present);
QV_ENUM(StatusCardTrigger, attach, backFromWeb, cardExpired, cooldownEnded, foreground,
        manualRefresh, purchaseSynced, spacingElapsed, tokenRenewed, userChanged);

QV_ENUM(TrafficSampleRange, day, month, week);
QV_ENUM(TrafficHydrateState, ok, pending, stoppedTransient);
QV_ENUM(TrafficDecodeStatus, corrupt, error, ok);
QV_ENUM(RawFileReadStatus, corrupt, notFound, ok, transient);
QV_ENUM(RejectIntent, blockApp, blockWebsite, bulkBlocklist);

QV_ENUM(AdvancedRow, access, addedRules, application, basicConfig, dns, hotkey, locale, loopback,
        network, proxyChain, scripts, tools, uwpCompat);

}  // namespace quorvex
