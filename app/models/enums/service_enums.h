#pragma once
// Enumerations of the service API client, accounts and sign-in, lines and
// region failover, shop and payments, and app updates.
#include <QString>

#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(RefreshOutcome, rejected, renewed, superseded, transient);
QV_ENUM(ApiPoolScanTerminal, aborted, gatewayExhausted, transportExhausted, winner);
QV_ENUM(ApiPoolRecoveryMode, none, sharedSingleFlight);
QV_ENUM(EntryIpRefreshDecision, defer, run);
QV_ENUM(OpenUrlResult, copiedLink, failed, opened);
QV_ENUM(PinActionKind, bind, claim, issueReset, none, settle, wipeBeforeLoad, wipeVerified,
        writeTaint);

QV_ENUM(AuthState, authenticated, unauthenticated, unknown);
QV_ENUM(AuthInitResult, authenticated, networkError, noTokens, rejected, superseded);
QV_ENUM(LoginFirstRetryAction, closeApp, loginRetry);
QV_ENUM(ManualTransportRetryDisposition, accepted, alreadyInFlight, deferredToRecovery, failed,
        notTransportTerminal);
QV_ENUM(AccountDisplayIssue, expired, none, suspended, trafficDepleted);
QV_ENUM(AccountImprovementKind, extended, extendedStillBlocked, recovered, upgraded);
QV_ENUM(AccountRefreshSource, appResume, manualButton, purchaseSuccess, shopVisible);
QV_ENUM(AccountBlockDialogEntry, accountCard, dialog, placeholder);
QV_ENUM(StatusTone, error, info, ok, warning);

QV_ENUM(FailoverPhase, failedOver, healthy, verifying);
QV_ENUM(CurrentProxyLatencyStatus, checking, fresh, stale, unknown, unstable, unsupported);
QV_ENUM(BatchRequestSource, auto_, manual);
QV_ENUM(BatchRequestResult, alreadyRunning, failed, skippedFresh, started);
QV_ENUM(DelaySource, manual, passive);
QV_ENUM(SelectOutcome, assumedSwitched, cancelled, noConnection, notSent, rejected, superseded,
        switched);
QV_ENUM(AutomaticSelectOutcome, cancelled, confirmed, rejected, superseded, unknown);
QV_ENUM(SelectReplyKind, accepted, rejected, stale, superseded, unknown);
QV_ENUM(AccountUnavailableReason, disabled, expired, suspended, trafficExhausted);

// Read from the service's `transition_type`; see seatTransitionFromService.
QV_ENUM(SeatTransition, newPurchase, renew, upsizeOverride, downsizeBlocked, unknown);
QV_ENUM_TEXTS(SeatTransition, "new", "renew", "upsize_override", "downsize_blocked", "");
QV_ENUM(PaymentConfirmStatus, checking, entitlementUpdatedStillBlocked, failed, idle, notChanged,
        paused, updated);
QV_ENUM(PaymentConfirmSurface, inApp, none, web);
QV_ENUM(PendingSaveOutcome, existingPending, ioError, ok, storageCorrupt);
QV_ENUM(MarkerLookupState, absent, corrupt, found);
QV_ENUM(PendingIntentProbeStatus, failed, noPending, pending);
QV_ENUM(UpgradeInfoStatus, notStarted, inFlight, succeeded, failed);
QV_ENUM(BlockedRefreshOutcome, entitlementUpdatedStillBlocked, failed, stale, throttled, unchanged,
        updated);
QV_ENUM(SeatPaymentLane, balance, direct, none, split);
QV_ENUM(SeatQuotePhase, error, idle, quoted, quoting);
QV_ENUM(PlanCardActions, all, none, upgradeOnly);
QV_ENUM(InterceptResult, cancel, proceed, switchPlan);
QV_ENUM(BatteryExemptStatus, checking, exempt, notExempt, unknown);

// The update dialog relies on this order.
QV_ENUM(UpdateDownloadState, idle, downloading, paused, verifying, ready, failed);
QV_ENUM(UpdateDialogResult, dismissed, recheck);
QV_ENUM(DispatchOutcome, failed, shown, suppressedDedup, suppressedDemote, suppressedHidden,
        suppressedSilent, suppressedSkipped);
QV_ENUM(PostUpdateNoticeMode, incomplete, success);
QV_ENUM(HintJitterState, idle, scheduled, dispatching);
QV_ENUM(RevocationDiskState, corrupt, loaded, loading, notLoaded, unavailable);
QV_ENUM(ArtifactDeleteOutcome, absent, deleted, failed, newerOwner, protectedLegacy);
QV_ENUM(RecoveryUrlSource, arch, download, fallbackPage, none, portable);
QV_ENUM(InstallationType, unknown);

// The service's texts "new", "renew", "upsize_override" and "downsize_blocked";
// every other text, the empty one included, is unknown.
SeatTransition seatTransitionFromService(const QString& text);

}  // namespace quorvex
