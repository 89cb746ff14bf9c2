/*
 * Swaps a file's content through three names: the new bytes go to a staging file, the current file
 * steps aside as the backup, and the staging file takes its place. A backup found without its file
 * is first renamed back, so the write then replaces it like any other. The coroutine form runs the
 * same steps on a pool thread.
 */
#include "foundation/files/backup_file.h"

#include <QFileInfo>
#include <cerrno>

#include "foundation/async/worker.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/file_system_error.h"
#include "foundation/logging/app_log.h"
#include "foundation/async/failure.h"

namespace quorvex {

// Tries the removal outright rather than checking first, so a file that vanishes in between is no
// error.
void deleteTolerantSync(FileOps& ops, const QString& path) {
  try {
    ops.removeFile(path);
  } catch (const FileSystemError& e) {
    if (e.osError() != ENOENT) throw;
  }
}

bool restoreFromBackupSync(FileOps& ops, const QString& path) {
  const QString backup = path + QStringLiteral(".bak");
  if (ops.status(path) || !ops.status(backup)) return false;
  try {
    // Never over a file: a save may have put its new file in place since
    // the check, and the backup is older than that.
    ops.renameNoReplace(backup, path);
  } catch (const FileSystemError& e) {
    // Someone else settled it in between.
    if (e.osError() == ENOENT || e.osError() == EEXIST) return false;
    throw;
  }
  appLog(QStringLiteral("[secure-store] restored %1 from its backup (an earlier replace did not "
                        "finish)")
             .arg(QFileInfo(path).fileName()),
         LogLevel::warning);
  return true;
}

void writeFileWithBackupSync(FileOps& ops, const QString& path, QByteArrayView bytes) {
  const QString staging = path + QStringLiteral(".tmp");
  const QString backup = path + QStringLiteral(".bak");
  ops.makeDirs(QFileInfo(path).path(), 0700);
  // A staging file left by a crash would block the exclusive create.
  deleteTolerantSync(ops, staging);
  writeNewFileSync(ops, staging, bytes, {.removeOnFailure = true});

  // Without this, a lone backup would stay behind: the branch below puts the new file in place and
  // returns without touching the backup.
  restoreFromBackupSync(ops, path);
  if (!ops.status(path)) {
    ops.rename(staging, path);
    return;
  }
  bool moved = false;
  try {
    deleteTolerantSync(ops, backup);
    ops.rename(path, backup);
    moved = true;
    ops.rename(staging, path);
    deleteTolerantSync(ops, backup);
  } catch (...) {
    if (moved) {
      try {
        // A present path means the new file already landed and only deleting the backup failed;
        // the new content then stays.
        if (ops.status(backup) && !ops.status(path)) ops.rename(backup, path);
      } catch (...) {
        appLog(QStringLiteral("[secure-store] %1 not put back after a failed replace: ")
                       .arg(QFileInfo(path).fileName()) +
                   describeException(std::current_exception()),
               LogLevel::warning);
      }
    }
    throw;
  }
}

QCoro::Task<> writeFileWithBackup(QString path, QByteArray bytes) {
  auto ops = currentFileOps();
  auto work = runOnWorker([ops, path, bytes] { writeFileWithBackupSync(*ops, path, bytes); });
  co_await std::move(work);
}

}  // namespace quorvex
