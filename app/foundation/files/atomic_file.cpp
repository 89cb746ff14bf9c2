/*
 * Replaces files whole through uniquely named temporary files, and adds a leftover sweep and a
 * date-time parser for stored text. A write runs in a fixed order: create, fill, flush, close,
 * rename, flush the folder; up to the rename a failure throws and the temporary file is deleted
 * under a time limit. The writer holds only shared pointers, to its file operations and its name
 * counter, so the coroutine forms can copy it into a pool thread's job.
 */
#include "foundation/files/atomic_file.h"

#include <signal.h>
#include <unistd.h>

#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "foundation/app_context.h"
#include "foundation/async/worker.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

constexpr auto kTempCleanupLimit = std::chrono::milliseconds(800);

// Runs `fn` on its own thread and waits at most `limit` for it. A call that
// overruns keeps its thread until it returns. Answers the call's failure, or
// a timeout text.
std::optional<QString> runWithin(std::chrono::milliseconds limit, std::function<void()> fn) {
  // Shared by the caller and the detached thread, since after a time-out the thread may still
  // write here when the caller's frame has gone. The mutex guards done and failure.
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<QString> failure;
  };
  auto state = std::make_shared<State>();
  std::thread([state, fn = std::move(fn)] {
    std::optional<QString> failure;
    try {
      fn();
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    } catch (...) {
      failure = describeException(std::current_exception(), QStringLiteral("unknown failure"));
    }
    std::lock_guard lock(state->mutex);
    state->failure = std::move(failure);
    state->done = true;
    state->cv.notify_all();
  }).detach();
  std::unique_lock lock(state->mutex);
  // The predicate covers a call that finished before the wait began and ignores spurious wake-ups;
  // wait_for answers false only when done is still unset at the limit.
  if (!state->cv.wait_for(lock, limit, [&] { return state->done; }))
    return QStringLiteral("timed out after %1 ms").arg(limit.count());
  return state->failure;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::shared_ptr<FileOps> ops,
                                   std::shared_ptr<std::atomic<quint64>> counter)
    : ops_(std::move(ops)), counter_(std::move(counter)) {
  if (!ops_) ops_ = std::make_shared<FileOps>();
  if (!counter_) counter_ = std::make_shared<std::atomic<quint64>>(0);
}

// For /d/a.json in process 42 a first name could be /d/a.json.tmp.42.1700000000000000.0.9af3, with
// the random part in hex. sweepAtomicWriteLeftovers reads the pid out of this layout, so the two
// must change together.
QString AtomicFileWriter::makeTempName(const QString& path) const {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const quint64 n = counter_->fetch_add(1);
  const quint32 random = QRandomGenerator::system()->generate();
  return QStringLiteral("%1.tmp.%2.%3.%4.%5")
      .arg(path)
      .arg(qint64(::getpid()))
      .arg(qint64(micros))
      .arg(n)
      .arg(random, 0, 16);
}

AtomicFileWriter::Created AtomicFileWriter::createExclusive(const QString& path) const {
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const QString name = makeTempName(path);
    try {
      return {ops_->createExclusive(name, 0600), name};
    } catch (const FileSystemError& e) {
      // Only a taken name is worth another try, and the next makeTempName call brings a new
      // counter value; other errors go straight to the caller.
      if (e.osError() != EEXIST) throw;
    }
  }
  throw FileSystemError(
      QStringLiteral("could not allocate an exclusive temp name after %1 attempts")
          .arg(kMaxNameAttempts),
      path);
}

QString AtomicFileWriter::createExclusiveTempFile(const QString& path) const {
  Created created = createExclusive(path);
  try {
    ops_->closeFile(created.fd, created.path);
  } catch (...) {
    deleteTempQuietly(created.path);
    throw;
  }
  return created.path;
}

// The removal runs on a thread of its own so that a stalled file system holds the caller for no
// longer than the limit. The lambda owns copies of the operations and the path because it may
// outlive this call.
void AtomicFileWriter::deleteTempQuietly(const QString& tempFile) const {
  auto ops = ops_;
  auto failure = runWithin(kTempCleanupLimit, [ops, tempFile] {
    try {
      ops->removeFile(tempFile);
    } catch (const FileSystemError& e) {
      if (e.osError() != ENOENT) throw;
    }
  });
  if (failure)
    appLog(QStringLiteral("[atomic-file] tmp cleanup failed path=%1: %2").arg(tempFile, *failure),
           LogLevel::warning);
}

void AtomicFileWriter::writeBytes(const QString& path, const QByteArray& bytes) const {
  ops_->makeDirs(QFileInfo(path).absolutePath(), 0700);
  replaceWith(path, createExclusive(path), bytes);
}

void AtomicFileWriter::writeBytesVia(const QString& path, const QString& tempPath,
                                     const QByteArray& bytes) const {
  ops_->makeDirs(QFileInfo(path).absolutePath(), 0700);
  // status looks at a link itself, so a dangling link counts as present too and is removed before
  // the exclusive create, which would otherwise fail with EEXIST.
  if (ops_->status(tempPath)) ops_->removeFile(tempPath);
  replaceWith(path, Created{ops_->createExclusive(tempPath, 0600), tempPath}, bytes);
}

