/*
 * Prepares database.sqlite for SQLite and settles its schema once it is open. Before the open, the
 * function made by databaseGuardForOpen runs guardDatabaseFile, which judges the file by a
 * sentinel or its header and moves an unusable one away, and then keepDatabaseFilesPrivate, which
 * creates the file or tightens its mode. After the open, setUpDatabaseSchema creates the tables or
 * checks the version. The sentinel ties two launches together: failUndeclaredMigration writes it
 * in one, and guardDatabaseFile acts on it in the next.
 */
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

#include "database/broken_keys.h"
#include "database/db_schema.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/file_ops.h"
#include "foundation/logging/app_log.h"
#include "foundation/sqlite/sqlite_connection.h"
#include "platform/app_paths.h"

namespace quorvex {

namespace {

// The closing NUL belongs to the 16 bytes compared, so a text file that merely begins with the
// phrase does not match.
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
  FileOps ops;
  return probeSqliteHeader(path, ops);
}

SqliteHeaderProbe probeSqliteHeader(const QString& path, FileOps& ops) {
  SqliteHeaderProbe out;
  int fd = -1;
  try {
    // A link to a database is followed, as SQLite follows it.
    fd = ops.openForReading(path, true);
  } catch (const FileSystemError& e) {
    if (e.osError() == ENOENT) return out;  // notFound
    // Anything but a regular file (a folder, a FIFO) cannot be a database.
    out.status = e.osError() == EINVAL ? SqliteHeaderProbeStatus::notSqlite
                                       : SqliteHeaderProbeStatus::ioError;
    out.error = errnoText(e.osError());
    return out;
  }
  try {
    // 64 bytes reach just past the user version, which SQLite stores at offsets 60 to 63. A
    // shorter file, an empty one included, counts as truncated even if its first bytes match.
    unsigned char header[64];
    const qint64 got = ops.readAt(fd, reinterpret_cast<char*>(header), 64, 0, path);
    if (got < 64) {
      out.status = SqliteHeaderProbeStatus::truncated;
    } else if (std::memcmp(header, kSqliteMagic, sizeof kSqliteMagic) != 0) {
      out.status = SqliteHeaderProbeStatus::notSqlite;
    } else {
      out.status = SqliteHeaderProbeStatus::ok;
      // The version is stored big-endian: bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258. Each byte is
      // widened to unsigned first, so a top byte of 128 or more does not shift into a sign bit.
      out.userVersion = (quint32(header[60]) << 24) | (quint32(header[61]) << 16) |
                        (quint32(header[62]) << 8) | quint32(header[63]);
    }
  } catch (const FileSystemError& e) {
    out.status = SqliteHeaderProbeStatus::ioError;
    out.error = errnoText(e.osError());
  }
  ::close(fd);  // a failed close changes nothing here
  return out;
}

// The files moved in one call share the stamp, which follows the sidecar suffix: with stamp 5000
// the WAL file becomes "database.sqlite-wal.incompatible-5000". purgeExpiredIncompatibleCopies
// matches this form and reads the age from it, so both must change together.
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
      // Reached only when the rename threw. The source is removed after the copy has succeeded, so
      // a failed copy leaves it where it was, and the loop goes on with the next file.
      copyFileSync(ops, source, target, 0600);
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
      // A stamp equal to the cutoff is kept. With nowMs 1000000000 the cutoff is 395200000, so a
      // copy stamped 395199999 goes and one stamped 395200000 stays. Digits too long for a qint64
      // clear ok, and the file is left alone.
      if (!ok || stamp >= cutoff) continue;
      // Caught per file, so one copy that cannot be deleted does not keep the others from being
      // purged.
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
    // The sentinel is looked at before the header, because a file marked by
    // failUndeclaredMigration can have a perfectly valid header.
    if (ops.status(sentinel)) {
      if (ops.status(path))
        quarantineDatabase(path, QStringLiteral("pending_unknown_migration"), nowMs, ops);
      try {
        // Removed only after the quarantine has returned: if a status check in there throws, the
        // sentinel survives and the next launch tries again.
        ops.removeFile(sentinel);
      } catch (const std::exception&) {
      }
    } else if (ops.status(path)) {
      const SqliteHeaderProbe probe = probeSqliteHeader(path, ops);
      switch (probe.status) {
        case SqliteHeaderProbeStatus::ok:
          // A lower version passes here and is left to setUpDatabaseSchema, as is 0. The
          // comparison is unsigned, so a stored -1 reads as 4294967295 and counts as higher.
          if (probe.userVersion > quint32(kDatabaseSchemaVersion))
            quarantineDatabase(path, QStringLiteral("higher_%1").arg(probe.userVersion), nowMs,
                               ops);
          break;
        case SqliteHeaderProbeStatus::notFound:
          break;
        case SqliteHeaderProbeStatus::notSqlite:
        case SqliteHeaderProbeStatus::truncated:
          quarantineDatabase(path, memberName(probe.status), nowMs, ops);
          break;
        case SqliteHeaderProbeStatus::ioError:
          // Often passing (permissions, descriptors, the disk): the file
          // may be perfectly good, so it stays and this start-up stops.
          throw DatabaseUnreadableError(
              QStringLiteral("database.sqlite cannot be read (%1); it is kept as it is and "
                             "start-up stops")
                  .arg(probe.error)
                  .toStdString());
      }
    }
    purgeExpiredIncompatibleCopies(folderOf(path), nowMs, ops);
  } catch (const DatabaseUnreadableError& e) {
    // This handler has to come before the one for std::exception, which would also match the type
    // and let the open go on.
    appLog(QStringLiteral("[database] ") + QString::fromUtf8(e.what()), LogLevel::error);
    throw;
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[database] pre-open guard failed: ") + QString::fromUtf8(e.what()),
           LogLevel::warning);
  }
}

