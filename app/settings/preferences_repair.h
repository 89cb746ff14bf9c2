#pragma once
// Keeps the preferences file loadable: a file that no longer parses as a
// JSON object is set aside as "<file>.corrupt-<ms>" and replaced by "{}",
// and old set-aside copies are swept (the newest is kept up to 7 days).
// When the preferences store was already open it reloads after a repair,
// so memory and file agree.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

namespace quorvex {

class FileOps;

inline const QString kCorruptCopyInfix = QStringLiteral(".corrupt-");
inline constexpr qint64 kCorruptCopyLifetimeMs = 604800000;  // 7 days

// Usable only when non-empty, valid UTF-8, not blank, JSON, and an object.
bool isHealthyPreferencesContent(const QByteArray& bytes);

// The preferences store's file; the support folder lookup may take 2 s.
QCoro::Task<QString> preferencesFilePath();

// True when a repair was made. Never throws; messages go to the console.
QCoro::Task<bool> repairPreferencesFile();

// Never fails.
QCoro::Task<void> sweepCorruptPreferenceCopies();

// The sweep over one folder, for the copies of `fileName`.
void sweepCorruptCopiesIn(const QString& folder, const QString& fileName, qint64 nowMs,
                          FileOps& ops);

}  // namespace quorvex