void AtomicFileWriter::replaceWith(const QString& path, Created temp,
                                   const QByteArray& bytes) const {
  // The data is flushed and the descriptor closed before the rename, so a write error that shows
  // up only at fsync or close still finds the target untouched.
  UniqueFd fd(*ops_, temp.fd, temp.path);
  try {
    ops_->writeAll(fd.get(), bytes, temp.path);
    ops_->syncFile(fd.get(), temp.path);
    fd.close();
  } catch (...) {
    // release does not throw and does nothing when close has already given the descriptor up, so
    // the first failure is the one rethrown.
    fd.release();
    deleteTempQuietly(temp.path);
    throw;
  }
  try {
    ops_->rename(temp.path, path);
  } catch (...) {
    deleteTempQuietly(temp.path);
    throw;
  }
  // The new content is in place either way; only its durability is unsure.
  const QString folder = QFileInfo(path).absolutePath();
  try {
    ops_->syncFolder(folder);
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[atomic-file] folder flush failed path=%1: %2")
               .arg(folder, QString::fromUtf8(e.what())),
           LogLevel::warning);
  }
}

void AtomicFileWriter::writeString(const QString& path, const QString& text) const {
  writeBytes(path, text.toUtf8());
}

int sweepAtomicWriteLeftovers(FileOps& ops, const QString& folder) {
  static const QRegularExpression kLeftover(
      QStringLiteral("^.+\\.tmp\\.(\\d+)\\.\\d+\\.\\d+\\.[0-9a-f]+$"));
  int removed = 0;
  try {
    for (const DirEntry& entry : ops.list(folder, std::size_t(-1), nullptr)) {
      if (entry.kind != FileKind::file) continue;
      const QRegularExpressionMatch match = kLeftover.match(QFileInfo(entry.path).fileName());
      if (!match.hasMatch()) continue;
      bool ok = false;
      // Zero and negative numbers address process groups in kill, and a value beyond pid_t would
      // be cut to some other pid, so neither is looked up.
      const qint64 pid = match.captured(1).toLongLong(&ok);
      // A writer still running (this process or another) keeps its file.
      if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) continue;
      // Signal 0 only tests whether the process exists. Success means it does, and an error other
      // than ESRCH, such as EPERM for another user's process, also counts as running, so in doubt
      // the file stays.
      if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      try {
        ops.removeFile(entry.path);
        ++removed;
      } catch (const std::exception& e) {
        appLog(QStringLiteral("[atomic-file] leftover not removed path=%1: %2")
                   .arg(entry.path, QString::fromUtf8(e.what())),
               LogLevel::warning);
      }
    }
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[atomic-file] leftover sweep of %1 failed: %2")
               .arg(folder, QString::fromUtf8(e.what())),
           LogLevel::warning);
  }
  return removed;
}

AtomicFileWriter atomicFileWriter() {
  auto& service = AppContext::current().service<FileOpsService>();
  return AtomicFileWriter(service.ops(), service.tempNameCounter());
}

// The writer is fetched before the work leaves the calling thread; the job owns its copies, which
// stay valid if the awaiter is given up.
QCoro::Task<> writeBytesAtomically(QString path, QByteArray bytes) {
  auto writer = atomicFileWriter();
  auto task = runOnWorker([writer, path = std::move(path), bytes = std::move(bytes)] {
    writer.writeBytes(path, bytes);
  });
  co_await std::move(task);
}

QCoro::Task<> writeStringAtomically(QString path, QString text) {
  QByteArray bytes = text.toUtf8();
  auto task = writeBytesAtomically(std::move(path), std::move(bytes));
  co_await std::move(task);
}

QCoro::Task<QString> createExclusiveTempFile(QString path) {
  auto writer = atomicFileWriter();
  auto task = runOnWorker(
      [writer, path = std::move(path)] { return writer.createExclusiveTempFile(path); });
  co_return co_await std::move(task);
}

QCoro::Task<> deleteTempQuietly(QString tempFile) {
  auto writer = atomicFileWriter();
  auto task =
      runOnWorker([writer, tempFile = std::move(tempFile)] { writer.deleteTempQuietly(tempFile); });
  co_await std::move(task);
}

QCoro::Task<> deleteIfExists(QString path, bool recursive) {
  auto ops = currentFileOps();
  auto task = runOnWorker(
      [ops, path = std::move(path), recursive] { deleteIfExistsSync(*ops, path, recursive); });
  co_await std::move(task);
}

std::optional<QDateTime> tryParseDateTime(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
      R"( ?(Z|z|[+-]\d\d(?::?\d\d)?)?)?$)"));
  const auto m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!date.isValid()) return std::nullopt;
  int ms = 0;
  // Pads and cuts the fraction to milliseconds: 5 becomes 500, 12 becomes 120 and 123456 becomes
  // 123.
  if (m.hasCaptured(7)) ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
  // Missing parts convert to 0, so a date alone means midnight; hour 24 or second 60 is refused as
  // an invalid time.
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
  if (!time.isValid()) return std::nullopt;
  const QString zone = m.captured(8);
  if (zone.isEmpty()) return QDateTime(date, time, Qt::LocalTime);
  if (zone.compare(QLatin1String("z"), Qt::CaseInsensitive) == 0)
    return QDateTime(date, time, QTimeZone::utc());
  // The sign is read from the text because -00:30 has no hours to carry it: it gives -(0 * 3600 +
  // 30 * 60) = -1800 seconds.
  const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
  const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
  const int hours = digits.left(2).toInt();
  const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
  if (hours > 23 || minutes > 59) return std::nullopt;
  return QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
}

}  // namespace quorvex
