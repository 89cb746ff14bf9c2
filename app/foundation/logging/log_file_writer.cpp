#include "foundation/logging/log_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <deque>

#include "foundation/async/clock.h"
#include "foundation/async/serial_lane.h"
#include "foundation/async/shared_task.h"
#include "foundation/files/file_ops.h"
#include "foundation/paths/folder_source.h"

namespace quorvex {

namespace {

// Blocking helpers; they run on the writer's lane thread only.

// A link or anything but our own regular file in the log's place is
// refused rather than written through.
int openForAppend(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool writeAll(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= n;
  }
  return true;
}

bool readWhole(const QString& path, QByteArray* out) {
  QFile file(path);
  if (!file.exists()) return true;
  if (!file.open(QIODevice::ReadOnly)) return false;
  out->append(file.readAll());
  return file.error() == QFileDevice::NoError;
}

struct RollOutcome {
  bool rolled = false;
  int fd = -1;
};

RollOutcome rollIfLarge(int sink, const QString& logPath, const QString& rolledPath,
                        const QByteArray& banner) {
  RollOutcome outcome;
  outcome.fd = sink;
  struct stat st {};
  const QByteArray log = QFile::encodeName(logPath);
  if (::stat(log.constData(), &st) != 0) return outcome;
  if (st.st_size <= LogFileWriter::kRollAboveBytes) return outcome;
  outcome.rolled = true;
  outcome.fd = -1;
  if (sink >= 0) ::close(sink);
  const QByteArray rolled = QFile::encodeName(rolledPath);
  // Each step is tried even when the one before failed.
  ::unlink(rolled.constData());
  ::rename(log.constData(), rolled.constData());
  const int fd = openForAppend(logPath);
  if (fd < 0) return outcome;
  if (!writeAll(fd, banner)) {
    ::close(fd);
    return outcome;
  }
  outcome.fd = fd;
  return outcome;
}

QString collapseWhiteSpace(const QString& text) {
  QString out;
  out.reserve(text.size());
  bool inSpace = false;
  for (const QChar ch : text) {
    if (ch.isSpace()) {
      if (!inSpace) out.append(QLatin1Char(' '));
      inSpace = true;
    } else {
      out.append(ch);
      inSpace = false;
    }
  }
  return out;
}

const char* fileTag(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARN";
    case LogLevel::error:
      return "ERROR";
    case LogLevel::silent:
      return "SILENT";
  }
  return "INFO";
}

}  // namespace

struct LogFileWriter::Core {
  explicit Core(AppContext& ctx) : context(&ctx) {}
  ~Core() {
    if (sink >= 0) ::close(sink);
  }

  AppContext* context;
  // Set when the writer (and with it the context) is gone; coroutines still
  // running must not reach for either.
  bool disposed = false;
  std::deque<QString> pending;
  QString logPath;
  QString rolledPath;
  int sink = -1;  // touched only by the holder of the gate, through the lane
  std::unique_ptr<Timer> flushTimer;
  std::unique_ptr<Timer> checkTimer;
  bool opened = false;
  bool closed = false;
  bool bannerWritten = false;
  SharedTask<void> gate;
  SerialLane io{QStringLiteral("runtime-log")};

