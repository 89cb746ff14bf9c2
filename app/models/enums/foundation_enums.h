#pragma once
// Enumerations of the data models and of the stored data on the floors above.
// Those the toolkit answers with are declared in foundation/foundation_enums.h.
#include "foundation/foundation_enums.h"
#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(SqliteHeaderProbeStatus, ioError, notFound, notSqlite, ok, truncated);

QV_ENUM(MigrationRoute, freshDefaults, futureVersion, migratedRetry, v0Transform, v2Damaged,
        v2DamagedV0Retry, v2Fast);

}  // namespace quorvex
