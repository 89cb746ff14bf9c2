#pragma once
// Converting settings of the oldest layout (before "appSettingProps") into
// the current shape, with their scripts, rules and profiles as records
// under new ids.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>

#include "models/migration_data.h"

namespace quorvex {

// The settings object alone: "accessControl" (its switch from
// "isAccessControl") moves under "vpnProps" as "accessControlProps"; "dav",
// "appSetting" (with "recoveryStrategy" as "restoreStrategy") and
// "proxiesStyle" take their current names.
Json renameOldestLayoutKeys(Json map);

// The records carried by the old object, under ids from `newId`:
//   "scripts" (or "scriptProps"."scripts"): {"id", "label", "content"}; the
//     content goes to "<new id>.js" in `supportDir`/scripts;
//   "rules": rule objects; "profiles": profile objects, each profile file
//     "<old id>.yaml" in `supportDir`/profiles copied to "<new id>.yaml";
//   a profile's "overwrite": {"type", "standardOverwrite": {"addedRules",
//     "disabledRuleIds"}, "scriptOverwrite": {"scriptId"}} becomes rule
//     links of scene added and disabled, and its script id and type;
//   "currentProfileId" follows its profile to the new id.
// Blocking (file writes); throws when a record does not read.
MigrationData convertOldestLayoutIn(Json map, const QString& supportDir,
                                    const std::function<qint64()>& newId, const QDateTime& now);

// The same over the client's support folder and id generator.
QCoro::Task<MigrationData> convertOldestLayout(Json map);

}  // namespace quorvex