  qint64 nowMicros() const {
    if (!disposed) {
      Clock& clock = context->service<ClockService>().clock();
      // The system clock knows microseconds; other clocks give whole ms.
      if (!dynamic_cast<SystemClock*>(&clock)) return clock.nowMs() * 1000;
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  QByteArray banner(const char* what) const {
    return "\n========== " + writerTime(nowMicros()).toUtf8() + ' ' + what + " ==========\n";
  }
};

namespace {

using Core = LogFileWriter::Core;

QCoro::Task<Completer<void>> enterGate(std::shared_ptr<Core> c) {
  while (c->gate.isRunning()) {
    SharedTask<void> busy = c->gate;
    try {
      co_await busy;
    } catch (...) {
      // The gate's previous holder reports its own failure; only its end is awaited.
    }
  }
  Completer<void> mine;
  c->gate = mine.task();
  co_return mine;
}

void leaveGate(const std::shared_ptr<Core>& c, Completer<void>& mine) {
  c->gate = SharedTask<void>();
  mine.complete();
}

QCoro::Task<void> runFlush(std::shared_ptr<Core> c);

void startCheckTimer(const std::shared_ptr<Core>& c) {
  if (c->checkTimer || c->closed || c->disposed) return;
  c->checkTimer = c->context->service<ClockService>().clock().createTimer();
  c->checkTimer->setSingleShot(false);
  std::weak_ptr<Core> weak = c;
  c->checkTimer->setCallback([weak] {
    if (auto core = weak.lock()) runFlush(core);
  });
  c->checkTimer->start(LogFileWriter::kSizeCheckInterval);
}

QCoro::Task<void> openIfNeeded(std::shared_ptr<Core> c) {
  if (c->opened || c->disposed) co_return;
  QString support;
  try {
    SharedTask<QString> lookup = supportFolderOf(*c->context);
    support = co_await lookup;
  } catch (...) {
    // Without the support folder the file log stays closed; the console still has every line.
    co_return;
  }
  const QString folder = support + QLatin1String("/runtime_logs");
  // Jobs are named locals first: GCC 12 mishandles capturing temporaries
  // inside a co_await expression.
  auto mkpath = [folder] {
    try {
      FileOps().makeDirs(folder, 0700);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  auto making = c->io.runBlocking(std::move(mkpath));
  const bool made = co_await making;
  if (!made) co_return;
  c->logPath = folder + QLatin1String("/runtime.log");
  c->rolledPath = folder + QLatin1String("/runtime.log.1");
  startCheckTimer(c);
  const bool writeBanner = !c->bannerWritten;
  const QByteArray banner = writeBanner ? c->banner("session start") : QByteArray();
  const QString path = c->logPath;
  auto open = [path, banner] {
    const int opened = openForAppend(path);
    // A failed banner is not worth failing the open for.
    if (opened >= 0 && !banner.isEmpty()) writeAll(opened, banner);
    return opened;
  };
  auto opening = c->io.runBlocking(std::move(open));
  const int fd = co_await opening;
  if (fd < 0) {
    c->sink = -1;
    co_return;
  }
  c->sink = fd;
  if (writeBanner) c->bannerWritten = true;
  c->opened = true;
}

QCoro::Task<void> checkSize(std::shared_ptr<Core> c) {
  if (c->logPath.isEmpty() || c->rolledPath.isEmpty()) co_return;
  const int sink = c->sink;
  const QString logPath = c->logPath;
  const QString rolledPath = c->rolledPath;
  const QByteArray banner = c->banner("session rolled (>1MB)");
  auto roll = [sink, logPath, rolledPath, banner] {
    return rollIfLarge(sink, logPath, rolledPath, banner);
  };
  auto rolling = c->io.runBlocking(std::move(roll));
  const RollOutcome outcome = co_await rolling;
  if (!outcome.rolled) co_return;
  c->sink = outcome.fd;
  if (outcome.fd >= 0) {
    c->bannerWritten = true;
  } else {
    // Without a sink the next flush opens the file again.
    c->opened = false;
  }
}

QCoro::Task<void> runFlush(std::shared_ptr<Core> c) {
  Completer<void> mine = co_await enterGate(c);
  try {
    co_await openIfNeeded(c);
    if (c->pending.empty()) {
      co_await checkSize(c);
    } else if (c->sink >= 0) {
      QByteArray batch;
      for (const QString& line : c->pending) {
        batch += line.toUtf8();
        batch += '\n';
      }
      c->pending.clear();
      const int fd = c->sink;
      // A failed write loses this batch; nothing is retried.
      auto write = [fd, batch] { writeAll(fd, batch); };
      auto writing = c->io.runBlocking(std::move(write));
      co_await writing;
      co_await checkSize(c);
    }
  } catch (...) {
    // A failed write of the log file cannot be told in it; the console has every line.
  }
  leaveGate(c, mine);
}

}  // namespace

LogFileWriter::LogFileWriter(AppContext& context) : core_(std::make_shared<Core>(context)) {}

LogFileWriter::~LogFileWriter() {
  core_->disposed = true;
  core_->flushTimer.reset();
  core_->checkTimer.reset();
}

LogFileWriter& LogFileWriter::instance() {
  return AppContext::current().service<LogFileWriter>();
}

QString LogFileWriter::writerTime(qint64 epochMicros) {
  const qint64 ms = epochMicros >= 0 ? epochMicros / 1000 : (epochMicros - 999) / 1000;
  const int micros = static_cast<int>(epochMicros - ms * 1000);
  QString text =
      QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
  return text;
}

QString maskSecretsInLine(const QString& line) {
  // scheme, user information, host and path, query, fragment.
  static const QRegularExpression kUrl(QStringLiteral(
      "\\b([A-Za-z][A-Za-z0-9+.-]*://)(?:[^\\s/?#@]*@)?([^\\s?#]*)(?:\\?[^\\s#]*)?(?:#\\S*)?"));
  static const QRegularExpression kEmail(
      QStringLiteral("([A-Za-z0-9._%+-])[A-Za-z0-9._%+-]*@([A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)+)"));
  if (!line.contains(QLatin1Char('@')) && !line.contains(QLatin1String("://"))) return line;
  QString out = line;
  out.replace(kUrl, QStringLiteral("\\1\\2"));
  out.replace(kEmail, QStringLiteral("\\1***@\\2"));
  return out;
}

QString LogFileWriter::formatLine(const Log& entry, const QString& time) {
  QString payload = maskSecretsInLine(entry.payload);
  payload.replace(QLatin1Char('\r'), QLatin1Char(' '));
  payload.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return QLatin1Char('[') + time + QStringLiteral("] [") + QLatin1String(fileTag(entry.logLevel)) +
         QStringLiteral("] ") + payload;
}

void LogFileWriter::append(const Log& entry) {
  if (core_->closed) return;
  if (entry.logLevel == LogLevel::debug || entry.logLevel == LogLevel::silent) return;
  const QString time = entry.dateTime.isEmpty() ? writerTime(core_->nowMicros()) : entry.dateTime;
  enqueueLine(formatLine(entry, time));
}

void LogFileWriter::enqueueLine(const QString& line) {
  auto& c = core_;
  if (c->closed) return;
  c->pending.push_back(line);
  while (c->pending.size() > static_cast<std::size_t>(kMaxPendingLines)) c->pending.pop_front();
  if (!c->flushTimer) {
    c->flushTimer = c->context->service<ClockService>().clock().createTimer();
    c->flushTimer->setSingleShot(true);
    std::weak_ptr<Core> weak = c;
    c->flushTimer->setCallback([weak] {
      if (auto core = weak.lock()) runFlush(core);
    });
  }
  // Lines that arrive while the timer runs join the same batch.
  if (!c->flushTimer->isActive()) c->flushTimer->start(kBatchDelay);
}

void LogFileWriter::checkpoint(const QString& name, const CheckpointFields& fields) {
  try {
    if (core_->closed) return;
    QString line =
        QLatin1Char('[') + writerTime(core_->nowMicros()) + QStringLiteral("] CHECKPOINT/") + name;
    for (const auto& [key, value] : fields) {
      if (!value.isValid() || value.isNull()) continue;
      line += QLatin1Char(' ') + key + QLatin1Char('=') + collapseWhiteSpace(value.toString());
    }
    enqueueLine(line);
  } catch (...) {
    // A checkpoint that cannot be formatted is dropped: it is itself the log.
  }
}

QCoro::Task<void> LogFileWriter::flush() {
  return runFlush(core_);
}

QCoro::Task<void> LogFileWriter::flushAndSync() {
  auto c = core_;
  if (c->closed) co_return;
  // Batches go to the descriptor with write(2) and no buffer of our own, so
  // once the flush is done the operating system holds every byte.
  co_await runFlush(c);
}

QCoro::Task<void> LogFileWriter::close() {
  auto c = core_;
  if (c->closed) co_return;
  c->closed = true;
  c->flushTimer.reset();
  c->checkTimer.reset();
  co_await runFlush(c);
  const int fd = c->sink;
  c->sink = -1;
  if (fd >= 0) {
    auto closeSink = [fd] { ::close(fd); };
    auto closing = c->io.runBlocking(std::move(closeSink));
    co_await closing;
  }
}

QCoro::Task<void> LogFileWriter::purge() {
  auto c = core_;
  Completer<void> mine = co_await enterGate(c);
  try {
    c->flushTimer.reset();
    c->checkTimer.reset();
    c->pending.clear();
    c->bannerWritten = false;
    const int fd = c->sink;
    c->sink = -1;
    QString logPath = c->logPath;
    QString rolledPath = c->rolledPath;
    if (logPath.isEmpty() && !c->disposed) {
      // Not opened in this run: the files of an earlier run are still ours.
      try {
        SharedTask<QString> lookup = supportFolderOf(*c->context);
        const QString support = co_await lookup;
        logPath = support + QLatin1String("/runtime_logs/runtime.log");
        rolledPath = support + QLatin1String("/runtime_logs/runtime.log.1");
      } catch (...) {
        // Without the support folder there is no file to remove.
      }
    }
    auto removeFiles = [fd, logPath, rolledPath] {
      if (fd >= 0) ::close(fd);
      if (!logPath.isEmpty()) QFile::remove(logPath);
      if (!rolledPath.isEmpty()) QFile::remove(rolledPath);
    };
    auto removing = c->io.runBlocking(std::move(removeFiles));
    co_await removing;
    c->opened = false;
  } catch (...) {
    // A failed clear cannot be told in the log it clears; the next open starts it anew.
  }
  leaveGate(c, mine);
}

QCoro::Task<QByteArray> LogFileWriter::readAll() {
  auto c = core_;
  co_await runFlush(c);
  const QString logPath = c->logPath;
  const QString rolledPath = c->rolledPath;
  if (logPath.isEmpty()) co_return QByteArray();
  try {
    auto read = [logPath, rolledPath] {
      QByteArray bytes;
      if (!readWhole(rolledPath, &bytes) || !readWhole(logPath, &bytes)) return QByteArray();
      return bytes;
    };
    auto reading = c->io.runBlocking(std::move(read));
    QByteArray bytes = co_await reading;
    co_return bytes;
  } catch (...) {
    // An unreadable log reads as empty, which its viewer shows; a line
    // logged here would feed the very log being read.
    co_return QByteArray();
  }
}

QCoro::Task<QString> LogFileWriter::readAllText() {
  const QByteArray bytes = co_await readAll();
  if (bytes.isEmpty()) co_return QString();
  co_return QString::fromUtf8(bytes);
}

bool LogFileWriter::isOpened() const {
  return core_->opened;
}
bool LogFileWriter::isClosed() const {
  return core_->closed;
}
int LogFileWriter::pendingLineCount() const {
  return static_cast<int>(core_->pending.size());
}
QString LogFileWriter::logPath() const {
  return core_->logPath;
}
QString LogFileWriter::rolledPath() const {
  return core_->rolledPath;
}

}  // namespace quorvex
