#pragma once
// The file guard of database.sqlite. Just before the first open it sets
// aside a file this client cannot use (not a database, cut short,
// unreadable, written by a newer client, or marked by an earlier launch that
// met an undeclared schema change), together with its journal files, as
// ".incompatible-<ms>" copies kept for 7 days. Its own failures are logged
// and the open goes on; a file that exists but cannot be read just now
// (permissions, descriptors, the disk) stays untouched and stops the open
// with DatabaseUnreadableError, since starting over would hide the data.
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QString>
#include <functional>
#include <stdexcept>

#include "models/enums/foundation_enums.h"
#include "models/enums/startup_enums.h"

namespace quorvex {

class FileOps;
class SqliteConnection;

inline const QString kDatabaseFileName = QStringLiteral("database.sqlite");
inline const QString kQuarantineSentinelSuffix = QStringLiteral(".quarantine-pending");
inline constexpr qint64 kIncompatibleCopyLifetimeMs = 604800000;  // 7 days

class DatabaseUnreadableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SqliteHeaderProbe {
  SqliteHeaderProbeStatus status = SqliteHeaderProbeStatus::notFound;
  quint32 userVersion = 0;  // for ok
  QString error;            // for ioError
};

// The stage of start-up in progress, read by the start-up failure record.
class CurrentStartupStage {
 public:
  StartupStage get() const { return stage_; }
  void set(StartupStage stage) { stage_ = stage; }

 private:
  StartupStage stage_ = StartupStage::unknown;
};

// <support folder>/database.sqlite. Throws when the support folder is unavailable.
QCoro::Task<QString> databasePath();

// Never fails. Anything but a regular file is notSqlite.
SqliteHeaderProbe probeSqliteHeader(const QString& path);
SqliteHeaderProbe probeSqliteHeader(const QString& path, FileOps& ops);

// Moves the database and its "-wal", "-shm", "-journal" files to
// "<name>.incompatible-<stampMs>"; a file that cannot be renamed is copied
// and removed, and one that cannot be moved at all stays (with a warning).
void quarantineDatabase(const QString& path, const QString& reason, qint64 stampMs, FileOps& ops);

// Deletes the incompatible copies in `folder` older than 7 days before
// `nowMs`. Never fails.
void purgeExpiredIncompatibleCopies(const QString& folder, qint64 nowMs, FileOps& ops);

// The guard's steps 1 to 5 over `path`; logs its own failure. Throws only
// DatabaseUnreadableError.
void guardDatabaseFile(const QString& path, qint64 nowMs, FileOps& ops);

// Before SQLite opens `path`: a missing file is created 0600, existing ones
// of ours (journals included) lose every right of others. Never throws.
void keepDatabaseFilesPrivate(const QString& path, FileOps& ops);

// Logs the undeclared change, writes the sentinel (stamped `at`) beside
// `path` and throws std::logic_error; the next launch then sets the file aside.
[[noreturn]] void failUndeclaredMigration(int from, int to, const QString& path,
                                          const QDateTime& at);

// Called when an existing file's schema version differs from the client's;
// equal versions do nothing, others take the undeclared-migration path.
void handleVersionChange(int from, int to, const QString& path, const QDateTime& at);

// The database's opener, in two parts for a connection that runs the guard
// on its own worker right before the open: the path (the start-up stage
// set) on the calling thread, and the guard made there (with the caller's
// clock and file operations) to run on the worker.
QCoro::Task<QString> databasePathForOpen();
std::function<void(const QString& path)> databaseGuardForOpen();

// What runs on the new connection (on its worker, so the time comes from the
// caller's clock, read at the open): a file without schema gets it and
// version 1; a file of another version takes the undeclared-migration path;
// rows of a file of this version that break a foreign key are set aside.
void setUpDatabaseSchema(SqliteConnection& connection, const QDateTime& openedAt);

}  // namespace quorvex
