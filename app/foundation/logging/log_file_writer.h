#pragma once
// The persistent runtime log: support folder/runtime_logs/runtime.log plus
// one older generation runtime.log.1. Lines are queued in memory (at most
// 5000) and written in batches off the interface thread, so logging never
// waits for the disk and never fails its caller.
//
//   auto& writer = LogFileWriter::instance();
//   writer.checkpoint("dirty-exit", {{"pid", pid}, {"reason", reason}});
//   co_await writer.close();              // last step of the exit sequence
//
// flush, purge (and through them readAll, close and flushAndSync) pass one
// gate, one at a time. The size is checked after each flush and at least
// every 60 s; past 1 MiB the file rolls to runtime.log.1.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/app_context.h"
#include "foundation/logging/log.h"

namespace quorvex {

// Fields of a checkpoint line in their order; an invalid or null value
// leaves its field out.
using CheckpointFields = std::vector<std::pair<QString, QVariant>>;

// The one masking of what a log line may carry: every URL loses its user
// information, query and fragment ("https://h/p?token=x" -> "https://h/p"),
// and every e-mail address keeps only its first character and its domain
// ("alice@example.com" -> "a***@example.com"). Every line of the runtime
// log passes through it.
QString maskSecretsInLine(const QString& line);

class LogFileWriter {
 public:
  static constexpr int kMaxPendingLines = 5000;
  static constexpr qint64 kRollAboveBytes = 1048576;
  static constexpr std::chrono::milliseconds kBatchDelay{200};
  static constexpr std::chrono::milliseconds kSizeCheckInterval{60000};

  explicit LogFileWriter(AppContext& context);
  ~LogFileWriter();
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  static LogFileWriter& instance();

  // Queues the entry's line unless closed or the level is debug or silent.
  void append(const Log& entry);
  // Queues a ready line; the oldest lines beyond 5000 are dropped.
  void enqueueLine(const QString& line);
  // Queues "[<time>] CHECKPOINT/<name> key=value ..." unless closed.
  void checkpoint(const QString& name, const CheckpointFields& fields = {});

  QCoro::Task<void> flush();
  QCoro::Task<void> flushAndSync();
  // Final flush, then the file is closed; later lines are ignored.
  QCoro::Task<void> close();
  // Drops queued lines and deletes both files; the next line starts a new
  // file with a new session-start banner.
  QCoro::Task<void> purge();
  // The rolled file's bytes, then the current file's; empty on failure.
  QCoro::Task<QByteArray> readAll();
  QCoro::Task<QString> readAllText();

  bool isOpened() const;
  bool isClosed() const;
  int pendingLineCount() const;
  // Empty until the file was first opened.
  QString logPath() const;
  QString rolledPath() const;

  // "[<time>] [<tag>] <payload>" with CR and LF turned into blanks and the
  // payload passed through maskSecretsInLine.
  static QString formatLine(const Log& entry, const QString& writerTime);
  // Local ISO 8601 time with milliseconds, and microseconds when non-zero.
  static QString writerTime(qint64 epochMicros);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quorvex
