#include "settings/legacy_scrub.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/worker.h"
#include "foundation/files/file_ops.h"
#include "foundation/logging/app_log.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"

namespace quorvex {

namespace {

bool isInside(const QString& path, const QString& folder) {
  if (path == folder) return true;
  const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
  return path.startsWith(base);
}

// The command line of a process as one text (arguments joined by blanks).
std::optional<QString> commandLineOf(const QString& procDir) {
  QFile file(procDir + QStringLiteral("/cmdline"));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;  // gone meanwhile
  QByteArray bytes = file.readAll();
  while (bytes.endsWith('\0')) bytes.chop(1);
  bytes.replace('\0', ' ');
  return QString::fromLocal8Bit(bytes);
}

}  // namespace

std::optional<QString> legacyDataFolder() {
  QString dataDir = qEnvironmentVariable("XDG_DATA_HOME");
  if (dataDir.isEmpty()) {
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) return std::nullopt;
    dataDir = home + QStringLiteral("/.local/share");
  }
  return dataDir + u'/' + kLegacyFolderName;
}

QStringList legacyItemNames() {
  return {QStringLiteral("profiles"),
          QStringLiteral("config.yaml"),
          QStringLiteral("backup.zip"),
          QStringLiteral("restore"),
          QStringLiteral("database.sqlite"),
          QStringLiteral("database.sqlite-wal"),
          QStringLiteral("database.sqlite-shm"),
          QStringLiteral("database.sqlite-journal"),
          QStringLiteral("shared.json"),
          PreferencesStore::fileName()};
}

LegacyDirState probeLegacyFolder(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) == 0)
    return S_ISDIR(st.st_mode) ? LegacyDirState::exists : LegacyDirState::notExists;
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) return LegacyDirState::notExists;
  appLog(
      QStringLiteral("[legacy-scrub] dir exists probe failed: %1 (fail-closed, retry next launch)")
          .arg(QString::fromLocal8Bit(std::strerror(err))));
  return LegacyDirState::error;
}

PathComparison compareLegacyWithCurrent(const QString& legacy, const QString& current) {
  const QString legacyReal = QFileInfo(legacy).canonicalFilePath();
  const QString currentReal = QFileInfo(current).canonicalFilePath();
  if (legacyReal.isEmpty() || currentReal.isEmpty()) {
    appLog(QStringLiteral("[legacy-scrub] path compare failed: cannot resolve %1 (fail-closed, "
                          "retry next launch)")
               .arg(legacyReal.isEmpty() ? legacy : current));
    return PathComparison::error;
  }
  if (isInside(legacyReal, currentReal) || isInside(currentReal, legacyReal))
    return PathComparison::equalToCurrent;
  return PathComparison::distinct;
}

bool isUpstreamClientRunning(const QString& procRoot, const QString& name) {
  try {
    const qint64 own = QCoreApplication::applicationPid();
    QDir proc(procRoot);
    if (!proc.exists()) throw std::runtime_error(procRoot.toStdString() + " is not readable");
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
      bool numeric = false;
      const qint64 pid = entry.toLongLong(&numeric);
      if (!numeric || pid == own) continue;
      const std::optional<QString> command = commandLineOf(proc.filePath(entry));
      if (command && command->contains(name)) return true;
    }
    return false;
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[legacy-scrub] upstream running probe failed: %1 (assume not running)")
               .arg(QString::fromUtf8(e.what())));
    return false;
  }
}

bool deleteLegacyItem(const QString& path, FileOps& ops) {
  try {
    const auto status = ops.status(path);
    if (!status) return true;
    if (status->kind == FileKind::symlink) {
      ops.removeFile(path);  // the link, never what it points at
      return true;
    }
    deleteIfExistsSync(ops, path, true);
    return true;
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[legacy-scrub] could not delete %1: %2")
               .arg(path, QString::fromUtf8(e.what())));
    return false;
  }
}

int deleteLegacyItems(const QString& legacyFolder, FileOps& ops) {
  int left = 0;
  for (const QString& item : legacyItemNames())
    if (!deleteLegacyItem(legacyFolder + u'/' + item, ops)) ++left;
  return left;
}

QCoro::Task<void> purgeLegacyDataOnce(LegacyScrubProbes probes) {
  try {
    PreferencesStore& prefs = AppContext::current().service<PreferencesStore>();
    QCoro::Task<void> opening = prefs.open();
    co_await opening;
    if (prefs.getBool(kLegacyPurgeMarker).value_or(false)) co_return;

    const std::optional<QString> legacy = legacyDataFolder();
    if (!legacy) {
      QCoro::Task<bool> marking = prefs.setBool(kLegacyPurgeMarker, true);
      co_await marking;
      co_return;
    }
    const QString path = *legacy;
    QCoro::Task<LegacyDirState> probing = runOnWorker([path] { return probeLegacyFolder(path); });
    const LegacyDirState state = co_await probing;
    if (state == LegacyDirState::error) co_return;
    if (state == LegacyDirState::notExists) {
      QCoro::Task<bool> marking = prefs.setBool(kLegacyPurgeMarker, true);
      co_await marking;
      co_return;
    }

    SharedTask<QString> supportLookup = AppPaths::instance().supportDirPath();
    const QString support = co_await supportLookup;
    QCoro::Task<PathComparison> comparing =
        runOnWorker([path, support] { return compareLegacyWithCurrent(path, support); });
    const PathComparison relation = co_await comparing;
    if (relation == PathComparison::error) co_return;
    if (relation == PathComparison::equalToCurrent) {
      appLog(QStringLiteral("[legacy-scrub] legacy path resolves into current data dir; skipping"));
      QCoro::Task<bool> marking = prefs.setBool(kLegacyPurgeMarker, true);
      co_await marking;
      co_return;
    }

    auto upstreamRunning = probes.upstreamRunning;
    QCoro::Task<bool> looking = runOnWorker([upstreamRunning] { return upstreamRunning(); });
    if (co_await looking) {
      appLog(
          QStringLiteral("[legacy-scrub] upstream Tandrel process detected; skipping scrub "
                         "this launch (will retry next start)"));
      co_return;
    }

    try {
      std::shared_ptr<FileOps> ops = currentFileOps();
      struct Outcome {
        bool wasLink = false;
        int left = 0;
      };
      QCoro::Task<Outcome> deleting = runOnWorker([path, ops] {
        Outcome out;
        const auto status = ops->status(path);
        if (status && status->kind == FileKind::symlink) {
          ops->removeFile(path);
          out.wasLink = true;
        }
        out.left = deleteLegacyItems(path, *ops);
        return out;
      });
      const Outcome outcome = co_await deleting;
      if (outcome.wasLink)
        appLog(
            QStringLiteral("[legacy-scrub] legacy path is a link; removed the link itself "
                           "without following it"));
      QCoro::Task<bool> marking = prefs.setBool(kLegacyPurgeMarker, true);
      if (!co_await marking) throw std::runtime_error("the completion marker was not stored");
      if (outcome.left > 0)
        appLog(QStringLiteral("[legacy-scrub] done (partial, %1 item(s) left; terminal — marker "
                              "set, see per-item logs above)")
                   .arg(outcome.left));
      else
        appLog(QStringLiteral("[legacy-scrub] done (complete)"));
    } catch (...) {
      appLog(QStringLiteral("[legacy-scrub] failed: ") + describeException(std::current_exception()) +
                 QStringLiteral(" (will retry)"),
             LogLevel::warning);
    }
  } catch (...) {
    appLog(QStringLiteral("[legacy-scrub] aborted with ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

}  // namespace quorvex
