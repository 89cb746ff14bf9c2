#pragma once
// Enumerations of the catalogue that the toolkit itself answers with.
#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(BoundedProcessOutcome, cleanupIncomplete, exitTimedOut, ioFailed, nonZero, ok, spawnFailed,
        spawnTimedOut);
QV_ENUM(ManagedDirVerdict, hostile, safe, unsafeButBenign);
QV_ENUM(BoundedFileCollectionStopReason, completed, error, matchLimit, scanLimit, timeout);
QV_ENUM(StorageFailureKind, noSpace, notStorage, quota);
QV_ENUM(LocalStorageSite, fixedConfig, handoffCarrier, prepareRead);

}  // namespace quorvex
