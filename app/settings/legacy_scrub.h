#pragma once
// The one-time scrub of the upstream client's data folder
// ("com.tandrel.core" under the user's data directory): its known files are
// deleted once, nothing else in it, and the preference
// "legacy_migration_purge_done_v2" records that the scrub reached an end.
// Uncertain facts (a failed probe, the upstream client running) skip the
// scrub without the marker, so the next start tries again.
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "foundation/json/enum_desc.h"

namespace quorvex {

class FileOps;

QV_MODULE_ENUM(LegacyDirState, error, exists, notExists);
QV_MODULE_ENUM(PathComparison, distinct, equalToCurrent, error);

inline const QString kLegacyPurgeMarker = QStringLiteral("legacy_migration_purge_done_v2");
inline const QString kLegacyFolderName = QStringLiteral("com.tandrel.core");
inline const QString kUpstreamProcessName = QStringLiteral("Tandrel");

// $XDG_DATA_HOME (when set and not empty), else $HOME/.local/share, joined
// with "com.tandrel.core"; none when that directory text is empty.
std::optional<QString> legacyDataFolder();

// The ten items in the order they are deleted.
QStringList legacyItemNames();

// Whether the path is a folder (links followed).
LegacyDirState probeLegacyFolder(const QString& path);
// Equal, or one inside the other, after resolving links.
PathComparison compareLegacyWithCurrent(const QString& legacy, const QString& current);
// Whether a process other than this one has `name` in its command line,
// read from `procRoot` ("/proc"); a failed read counts as not running.
bool isUpstreamClientRunning(const QString& procRoot = QStringLiteral("/proc"),
                             const QString& name = kUpstreamProcessName);
// A link is removed itself, a folder with its contents; true once it is gone.
bool deleteLegacyItem(const QString& path, FileOps& ops);
// The number of items that could not be deleted.
int deleteLegacyItems(const QString& legacyFolder, FileOps& ops);

struct LegacyScrubProbes {
  std::function<bool()> upstreamRunning = [] { return isUpstreamClientRunning(); };
};

// Never fails; logs with "[legacy-scrub] ".
QCoro::Task<void> purgeLegacyDataOnce(LegacyScrubProbes probes = {});

}  // namespace quorvex
