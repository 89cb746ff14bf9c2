#include "platform/user_folders.h"

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "foundation/async/clock.h"
#include "foundation/process/bounded_process_runner.h"

namespace quorvex {

namespace {

// The xdg-user-dir tool reads a small config file; anything slower is broken.
constexpr int kUserDirToolTimeoutMs = 5000;

QString homeFolder() {
  const QString home = qEnvironmentVariable("HOME");
  if (!home.isEmpty()) return home;
  return QDir::homePath();
}

// XDG base directory: the variable when it holds an absolute path, otherwise
// the fallback under HOME.
QString xdgBase(const char* variable, const QString& underHome) {
  const QString value = qEnvironmentVariable(variable);
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
  const QString home = homeFolder();
  if (home.isEmpty() || !QDir::isAbsolutePath(home)) {
    throw std::runtime_error(std::string("no home folder for ") + variable);
  }
  return QDir::cleanPath(home + QLatin1Char('/') + underHome);
}

// Creates the last component with the given mode (parents with the default
// one) so the folder is never briefly readable by others.
void ensureFolder(const QString& path, mode_t mode) {
  QFileInfo info(path);
  if (info.isDir()) return;
  const QString parent = info.absolutePath();
  if (!QDir().mkpath(parent)) {
    throw std::runtime_error("cannot create folder " + parent.toStdString());
  }
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), mode) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create folder " + path.toStdString() + ": " +
                             std::strerror(errno));
  }
  if (!QFileInfo(path).isDir()) {
    throw std::runtime_error(path.toStdString() + " exists and is not a folder");
  }
}

}  // namespace

QCoro::Task<QString> UserFolders::applicationSupport() {
  const QString path = xdgBase("XDG_DATA_HOME", QStringLiteral(".local/share")) + QLatin1Char('/') +
                       applicationFolderName();
  ensureFolder(path, 0700);
  co_return path;
}

QCoro::Task<QString> UserFolders::temporary() {
  const QString value = qEnvironmentVariable("TMPDIR");
  if (value.isEmpty()) co_return QString::fromLatin1("/tmp");
  co_return QDir::cleanPath(value);
}

QCoro::Task<std::optional<QString>> UserFolders::downloads() {
  // Looked up first so a missing tool answers at once instead of at the
  // end of the budget.
  const QString program = QStandardPaths::findExecutable(QString::fromLatin1("xdg-user-dir"));
  if (program.isEmpty()) co_return std::nullopt;
  // The tool's time limit is real time whatever clock the client runs on.
  static SystemClock realTime;
  auto run = runBoundedProcess(program, QStringList{QString::fromLatin1("DOWNLOAD")},
                               std::chrono::milliseconds(kUserDirToolTimeoutMs), std::nullopt, {},
                               std::nullopt, &realTime);
  const BoundedProcessResult result = co_await std::move(run);
  if (result.outcome != BoundedProcessOutcome::ok) co_return std::nullopt;
  const QString first = result.standardOutput.section(QLatin1Char('\n'), 0, 0).trimmed();
  if (first.isEmpty()) co_return std::nullopt;
  co_return first;
}

QCoro::Task<QString> UserFolders::applicationCache() {
  const QString path = xdgBase("XDG_CACHE_HOME", QStringLiteral(".cache")) + QLatin1Char('/') +
                       applicationFolderName();
  ensureFolder(path, 0700);
  co_return path;
}

}  // namespace quorvex
