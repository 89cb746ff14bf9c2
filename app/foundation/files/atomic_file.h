#pragma once
// Atomic replacement of small state files: the new content goes into a fresh
// exclusive temporary file next to the target (mode 0600), is flushed to disk
// and renamed over the target (then the folder is flushed), so a reader sees the old content or the
// new, never a mixture. On any failure the target is untouched and the temporary file removed.
//
// On the UI thread: co_await writeBytesAtomically(path, bytes).
// On a worker: take `auto w = atomicFileWriter();` on the UI thread, hand `w`
// over, and call w.writeBytes(path, bytes) there (throws FileSystemError).
#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

#include "foundation/files/file_ops.h"

namespace quorvex {

class AtomicFileWriter {
 public:
  static constexpr int kMaxNameAttempts = 8;

  explicit AtomicFileWriter(std::shared_ptr<FileOps> ops = std::make_shared<FileOps>(),
                            std::shared_ptr<std::atomic<quint64>> counter = {});

  // Blocking; safe on any thread. Throw FileSystemError.
  void writeBytes(const QString& path, const QByteArray& bytes) const;
  void writeString(const QString& path, const QString& text) const;
  // The same through one fixed temporary name, for a file whose writes are
  // serialised by its owner: whatever an interrupted write left there (a
  // link included, never followed) is removed first.
  void writeBytesVia(const QString& path, const QString& tempPath, const QByteArray& bytes) const;
  QString createExclusiveTempFile(const QString& path) const;
  // Removes a temporary file after a failure, waiting at most 800 ms; a
  // missing file is fine, anything else is logged. Never throws.
  void deleteTempQuietly(const QString& tempFile) const;

  // "<path>.tmp.<pid>.<µs>.<counter>.<hex>"; each call takes a new counter.
  QString makeTempName(const QString& path) const;

  FileOps& ops() const { return *ops_; }
  const std::shared_ptr<FileOps>& sharedOps() const { return ops_; }

 private:
  struct Created {
    int fd;
    QString path;
  };
  Created createExclusive(const QString& path) const;
  // Fills the created temporary file and renames it over `path`.
  void replaceWith(const QString& path, Created temp, const QByteArray& bytes) const;

  std::shared_ptr<FileOps> ops_;
  std::shared_ptr<std::atomic<quint64>> counter_;
};

// Removes what interrupted atomic writes left in `folder` (one level): files
// named like makeTempName's whose process is gone. Answers how many went;
// never throws.
int sweepAtomicWriteLeftovers(FileOps& ops, const QString& folder);

// The writer of the current context: its file operations and its name
// counter. Call on the UI thread.
AtomicFileWriter atomicFileWriter();

// Asynchronous forms: the work runs on a pool thread.
QCoro::Task<> writeBytesAtomically(QString path, QByteArray bytes);
QCoro::Task<> writeStringAtomically(QString path, QString text);
QCoro::Task<QString> createExclusiveTempFile(QString path);
QCoro::Task<> deleteTempQuietly(QString tempFile);
QCoro::Task<> deleteIfExists(QString path, bool recursive = false);

// The ISO-8601 date-times the client stores in its files; a time without a
// zone is local time. Nothing for text that is not a date-time.
std::optional<QDateTime> tryParseDateTime(const QString& text);

}  // namespace quorvex
