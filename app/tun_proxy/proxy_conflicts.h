#pragma once
// Which known proxy clients are running: the base names of the running
// programs (read from /proc, not from a process lister on the PATH) matched
// against a table of rival clients.
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <chrono>

namespace quorvex {

inline constexpr std::chrono::milliseconds kProcessEnumerationBudget{2000};

struct ProcessNames {
  QStringList names;  // lower case, in /proc order, with repeats
  bool ok = false;    // false when the list could not be read
};

// Blocking read of <procRoot>/<pid>/comm for every numeric entry; throws
// when the folder cannot be listed. A process that ends meanwhile is
// skipped.
ProcessNames readProcessNames(const QString& procRoot);

// On a worker, within two seconds; never fails (an empty list with ok
// false, logged).
QCoro::Task<ProcessNames> enumerateProcessNames(QString procRoot = QStringLiteral("/proc"));

// The display names of the rivals among `names`, sorted, each once; the
// client's own programs never count.
QStringList matchRivalClients(const QStringList& names);

// Enumerate and match; never fails.
QCoro::Task<QStringList> detectRunningConflicts(QString procRoot = QStringLiteral("/proc"));

}  // namespace quorvex
