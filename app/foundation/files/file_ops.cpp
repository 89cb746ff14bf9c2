/*
 * Wraps POSIX file calls so that failures come out as exceptions carrying the errno value, and
 * builds small file jobs on them. Callers branch on that number, for instance to accept ENOENT on
 * a delete or to try a new name on EEXIST, so it has to survive any cleanup done before the throw.
 * The free functions towards the end take the operations as an argument and combine them into
 * copying, writing a new file and deleting a tree.
 */
#include "foundation/files/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>

#include "foundation/app_context.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

QByteArray native(const QString& path) {
  return QFile::encodeName(path);
}

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::file;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

QString joinPath(const QString& folder, const QString& name) {
  if (folder.endsWith(QLatin1Char('/'))) return folder + name;
  return folder + QLatin1Char('/') + name;
}

}  // namespace

// O_EXCL refuses an existing entry, a link included, with EEXIST, which callers use to tell a
// taken name from other failures. The umask still narrows mode.
int FileOps::createExclusive(const QString& path, mode_t mode) {
  int fd;
  do {
    fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwErrno(QStringLiteral("Cannot create file"), path, errno);
  return fd;
}

int FileOps::openForReading(const QString& path, bool followLinks) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the check below could
  // refuse it.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  int fd;
  do {
    fd = ::open(native(path).constData(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwErrno(QStringLiteral("Cannot open file"), path, errno);
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the file cannot be swapped between check
  // and use.
  if (::fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    throwErrno(QStringLiteral("Not a regular file"), path, err);
  }
  return fd;
}

// Loops until size bytes are in or the file ends, so a count below size means end of file. pread
// leaves the descriptor's position alone.
qint64 FileOps::readAt(int fd, char* into, qint64 size, qint64 offset, const QString& path) {
  qint64 got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, into + got, static_cast<size_t>(size - got), offset + got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(QStringLiteral("Cannot read file"), path, errno);
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

void FileOps::writeAll(int fd, QByteArrayView bytes, const QString& path) {
  const char* data = bytes.data();
  qsizetype left = bytes.size();
  off_t offset = 0;
  while (left > 0) {
    // A write may take only part: of 10 bytes with 4 accepted, the next round sends 6 from offset
    // 4. Offsets count from 0 whatever the descriptor's position.
    ssize_t n = ::pwrite(fd, data, static_cast<size_t>(left), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(QStringLiteral("Cannot write file"), path, errno);
    }
    data += n;
    left -= n;
    offset += n;
  }
}

void FileOps::syncFile(int fd, const QString& path) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) throwErrno(QStringLiteral("Cannot flush file"), path, errno);
}

void FileOps::closeFile(int fd, const QString& path) {
  // No retry on EINTR: on Linux the descriptor is gone either way.
  if (::close(fd) < 0 && errno != EINTR)
    throwErrno(QStringLiteral("Cannot close file"), path, errno);
}

void FileOps::rename(const QString& from, const QString& to) {
  if (::rename(native(from).constData(), native(to).constData()) < 0)
    throwErrno(QStringLiteral("Cannot rename file to '%1'").arg(to), from, errno);
}

void FileOps::renameNoReplace(const QString& from, const QString& to) {
  const QByteArray source = native(from);
  const QByteArray target = native(to);
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
      0)
    return;
  // These two codes can mean that the flag or the call is not supported; others, EEXIST among
  // them, are real answers and are thrown.
  if (errno != EINVAL && errno != ENOSYS)
    throwErrno(QStringLiteral("Cannot rename file to '%1'").arg(to), from, errno);
  // File systems without the flag: link fails on an existing target too.
  if (::link(source.constData(), target.constData()) < 0)
    throwErrno(QStringLiteral("Cannot rename file to '%1'").arg(to), from, errno);
  // Until this unlink both names refer to the same file, so a stop in between loses no content.
  if (::unlink(source.constData()) < 0)
    throwErrno(QStringLiteral("Cannot remove file"), from, errno);
}

void FileOps::syncFolder(const QString& folder) {
  int fd;
  do {
    fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwErrno(QStringLiteral("Cannot open folder"), folder, errno);
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc < 0 && errno == EINTR);
  // close may overwrite errno, so the flush's error is kept first.
  const int err = errno;
  ::close(fd);
  if (rc < 0) throwErrno(QStringLiteral("Cannot flush folder"), folder, err);
}

void FileOps::removeFile(const QString& path) {
  if (::unlink(native(path).constData()) < 0)
    throwErrno(QStringLiteral("Cannot delete file"), path, errno);
}

void FileOps::removeEmptyDir(const QString& path) {
  if (::rmdir(native(path).constData()) < 0)
    throwErrno(QStringLiteral("Cannot delete directory"), path, errno);
}

// Creates missing parents first: with only /a present, /a/b/c recurses to /a/b, then to /a, which
// exists, and makes b and c on the way back. Folders already there keep their mode.
void FileOps::makeDirs(const QString& path, mode_t mode) {
  const QString clean = QDir::cleanPath(path);
  if (clean.isEmpty()) return;
  struct stat st {};
  // A link to a folder counts as the folder here; callers that must not
  // follow links check the kind themselves.
  if (::stat(native(clean).constData(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throwErrno(QStringLiteral("Cannot create directory"), clean, ENOTDIR);
  }
  if (errno != ENOENT) throwErrno(QStringLiteral("Cannot create directory"), clean, errno);
  const int slash = clean.lastIndexOf(QLatin1Char('/'));
  if (slash > 0) makeDirs(clean.left(slash), mode);
  // EEXIST is accepted because another thread or process may have made the folder since the stat.
  if (::mkdir(native(clean).constData(), mode) < 0 && errno != EEXIST)
    throwErrno(QStringLiteral("Cannot create directory"), clean, errno);
}

std::optional<FileStatus> FileOps::status(const QString& path) {
  struct stat st {};
  // lstat reports a link itself, so a dangling link has a status. ENOTDIR, where a parent is not a
  // folder, counts as absent as well.
  if (::lstat(native(path).constData(), &st) < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throwErrno(QStringLiteral("Cannot read file status"), path, errno);
  }
  FileStatus out;
  out.kind = kindOf(st.st_mode);
  out.mode = st.st_mode & 07777;
  out.owner = st.st_uid;
  // Whole milliseconds: 5 s and 250900000 ns give 5000 + 250 = 5250.
  out.modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  out.size = st.st_size;
  return out;
}

void FileOps::chmod(const QString& path, mode_t mode) {
  if (::chmod(native(path).constData(), mode) < 0)
    throwErrno(QStringLiteral("Cannot change permissions"), path, errno);
}

// Stops at maxEntries or when cancel is set and answers what it has so far, with no sign that the
// list is partial. The order is whatever readdir gives.
std::vector<DirEntry> FileOps::list(const QString& folder, std::size_t maxEntries,
                                    const std::atomic<bool>* cancel) {
  int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throwErrno(QStringLiteral("Cannot open directory"), folder, errno);
  // On success the stream owns fd and closedir closes it; only a failed fdopendir leaves it to be
  // closed here.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    throwErrno(QStringLiteral("Cannot open directory"), folder, err);
  }
  std::vector<DirEntry> out;
  while (out.size() < maxEntries) {
    if (cancel && cancel->load(std::memory_order_relaxed)) break;
    // readdir returns null both at the end and on error; only a changed errno tells them apart.
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      int err = errno;
      if (err != 0) {
        ::closedir(dir);
        throwErrno(QStringLiteral("Directory listing failed"), folder, err);
      }
      break;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    FileKind kind = FileKind::other;
    switch (e->d_type) {
      case DT_REG:
        kind = FileKind::file;
        break;
      case DT_DIR:
        kind = FileKind::directory;
        break;
      case DT_LNK:
        kind = FileKind::symlink;
        break;
      // Some file systems do not report a type, so the entry itself is looked up; if that fails it
      // stays other.
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = kindOf(st.st_mode);
        break;
      }
      default:
        break;
    }
    out.push_back({joinPath(folder, QFile::decodeName(name)), kind});
  }
  ::closedir(dir);
  return out;
}

void copyFileSync(FileOps& ops, const QString& from, const QString& to, mode_t mode) {
  // Read whole: writeAll writes from the start of the file.
  QByteArray bytes;
  const int in = ops.openForReading(from);
  try {
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (;;) {
      const qint64 n = ops.readAt(in, chunk.data(), chunk.size(), bytes.size(), from);
      bytes.append(chunk.constData(), n);
      // A short chunk is the end: 150000 bytes arrive as 65536, 65536 and 18928. An exact multiple
      // takes one more read, which returns 0.
      if (n < chunk.size()) break;
    }
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
  const int out = ops.createExclusive(to, mode);
  try {
    ops.writeAll(out, bytes, to);
    ops.syncFile(out, to);
  } catch (...) {
    ::close(out);
    ::unlink(native(to).constData());
    throw;
  }
  ops.closeFile(out, to);
}

void UniqueFd::close() {
  if (fd_ < 0) return;
  // fd_ is cleared before closeFile runs, so a throw from it cannot lead to a second close of a
  // number that may be reused by then.
  ops_->closeFile(std::exchange(fd_, -1), path_);
}

void UniqueFd::release() noexcept {
  if (fd_ < 0) return;
  try {
    ops_->closeFile(std::exchange(fd_, -1), path_);
  } catch (...) {
    appLog(QStringLiteral("[files] close failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

void writeNewFileSync(FileOps& ops, const QString& path, QByteArrayView bytes, NewFileWrite how) {
  UniqueFd fd(ops, ops.createExclusive(path, 0600), path);
  try {
    ops.writeAll(fd.get(), bytes, path);
    if (how.sync) ops.syncFile(fd.get(), path);
  } catch (...) {
    fd.release();
    if (how.removeOnFailure) {
      try {
        ops.removeFile(path);
      } catch (...) {
        // The write's own failure is the one reported.
      }
    }
    throw;
  }
  fd.close();
}

void deleteIfExistsSync(FileOps& ops, const QString& path, bool recursive) {
  auto st = ops.status(path);
  if (!st) return;
  // A link to a folder has kind symlink, so the link goes and the folder behind it stays.
  if (st->kind != FileKind::directory) {
    try {
      ops.removeFile(path);
    } catch (const FileSystemError& e) {
      if (e.osError() != ENOENT) throw;
    }
    return;
  }
  if (recursive) {
    // Only real folders recurse further. Without recursive, a folder that still has entries makes
    // removeEmptyDir throw.
    for (const auto& entry : ops.list(path, std::size_t(-1), nullptr))
      deleteIfExistsSync(ops, entry.path, entry.kind == FileKind::directory);
  }
  try {
    ops.removeEmptyDir(path);
  } catch (const FileSystemError& e) {
    if (e.osError() != ENOENT) throw;
  }
}

std::shared_ptr<FileOps> currentFileOps() {
  return AppContext::current().service<FileOpsService>().ops();
}

}  // namespace quorvex
