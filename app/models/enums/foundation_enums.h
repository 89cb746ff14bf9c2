#pragma once
// Enumerations of the application foundation and of the data models.
#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(BoundedProcessOutcome, cleanupIncomplete, exitTimedOut, ioFailed, nonZero, ok, spawnFailed,
        spawnTimedOut);
QV_ENUM(ManagedDirVerdict, hostile, safe, unsafeButBenign);
QV_ENUM(SqliteHeaderProbeStatus, ioError, notFound, notSqlite, ok, truncated);
QV_ENUM(BoundedFileCollectionStopReason, completed, error, matchLimit, scanLimit, timeout);
QV_ENUM(StorageFailureKind, noSpace, notStorage, quota);

QV_ENUM(MigrationRoute, freshDefaults, futureVersion, migratedRetry, v0Transform, v2Damaged,
        v2DamagedV0Retry, v2Fast);

}  // namespace quorvex
