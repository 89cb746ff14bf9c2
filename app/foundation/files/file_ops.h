#pragma once
// The file-system calls behind every budgeted or atomic file operation. The
// default is plain POSIX; tests subclass it to make a call slow, failing or
// full. Every method is safe to call from any thread and reports failure by
// throwing FileSystemError with the call's errno.
#include <sys/types.h>

#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/files/file_system_error.h"

namespace quorvex {

enum class FileKind { file, directory, symlink, other };

struct FileStatus {
  FileKind kind = FileKind::other;
  mode_t mode = 0;  // permission bits only (mode & 07777)
  uid_t owner = 0;
  qint64 modifiedMs = 0;  // last modification, ms since the epoch
  qint64 size = 0;
};

struct DirEntry {
  QString path;  // folder path joined with the entry's name
  FileKind kind = FileKind::other;
};

class FileOps {
 public:
  virtual ~FileOps() = default;

  // New file opened for writing with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC.
  virtual int createExclusive(const QString& path, mode_t mode);
  // An existing regular file opened for reading. O_NONBLOCK, so a FIFO in
  // its place cannot hang the caller; a link is refused (ELOOP) unless
  // `followLinks`; anything but a regular file throws EINVAL.
  virtual int openForReading(const QString& path, bool followLinks = false);
  // Up to `size` bytes at `offset`; fewer only at the end of the file.
  virtual qint64 readAt(int fd, char* into, qint64 size, qint64 offset, const QString& path);
  virtual void writeAll(int fd, QByteArrayView bytes, const QString& path);
  virtual void syncFile(int fd, const QString& path);
  virtual void closeFile(int fd, const QString& path);
  virtual void rename(const QString& from, const QString& to);
  // Like rename, but fails with EEXIST instead of replacing an existing `to`
  // (renameat2 RENAME_NOREPLACE; a hard link where that is not supported).
  virtual void renameNoReplace(const QString& from, const QString& to);
  // fsync of a folder: makes the renames and creations in it durable.
  virtual void syncFolder(const QString& folder);
  virtual void removeFile(const QString& path);
  virtual void removeEmptyDir(const QString& path);
  // Creates the folder and its missing ancestors with `mode`.
  virtual void makeDirs(const QString& path, mode_t mode);
  // lstat: the entry itself, links not followed. Nothing when it is missing.
  virtual std::optional<FileStatus> status(const QString& path);
  virtual void chmod(const QString& path, mode_t mode);
  // One level of a folder (the folder itself must not be a link), at most
  // `maxEntries` entries; stops early when `cancel` becomes true.
  virtual std::vector<DirEntry> list(const QString& folder, std::size_t maxEntries,
                                     const std::atomic<bool>* cancel);
};

// A descriptor opened through `ops`, closed through it when the holder goes
// (a failure of that close is ignored: the holder is already failing).
class UniqueFd {
 public:
  UniqueFd(FileOps& ops, int fd, QString path) : ops_(&ops), fd_(fd), path_(std::move(path)) {}
  ~UniqueFd() { release(); }
  UniqueFd(UniqueFd&& other) noexcept
      : ops_(other.ops_), fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  // Closes now; a failure of the close is thrown.
  void close();
  // Closes now, ignoring a failure.
  void release() noexcept;

 private:
  FileOps* ops_;
  int fd_;
  QString path_;
};

struct NewFileWrite {
  bool sync = true;              // fsync before the close
  bool removeOnFailure = false;  // a failed write or fsync leaves no file behind
};

// Writes `bytes` into a file that must not exist yet (createExclusive: 0600,
// links never followed), then fsyncs and closes it as `how` says.
void writeNewFileSync(FileOps& ops, const QString& path, QByteArrayView bytes,
                      NewFileWrite how = {});

// Copies a regular file to a new file `to` (created exclusively with `mode`,
// links never followed, flushed); a partial copy is removed.
void copyFileSync(FileOps& ops, const QString& from, const QString& to, mode_t mode = 0600);

// Deletes a file or folder when it exists; a folder only when empty unless
// `recursive` is set. Links are removed, never followed.
void deleteIfExistsSync(FileOps& ops, const QString& path, bool recursive = false);

// The file operations of the current context (the UI thread's). Workers get
// them handed over by the caller.
std::shared_ptr<FileOps> currentFileOps();

class FileOpsService {
 public:
  std::shared_ptr<FileOps> ops() const { return ops_; }
  void setOps(std::shared_ptr<FileOps> ops) { ops_ = std::move(ops); }
  // The process-wide counter of atomic-write temporary names.
  std::shared_ptr<std::atomic<quint64>> tempNameCounter() const { return counter_; }

 private:
  std::shared_ptr<FileOps> ops_ = std::make_shared<FileOps>();
  std::shared_ptr<std::atomic<quint64>> counter_ = std::make_shared<std::atomic<quint64>>(0);
};

}  // namespace quorvex
