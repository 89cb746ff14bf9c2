#pragma once
// Who a process id stands for, read from /proc (never from ps or pgrep): a
// pid alone may have been handed to another program since it was recorded,
// so its executable and start time are checked with it.
#include <sys/types.h>

#include <QString>
#include <optional>

namespace quorvex {

struct ProcIdentity {
  QString executable;     // the resolved program, without " (deleted)"
  quint64 startTime = 0;  // clock ticks after boot (/proc/<pid>/stat, field 22)
  bool operator==(const ProcIdentity&) const = default;
};

// The identity of a running process; nothing for a pid that is gone or a
// zombie. The executable is empty when the link cannot be read (another
// user's process).
std::optional<ProcIdentity> procIdentity(pid_t pid, const QString& procRoot = QStringLiteral("/proc"));

// True while `pid` runs and is not a zombie.
bool procAlive(pid_t pid, const QString& procRoot = QStringLiteral("/proc"));

// The executable of this process as /proc shows it.
QString ownExecutable();

}  // namespace quorvex