void keepDatabaseFilesPrivate(const QString& path, FileOps& ops) {
  try {
    if (!ops.status(path)) {
      // SQLite gives its journals the mode of the main file; an empty file
      // is an empty database to it.
      ops.closeFile(ops.createExclusive(path, 0600), path);
      return;
    }
    for (const char* suffix : kSidecarSuffixes) {
      const QString file = path + QString::fromLatin1(suffix);
      const auto st = ops.status(file);
      // The mask picks the group and other bits: 0644 leaves 0044 and is tightened, 0600 leaves 0
      // and is not touched. Files of another owner are skipped.
      if (st && st->kind == FileKind::file && st->owner == ::getuid() && (st->mode & 0077))
        ops.chmod(file, 0600);
    }
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[database] could not make the database files private: ") +
               QString::fromUtf8(e.what()),
           LogLevel::warning);
  }
}

void failUndeclaredMigration(int from, int to, const QString& path, const QDateTime& at) {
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
          .arg(at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
  // A failed write is only logged, and the throw below stops this open either way. The guard
  // checks just that the sentinel exists and does not read the line.
  try {
    // A fresh file renamed into place: a link planted at the name is replaced, never followed.
    AtomicFileWriter().writeBytes(path + kQuarantineSentinelSuffix, line.toUtf8());
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[database] could not write quarantine sentinel: ") +
               QString::fromUtf8(e.what()),
           LogLevel::warning);
  }
  throw std::logic_error(
      QStringLiteral("The schema upgrade from version %1 to %2 is not declared. The database has "
                     "been scheduled for quarantine on the next launch; user data remains intact "
                     "under database.sqlite.incompatible-<ts> after restart.")
          .arg(from)
          .arg(to)
          .toStdString());
}

QCoro::Task<QString> databasePathForOpen() {
  AppContext::current().service<CurrentStartupStage>().set(StartupStage::openDatabase);
  QCoro::Task<QString> lookup = databasePath();
  co_return co_await lookup;
}

std::function<void(const QString& path)> databaseGuardForOpen() {
  const qint64 now = appClock().nowMs();
  std::shared_ptr<FileOps> ops = currentFileOps();
  // The lambda holds its own copy of the shared pointer, so the file operations live as long as it
  // does. The order of the calls matters: the guard may move the file away, and the second call
  // then creates the private empty file that SQLite opens.
  return [now, ops](const QString& path) {
    guardDatabaseFile(path, now, *ops);
    keepDatabaseFilesPrivate(path, *ops);
  };
}

void setUpDatabaseSchema(SqliteConnection& connection, const QDateTime& openedAt) {
  const int stored = connection.userVersion();
  if (stored == 0) {
    // Tables and version are committed together. If creation fails halfway, the version stays 0
    // and the next open creates the schema again instead of meeting half of it.
    connection.transaction([&] {
      createSchema(connection, schemaEntities());
      connection.setUserVersion(kDatabaseSchemaVersion);
    });
    return;
  }
  // Throws unless the versions are equal, so the key check below only sees files of the current
  // schema version.
  handleVersionChange(stored, kDatabaseSchemaVersion, connection.path(), openedAt);
  // Files written before foreign keys were enforced may hold links whose
  // profile or rule is gone; they would fail later writes of their table.
  // The check itself failing (a damaged file) must not stop the open.
  try {
    setAsideBrokenKeyRows(connection, openedAt.toMSecsSinceEpoch());
  } catch (const SqliteError& e) {
    appLog(QStringLiteral("[database] foreign key check failed, rows left as they are: ") +
               e.message(),
           LogLevel::warning);
  }
}

void handleVersionChange(int from, int to, const QString& path, const QDateTime& at) {
  if (from == to) return;
  failUndeclaredMigration(from, to, path, at);
}

}  // namespace quorvex
