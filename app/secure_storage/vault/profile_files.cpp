#include "secure_storage/vault/profile_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "foundation/app_context.h"
#include "foundation/async/worker.h"
#include "foundation/files/file_system_error.h"
#include "foundation/logging/app_log.h"
#include "platform/app_paths.h"

namespace quorvex {

QCoro::Task<QString> profilesFolderPath() {
  const SharedTask<QString> support = AppPaths::instance().supportDirPath();
  const QString folder = co_await support;
  co_return folder + QStringLiteral("/profiles");
}

QString profileBinPath(const QString& profilesFolder, qint64 id) {
  return profilesFolder + u'/' + QString::number(id) + QStringLiteral(".bin");
}

QString profileRawBinPath(const QString& profilesFolder, qint64 id) {
  return profilesFolder + u'/' + QString::number(id) + QStringLiteral(".raw.bin");
}

QString legacyYamlPath(const QString& profilesFolder, qint64 id) {
  return profilesFolder + u'/' + QString::number(id) + QStringLiteral(".yaml");
}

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
        if (ops.status(backup) && !ops.status(path)) ops.rename(backup, path);
      } catch (...) {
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

std::optional<QByteArray> readWholeFileSync(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // Without blocking: a FIFO in the file's place must not hang the worker.
  const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throwErrno(QStringLiteral("open failed"), path, errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throwErrno(QStringLiteral("stat failed"), path, errno);
  if (!S_ISREG(st.st_mode)) throwErrno(QStringLiteral("not a regular file"), path, EISDIR);
  QByteArray out;
  out.reserve(qsizetype(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(QStringLiteral("read failed"), path, errno);
    }
    if (n == 0) break;
    out.append(buffer, qsizetype(n));
  }
  return out;
}

ProfileFileReader::ProfileFileReader() : read_(&readWholeFileSync) {}

}  // namespace quorvex
