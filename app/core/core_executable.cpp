#include "core/core_executable.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace quorvex {

namespace {

QString resolvedClientExecutable() {
  // The kernel's link already has every symbolic link of the start path
  // resolved; canonicalising covers a folder reached through a link too.
  QString resolved = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  if (resolved.isEmpty() && QCoreApplication::instance())
    resolved = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  return resolved;
}

}  // namespace

QString coreExecutablePath() {
  const QString client = resolvedClientExecutable();
  const qsizetype slash = client.lastIndexOf(u'/');
  QString folder;
  if (slash < 0)
    folder = QStringLiteral(".");
  else if (slash == 0)
    folder = QStringLiteral("/");
  else
    folder = client.left(slash);
  if (!folder.endsWith(u'/')) folder += u'/';
  // No executable extension on Linux.
  return folder + QStringLiteral("QuorvexCore");
}

}  // namespace quorvex
