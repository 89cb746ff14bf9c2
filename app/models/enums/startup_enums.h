#pragma once
// Enumerations of start-up and lifecycle.
#include "foundation/json/enum_desc.h"

namespace quorvex {

// The application's place in front of the user; what is not resumed counts
// as the background.
QV_ENUM(AppLifecycleState, detached, hidden, paused, resumed);
QV_ENUM(StartupStage, attach, bindingInit, configMigration, openDatabase, packageInfo, runApp,
        unknown, windowInit);
QV_ENUM(StartupErrorCategory, databaseSchemaMismatch, diskFull, fileCorruption, fileLocked,
        legacyDataIncompatible, missingDependency, pathNotFound, permissionDenied,
        sqliteRuntimeUnavailable, unknown);
QV_ENUM(StartupFailureReason, coreDisconnected, helperSlotNotSafelyFree, retryFailed,
        startupIpcTimeout);
QV_ENUM(StartupFailureWriteOutcome, failed, timedOut, written);
QV_ENUM(StartupShowStrategy, emergency, legacy, none);
QV_ENUM(StartupConfigDisposition, applied, indeterminate, notPushed, skipped);
QV_ENUM(ConfigDebtDecision, run, settled, wait);
QV_ENUM(SingleInstanceLockResult, acquired, contended, error);
QV_ENUM(SingleInstanceGateDecision, exitDuplicate, proceed, proceedWithWarning);
QV_ENUM(StartRequestOutcome, accepted, blockedAccount, blockedConfigNotApplied,
        blockedNoProfileIdentity, blockedNoSession, notReady, startSkippedConfigApplied,
        stopRequested, stopUnconfirmed);
QV_ENUM(VpnStartDecision, authChanged, indeterminate, noIntent, noProfile, notApplied,
        profileChanged, start);
QV_ENUM(RelocateOutcome, failed, hazard, installedNeedsLaunch, needsUpdate);
QV_ENUM(InstallGatePhase, failed, idle, moving);
QV_ENUM(AutoLaunchKeyMigrationResult, noOp, removeFailed, removedOursPointingAtUs);
QV_ENUM(AutoLaunchValuePathMigrationResult, noOp, rewriteFailed);
QV_ENUM(AvGuidanceTier, high, low, medium, none);
QV_ENUM(WindowsLaunchBlockKind, avQuarantined, policyBlocked);
QV_ENUM(WindowsDpiTopology, trustworthy, untrustworthy);
QV_ENUM(WindowPlacementKind, at, center);

}  // namespace quorvex
