#include "foundation/process/proc_identity.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>

namespace quorvex {

namespace {

QString readExecutable(const QString& link) {
  QString target = QFileInfo(link).symLinkTarget();
  // A program replaced on disk while it runs still is the same program.
  static const QString kDeleted = QStringLiteral(" (deleted)");
  if (target.endsWith(kDeleted)) target.chop(kDeleted.size());
  return target;
}

}  // namespace

std::optional<ProcIdentity> procIdentity(pid_t pid, const QString& procRoot) {
  if (pid <= 0) return std::nullopt;
  const QString base = procRoot + u'/' + QString::number(pid);
  QFile stat(base + QStringLiteral("/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = stat.read(4096);
  // The command name may hold spaces and parentheses: fields follow the last ')'.
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return std::nullopt;
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  // fields[0] is the state (field 3), so field 22 is fields[19].
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  bool ok = false;
  ProcIdentity identity;
  identity.startTime = fields[19].toULongLong(&ok);
  if (!ok) return std::nullopt;
  identity.executable = readExecutable(base + QStringLiteral("/exe"));
  return identity;
}

bool procAlive(pid_t pid, const QString& procRoot) {
  return procIdentity(pid, procRoot).has_value();
}

QString ownExecutable() {
  return readExecutable(QStringLiteral("/proc/self/exe"));
}

}  // namespace quorvex
