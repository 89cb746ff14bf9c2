#include "database/db_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "database/db_schema.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/worker.h"
#include "foundation/logging/app_log.h"
#include "platform/app_paths.h"
#include "foundation/sqlite/sqlite_connection.h"

namespace quorvex {

namespace {

constexpr char kSqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                   'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
const char* const kSidecarSuffixes[] = {"", "-wal", "-shm", "-journal"};

QString folderOf(const QString& path) {
  return QFileInfo(path).absolutePath();
}

QString nameOf(const QString& path) {
  return QFileInfo(path).fileName();
}

QString errnoText(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

QCoro::Task<QString> databasePath() {
  SharedTask<QString> support = AppPaths::instance().supportDirPath();
  const QString folder = co_await support;
  co_return folder + u'/' + kDatabaseFileName;
}

SqliteHeaderProbe probeSqliteHeader(const QString& path) {
  SqliteHeaderProbe out;
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return out;  // notFound
    out.status = SqliteHeaderProbeStatus::ioError;
    out.error = errnoText(errno);
    return out;
  }
  const off_t length = ::lseek(fd, 0, SEEK_END);
  if (length < 0) {
    out.status = SqliteHeaderProbeStatus::ioError;
    out.error = errnoText(errno);
  } else if (length < 64) {
    out.status = SqliteHeaderProbeStatus::truncated;
  } else {
    unsigned char header[64];
    ssize_t got = 0;
    bool failed = false;
    while (got < 64) {
      const ssize_t n = ::pread(fd, header + got, static_cast<size_t>(64 - got), got);
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = true;
        out.status = SqliteHeaderProbeStatus::ioError;
        out.error = errnoText(errno);
        break;
      }
      if (n == 0) break;
      got += n;
    }
    if (!failed) {
      if (got < 64) {
        out.status = SqliteHeaderProbeStatus::truncated;
      } else if (std::memcmp(header, kSqliteMagic, sizeof kSqliteMagic) != 0) {
        out.status = SqliteHeaderProbeStatus::notSqlite;
      } else {
        out.status = SqliteHeaderProbeStatus::ok;
        out.userVersion = (quint32(header[60]) << 24) | (quint32(header[61]) << 16) |
                          (quint32(header[62]) << 8) | quint32(header[63]);
      }
    }
  }
  ::close(fd);  // a failed close changes nothing here
  return out;
}

void quarantineDatabase(const QString& path, const QString& reason, qint64 stampMs, FileOps& ops) {
  const QString stamp = QString::number(stampMs);
  for (const char* suffixText : kSidecarSuffixes) {
    const QString suffix = QString::fromLatin1(suffixText);
    const QString source = path + suffix;
    if (!ops.status(source)) continue;  // a failing check goes to the guard
    const QString target = source + QStringLiteral(".incompatible-") + stamp;
    try {
      ops.rename(source, target);
      continue;
    } catch (const std::exception&) {
    }
    try {
      QFile file(source);
      if (!file.copy(target))
        throw std::runtime_error(
            QStringLiteral("copy to %1 failed: %2").arg(target, file.errorString()).toStdString());
      ops.removeFile(source);
    } catch (const std::exception& e) {
      appLog(QStringLiteral("[database] could not isolate %1 sidecar: %2")
                 .arg(suffix, QString::fromUtf8(e.what())),
             LogLevel::warning);
    }
  }
  appLog(QStringLiteral("[database] quarantined database.sqlite (reason=%1, codeVer=%2); a fresh "
                        "empty schema will be created. The isolated copy is retained for 7 days "
                        "under <data>/database.sqlite.incompatible-%3")
             .arg(reason)
             .arg(kDatabaseSchemaVersion)
             .arg(stamp),
         LogLevel::warning);
}

void purgeExpiredIncompatibleCopies(const QString& folder, qint64 nowMs, FileOps& ops) {
  try {
    const auto folderStatus = ops.status(folder);
    if (!folderStatus || folderStatus->kind != FileKind::directory) return;
    static const QRegularExpression kExpired(
        QStringLiteral("^database\\.sqlite(?:-wal|-shm|-journal)?\\.incompatible-(\\d+)$"));
    const qint64 cutoff = nowMs - kIncompatibleCopyLifetimeMs;
    for (const DirEntry& entry : ops.list(folder, std::size_t(-1), nullptr)) {
      if (entry.kind == FileKind::directory) continue;
      const QRegularExpressionMatch match = kExpired.match(nameOf(entry.path));
      if (!match.hasMatch()) continue;
      bool ok = false;
      const qint64 stamp = match.captured(1).toLongLong(&ok);
      if (!ok || stamp >= cutoff) continue;
      try {
        ops.removeFile(entry.path);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
    // A listing that fails ends the purge; the next launch tries again.
  }
}

void guardDatabaseFile(const QString& path, qint64 nowMs, FileOps& ops) {
  try {
    const QString sentinel = path + kQuarantineSentinelSuffix;
    if (ops.status(sentinel)) {
      if (ops.status(path))
        quarantineDatabase(path, QStringLiteral("pending_unknown_migration"), nowMs, ops);
      try {
        ops.removeFile(sentinel);
      } catch (const std::exception&) {
      }
    } else if (ops.status(path)) {
      const SqliteHeaderProbe probe = probeSqliteHeader(path);
      switch (probe.status) {
        case SqliteHeaderProbeStatus::ok:
          if (probe.userVersion > quint32(kDatabaseSchemaVersion))
            quarantineDatabase(path, QStringLiteral("higher_%1").arg(probe.userVersion), nowMs,
                               ops);
          break;
        case SqliteHeaderProbeStatus::notFound:
          break;
        case SqliteHeaderProbeStatus::notSqlite:
        case SqliteHeaderProbeStatus::truncated:
        case SqliteHeaderProbeStatus::ioError:
          quarantineDatabase(path, memberName(probe.status), nowMs, ops);
          break;
      }
    }
    purgeExpiredIncompatibleCopies(folderOf(path), nowMs, ops);
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[database] pre-open guard failed: ") + QString::fromUtf8(e.what()),
           LogLevel::warning);
  }
}

void failUndeclaredMigration(int from, int to, const QString& path) {
  appLog(QStringLiteral("[database] unknown schema migration from=%1 to=%2: no upgrade step is "
                        "declared for this version change. Scheduling quarantine for the next "
                        "launch and aborting this one.")
             .arg(from)
             .arg(to),
         LogLevel::warning);
  const QString line =
      QStringLiteral("unknown_migration from=%1 to=%2 at=%3")
          .arg(from)
          .arg(to)
          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
  QFile sentinel(path + kQuarantineSentinelSuffix);
  if (!sentinel.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      sentinel.write(line.toUtf8()) < 0 || !sentinel.flush()) {
    appLog(
        QStringLiteral("[database] could not write quarantine sentinel: ") + sentinel.errorString(),
        LogLevel::warning);
  }
  sentinel.close();
  throw std::logic_error(
      QStringLiteral("The schema upgrade from version %1 to %2 is not declared. The database has "
                     "been scheduled for quarantine on the next launch; user data remains intact "
                     "under database.sqlite.incompatible-<ts> after restart.")
          .arg(from)
          .arg(to)
          .toStdString());
}

QCoro::Task<QString> openDatabaseWithGuard() {
  AppContext::current().service<CurrentStartupStage>().set(StartupStage::openDatabase);
  QCoro::Task<QString> lookup = databasePath();
  const QString path = co_await lookup;
  const qint64 now = appClock().nowMs();
  std::shared_ptr<FileOps> ops = currentFileOps();
  QCoro::Task<void> guard = runOnWorker([path, now, ops] { guardDatabaseFile(path, now, *ops); });
  co_await guard;
  co_return path;
}

void setUpDatabaseSchema(SqliteConnection& connection) {
  const int stored = connection.userVersion();
  if (stored == 0) {
    connection.transaction([&] {
      createSchema(connection, schemaEntities());
      connection.setUserVersion(kDatabaseSchemaVersion);
    });
    return;
  }
  handleVersionChange(stored, kDatabaseSchemaVersion, connection.path());
}

void handleVersionChange(int from, int to, const QString& path) {
  if (from == to) return;
  failUndeclaredMigration(from, to, path);
}

}  // namespace quorvex
