/*
 * Carries one launch attempt's line traffic over a Unix socket. The listener takes one peer at a
 * time; its reader cuts the incoming bytes into lines and hands them to the line handler one after
 * another, while requests go out through the same reader. A token made at accept ties the reader,
 * the connected signal and the write results to one connection, so that a late event of an earlier
 * connection is not taken for the current one. Closing a connection puts a fresh signal in place
 * for the next; retiring ends that for good. Handlers may run inside most of these steps, so state
 * is changed before they are called.
 */
#include "core/core_session.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/core_retry.h"
#include "core/detail/json_line.h"
#include "core/detail/wait_shared.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

// Larger line buffers are freed rather than kept for the next line.
constexpr qsizetype kSpareLineBytes = 64 * 1024;
// The most written to the core in one turn of the interface thread.
constexpr qsizetype kWriteSliceBytes = qsizetype{1} << 20;

class CoreStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Hands each accepted descriptor on as it is, without a socket object.
class CoreListener final : public QLocalServer {
 public:
  CoreListener(QObject* parent, std::function<void(int)> onAccepted)
      : QLocalServer(parent), onAccepted_(std::move(onAccepted)) {}

 protected:
  // Ownership of the descriptor passes to the callback, which has to close it or give it to a
  // reader.
  void incomingConnection(quintptr descriptor) override {
    onAccepted_(static_cast<int>(descriptor));
  }

 private:
  std::function<void(int)> onAccepted_;
};

QString errnoText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// The peer went away: the end of the stream, not an error worth a word.
bool isPeerGone(int error) {
  return error == EPIPE || error == ECONNRESET;
}

}  // namespace

// --- CoreSession -----------------------------------------------------------

std::shared_ptr<CoreSession> CoreSession::create(QString path, StaleTest staleTest,
                                                 LineHandler lineHandler,
                                                 DisconnectHandler disconnectHandler) {
  // The constructor is private, so make_shared cannot reach it. The session must be owned by a
  // shared_ptr, because its waits and callbacks depend on weak_from_this.
  return std::shared_ptr<CoreSession>(new CoreSession(
      std::move(path), std::move(staleTest), std::move(lineHandler), std::move(disconnectHandler)));
}

CoreSession::CoreSession(QString path, StaleTest staleTest, LineHandler lineHandler,
                         DisconnectHandler disconnectHandler)
    : path_(std::move(path)),
      staleTest_(std::move(staleTest)),
      lineHandler_(std::move(lineHandler)),
      disconnectHandler_(std::move(disconnectHandler)) {}

// Readers are deleted here because the base class would delete its children only after this
// class's members are gone. Deleting a reader closes its descriptor without reporting an end.
CoreSession::~CoreSession() {
  // No handler may run for a session that is going away.
  for (auto* reader : findChildren<CoreLineReader*>(Qt::FindDirectChildrenOnly)) delete reader;
  current_ = nullptr;
  if (listener_) listener_->close();
  // Wakes the writers still waiting; their weak pointer no longer locks, so they answer retired.
  connected_.complete(SessionToken());
}

bool CoreSession::isListening() const {
  return listener_ && listener_->isListening();
}

// Only a weak pointer is held across the pauses between tries, so a bind under way does not keep
// the session alive. An attempt holds the session only while it runs.
QCoro::Task<QString> CoreSession::bind() {
  std::weak_ptr<CoreSession> weak = weak_from_this();
  const QString path = path_;
  bool exhausted = false;
  try {
    std::function<QCoro::Task<bool>()> attempt = [weak]() -> QCoro::Task<bool> {
      auto self = weak.lock();
      // Answering true ends the retry at once; the check after the loop then finds no session and
      // throws.
      if (!self) co_return true;  // nothing left to bind for
      QCoro::Task<bool> once = self->bindOnce();
      const bool bound = co_await once;
      co_return bound;
    };
    std::function<bool(const bool&)> again = [](const bool& bound) { return !bound; };
    QCoro::Task<bool> tries = retryWithBackoff<bool>(std::move(attempt), std::move(again));
    co_await tries;
  } catch (const RetryExhaustedError&) {
    exhausted = true;  // thrown below: GCC 12 mishandles a throw inside a coroutine's catch
  }
  auto self = weak.lock();
  // A successful try is not enough: the listener may have been closed or the session destroyed
  // before this point, and then the path must not be reported as bound.
  if (exhausted || !self || !self->listener_)
    throw CoreStateError("POSIX listener bind exhausted: " + path.toStdString());
  co_return path;
}

// On a retired session this answers false, so bind uses up its tries and fails rather than opening
// a listener after retirement.
QCoro::Task<bool> CoreSession::bindOnce() {
  if (retired_) co_return false;
  auto* server = new CoreListener(this, [this](int fd) { onNewConnection(fd); });
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(path_)) {
    appLog(QStringLiteral("[core-start] POSIX listener bind failed path=%1: %2")
               .arg(path_, server->errorString()),
           LogLevel::warning);
    delete server;
    co_return false;
  }
  // Set only after listen succeeded; the last check in bind relies on that.
  listener_ = server;
  co_return true;
}

// The credentials come from the kernel, recorded when the peer connected, not from anything the
// peer sends.
bool CoreSession::peerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    appLog(
        QStringLiteral("[core-start] rejecting POSIX peer without credentials path=%1").arg(path_),
        LogLevel::warning);
    return false;
  }
  const bool uidOk = cred.uid == getuid();
  const bool pidOk = !expectedPeerPid_ || cred.pid == *expectedPeerPid_;
  if (uidOk && pidOk) return true;
  appLog(QStringLiteral("[core-start] rejecting POSIX peer uid=%1 pid=%2 path=%3 (not our core)")
             .arg(cred.uid)
             .arg(cred.pid)
             .arg(path_),
         LogLevel::warning);
  return false;
}

// Owns the descriptor from here on: each path closes it or passes it to a reader.
void CoreSession::onNewConnection(int fd) {
  // Non-blocking, and not inherited by the core or any other child.
  const int flags = fcntl(fd, F_GETFL);
  // The read loop goes on until the kernel has nothing more, so a blocking descriptor could stop
  // the interface thread after a chunk that was filled exactly.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    ::close(fd);
    return;
  }
  if (!peerAllowed(fd)) {
    ::close(fd);
    return;
  }
  // A completed signal stands for a connection already in place. Another peer is taken only after
  // closeConnectionNow has replaced the signal.
  if (!retired_ && !staleTest_() && !connected_.isCompleted()) {
    token_ = std::make_shared<CoreSessionTokenTag>();
    std::weak_ptr<CoreSession> weak = weak_from_this();
    current_ = new CoreLineReader(
        fd, token_, lineHandler_,
        [weak](CoreLineReader* reader) {
          if (auto self = weak.lock()) self->onReaderEnded(reader);
        },
        limits_);
    current_->setParent(this);
    // Completing the signal and emitting can run code that closes the connection and deletes the
    // reader, so start is called only if the reader still exists.
    QPointer<CoreLineReader> guard(current_);
    connected_.complete(token_);
    emit connectionAccepted();
    if (guard) guard->start();
  } else {
    appLog(
        QStringLiteral("[core-start] rejecting retired/duplicate POSIX accept path=%1").arg(path_),
        LogLevel::warning);
    ::close(fd);
  }
}

// Called by the reader after its queued lines. The disconnect handler hears of each ended reader,
// but the session's state is reset only while the token is still the current one; otherwise the
// end of an old connection would close its successor. Deletion is deferred because the reader's
// own drain is still on the stack.
void CoreSession::onReaderEnded(CoreLineReader* reader) {
  const SessionToken token = reader->token();
  if (disconnectHandler_) disconnectHandler_(token);
  if (token && token == token_) closeConnectionNow();
  reader->deleteLater();
}

// Does nothing without a connection. The token and the pointer are cleared before the reader is
// closed, since closing may call onReaderEnded at once, and the cleared token keeps that call from
// coming back here.
void CoreSession::closeConnectionNow() {
  if (!connected_.isCompleted()) return;
  // The fresh signal lets another peer in and gives new writers something to wait on. A retired
  // session keeps the completed one, so a later writer wakes at once, finds no connection and
  // answers retired.
  if (!retired_) connected_ = ConnectedSignal();
  token_.reset();
  CoreLineReader* reader = current_;
  current_ = nullptr;
  if (reader) reader->close();
}

QCoro::Task<> CoreSession::closeConnection() {
  closeConnectionNow();
  co_return;
}

// The pointer is cleared first, so isListening is false at once and a second call does nothing.
// Deletion is deferred because this can run from within the server's own accept.
QCoro::Task<> CoreSession::closeListener() {
  if (QLocalServer* server = listener_) {
    listener_ = nullptr;
    server->close();
    server->deleteLater();
  }
  co_return;
}

QCoro::Task<> CoreSession::retire() {
  // Handlers called while closing may drop the last outside reference, so the session holds itself
  // until the end.
  auto keep = shared_from_this();
  // Set before closing: the signal is then not replaced, and no further peer is accepted.
  retired_ = true;
  closeConnectionNow();
  QCoro::Task<> closing = closeListener();
  co_await closing;
  // Ends every wait for a connection that will now never come.
  connected_.complete(SessionToken());
}

QCoro::Task<CoreWriteResult> CoreSession::writeLine(QByteArray text,
                                                    std::chrono::milliseconds budget,
                                                    std::function<bool()> stillWanted) {
  if (isConnectedNow()) {
    // Connected already: no wait at all.
    if (stillWanted && !stillWanted()) co_return CoreWriteResult{CoreWriteOutcome::retired, {}};
    co_return writeLineNow(std::move(text));
  }
  // The session may be destroyed during the wait, so what follows goes through the locked pointer
  // and not through this.
  std::weak_ptr<CoreSession> weak = weak_from_this();
  ConnectedSignal signal = connected_;
  auto wait = core_detail::waitShared(signal.task(), budget);
  auto waited = co_await wait;
  auto self = weak.lock();
  if (!self || waited.failed()) co_return CoreWriteResult{CoreWriteOutcome::retired, {}};
  if (waited.timedOut()) co_return CoreWriteResult{CoreWriteOutcome::timedOut, {}};
  const SessionToken& announced = *waited.value;
  // The connection announced may have closed, or been replaced, before this resumes. The line is
  // not passed on to a successor it was not meant for.
  if (!announced || !self->current_ || self->current_->token() != announced ||
      !self->current_->isOpen())
    co_return CoreWriteResult{CoreWriteOutcome::retired, {}};  // that connection is gone
  // Asked after the wait and with no suspension before the write, so the answer still holds when
  // the bytes go out.
  if (stillWanted && !stillWanted()) co_return CoreWriteResult{CoreWriteOutcome::retired, {}};
  co_return self->writeLineNow(std::move(text));
}

CoreWriteResult CoreSession::writeLineNow(QByteArray text) {
  if (!isConnectedNow() || !current_->isOpen())
    return CoreWriteResult{CoreWriteOutcome::retired, {}};
  text.append('\n');
  if (!current_->write(text))
    throw std::runtime_error("core socket write failed: " + current_->errorString().toStdString());
  // Written means taken by the socket or kept in the reader's backlog, not that the core has read
  // it.
  return CoreWriteResult{CoreWriteOutcome::written, token_};
}

// --- CoreLineReader --------------------------------------------------------

CoreLineReader::CoreLineReader(int fd, SessionToken token, CoreSession::LineHandler lineHandler,
                               std::function<void(CoreLineReader*)> onEnd, CoreInboundLimits limits)
    : fd_(fd),
      token_(std::move(token)),
      lineHandler_(std::move(lineHandler)),
      onEnd_(std::move(onEnd)),
      limits_(limits) {
  readable_ = new QSocketNotifier(static_cast<qintptr>(fd_), QSocketNotifier::Read, this);
  connect(readable_, &QSocketNotifier::activated, this, &CoreLineReader::onReadable);
}

CoreLineReader::~CoreLineReader() {
  release();
}

// A descriptor of -1 marks the work as done, so repeated calls do nothing. The notifiers are
// disabled before the close, because the kernel may give the same number to the next file opened.
// Unsent bytes are dropped, but lines already queued are still handed on.
void CoreLineReader::release() {
  if (fd_ < 0) return;
  // Possibly inside a notifier's own signal: disabled now, deleted later.
  for (QSocketNotifier* notifier :
       {std::exchange(readable_, nullptr), std::exchange(writable_, nullptr)}) {
    if (!notifier) continue;
    notifier->setEnabled(false);
    notifier->deleteLater();
  }
  backlog_.clear();
  ::close(fd_);
  fd_ = -1;
}

void CoreLineReader::start() {
  onReadable();
}

bool CoreLineReader::isOpen() const {
  return !ended_ && !endQueued_ && fd_ >= 0;
}

bool CoreLineReader::write(const QByteArray& bytes) {
  if (!isOpen()) {
    error_ = QStringLiteral("the connection is closed");
    return false;
  }
  // Behind bytes still waiting: after them, in order.
  if (!backlog_.isEmpty()) {
    backlog_.append(bytes);
    return true;
  }
  qsizetype sent = 0;
  // A large request goes a slice a turn: the core reads as fast as it is
  // written, so sending until the socket is full would hold the interface
  // for the whole request.
  while (sent < bytes.size() && sent < kWriteSliceBytes) {
    // Without MSG_NOSIGNAL a send to a peer that has gone would raise SIGPIPE, which by default
    // ends the process; with it the call fails with EPIPE.
    const ssize_t n = ::send(fd_, bytes.constData() + sent,
                             static_cast<size_t>(std::min(bytes.size() - sent, kWriteSliceBytes - sent)),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += n;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    error_ = errnoText(errno);
    return false;
  }
  if (sent == bytes.size()) return true;
  // The socket is full: the rest goes when it has room.
  backlog_ = bytes.sliced(sent);
  // Also reached when the slice is used up: of a 3 MiB request at most 1 MiB goes now and the rest
  // in later turns. The notifier is made on first need and disabled whenever the backlog is empty,
  // as a socket with room would otherwise wake the event loop without end.
  if (!writable_) {
    writable_ = new QSocketNotifier(static_cast<qintptr>(fd_), QSocketNotifier::Write, this);
    connect(writable_, &QSocketNotifier::activated, this, &CoreLineReader::onWritable);
  }
  writable_->setEnabled(true);
  return true;
}

void CoreLineReader::onWritable() {
  qsizetype sent = 0;
  while (!backlog_.isEmpty() && fd_ >= 0) {
    // The rest on the next turn: the notifier stays on.
    if (sent >= kWriteSliceBytes) return;
    const ssize_t n = ::send(fd_, backlog_.constData(),
                             static_cast<size_t>(std::min(backlog_.size(), kWriteSliceBytes - sent)),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      backlog_.remove(0, n);
      sent += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A send that takes nothing counts as a peer gone, so the loop cannot spin on it.
    const int error = n < 0 ? errno : EPIPE;
    if (!isPeerGone(error))
      appLog(QStringLiteral("[core-ipc] socket inbound stream error: %1").arg(errnoText(error)),
             LogLevel::warning);
    close();
    return;
  }
  if (writable_) writable_->setEnabled(false);
}

// The descriptor goes first, then the end is queued behind the waiting lines. If no line is being
// worked on, the end callback runs before this returns.
void CoreLineReader::close() {
  if (endQueued_) return;
  release();
  onDisconnected();
}

void CoreLineReader::onReadable() {
  if (endQueued_ || fd_ < 0) return;
  // Qt read no further ahead than this; the core then waits in the kernel.
  const qsizetype most = std::min<qsizetype>(limits_.maxLineBytes, qsizetype{1} << 20);
  char chunk[16384];
  qsizetype taken = 0;
  bool atEnd = false;
  // With the default limits one wake-up makes at most 64 reads of 16 KiB, which is 1 MiB. The
  // notifier fires again while bytes remain, so other work gets its turn in between.
  while (taken < most) {
    const ssize_t n = ::read(fd_, chunk, sizeof(chunk));
    if (n > 0) {
      split(chunk, n);
      // The connection is already closed and its end queued, so nothing more may be read.
      if (!withinLimits()) return;
      taken += n;
      if (static_cast<std::size_t>(n) < sizeof(chunk)) break;  // drained for now
      continue;
    }
    if (n == 0) {
      atEnd = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    if (!isPeerGone(errno))
      appLog(QStringLiteral("[core-ipc] socket inbound stream error: %1").arg(errnoText(errno)),
             LogLevel::warning);
    atEnd = true;
    break;
  }
  if (atEnd) {
    release();
    onDisconnected();
    return;
  }
  // Lines are handed on only after the loop, so a handler that closes the connection cannot do so
  // between two reads.
  drain();
}

// A line of exactly maxLineBytes still passes. The unfinished line counts towards the total: with
// the default 128 MiB, 100 waiting and 30 in progress are too much.
bool CoreLineReader::withinLimits() {
  QString over;
  if (partial_.size() > limits_.maxLineBytes)
    over = QStringLiteral("a line longer than %1 bytes").arg(limits_.maxLineBytes);
  else if (queuedBytes_ + partial_.size() > limits_.maxQueuedBytes)
    over = QStringLiteral("more than %1 bytes waiting").arg(limits_.maxQueuedBytes);
  if (over.isEmpty()) return true;
  appLog(QStringLiteral("[core-ipc] socket inbound stream error: %1; connection dropped").arg(over),
         LogLevel::warning);
  // Emptied before closing, or the partial text would be queued as a last line and the waiting
  // lines would still be handled.
  partial_.clear();
  queue_.clear();
  queuedBytes_ = 0;
  close();
  return false;
}

void CoreLineReader::onDisconnected() {
  if (endQueued_) return;
  if (partial_.size() > limits_.maxLineBytes) partial_.clear();
  // Text left at the end of the stream is the last line.
  if (!partial_.isEmpty()) {
    queuedBytes_ += partial_.size();
    queue_.push_back(Item{std::exchange(partial_, {}), false});
  }
  // Set before drain, whose handlers may call close again; that call then returns at once, and a
  // single end marker enters the queue.
  endQueued_ = true;
  queue_.push_back(Item{{}, true});
  drain();
}

// Queues each finished line and keeps the text after the last line end in partial_ for the next
// chunk. A line end may be split between chunks: "ab\r" queues "ab" and sets skipLineFeed_, then
// "\ncd\n" has its first byte skipped and queues "cd", with no empty line between them.
void CoreLineReader::split(const char* p, qsizetype n) {
  qsizetype start = 0;
  if (skipLineFeed_ && n > 0) {
    if (p[0] == '\n') start = 1;
    skipLineFeed_ = false;
  }
  // The next of each kind of line end, found a block at a time.
  const char* nextFeed = static_cast<const char*>(std::memchr(p + start, '\n', n - start));
  const char* nextReturn = static_cast<const char*>(std::memchr(p + start, '\r', n - start));
  while (nextFeed || nextReturn) {
    const char* stop = !nextReturn ? nextFeed
                       : !nextFeed ? nextReturn
                                   : std::min(nextFeed, nextReturn);
    qsizetype i = stop - p;
    const char c = *stop;
    if (partial_.isEmpty()) {
      // The buffer went away with the last line, so the one drain has put aside is used again.
      if (partial_.capacity() == 0) partial_.swap(spare_);
      // Kept with room past its end, so the decoder reads it in place.
      partial_.reserve(i - start + static_cast<qsizetype>(core_detail::kLinePadding));
    }
    partial_.append(p + start, i - start);
    queuedBytes_ += partial_.size();
    // The overlong line stays in partial_, where withinLimits finds it.
    if (partial_.size() > limits_.maxLineBytes) return;  // refused by the caller
    queue_.push_back(Item{std::exchange(partial_, {}), false});
    if (c == '\r') {
      if (i + 1 < n) {
        if (p[i + 1] == '\n') ++i;
      } else {
        skipLineFeed_ = true;
      }
    }
    start = i + 1;
    // A position found earlier that still lies ahead is kept. One already passed, such as the line
    // feed of a "\r\n" just consumed, is searched for again from the new start.
    auto after = [&](const char* found, char what) -> const char* {
      if (found && found >= p + start) return found;
      return start < n ? static_cast<const char*>(std::memchr(p + start, what, n - start))
                       : nullptr;
    };
    nextFeed = after(nextFeed, '\n');
    nextReturn = after(nextReturn, '\r');
  }
  if (start < n) partial_.append(p + start, n - start);
}

// Hands on queued lines until the queue is empty, the end is reported or a handler's task is
// unfinished. In the last case busy_ holds back further lines, even when reads call this again,
// until the task is done.
void CoreLineReader::drain() {
  while (!busy_ && !queue_.empty()) {
    // Taken off the queue before the handler runs, since a handler that closes the connection
    // enters drain again and must not meet the same line.
    Item item = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= item.line.size();
    if (item.end) {
      ended_ = true;
      if (onEnd_) onEnd_(this);
      return;
    }
    if (!simdjson::validate_utf8(item.line.constData(),
                                 static_cast<std::size_t>(item.line.size()))) {
      appLog(
          QStringLiteral(
              "[core-ipc] socket inbound stream error: malformed UTF-8 in a line (line dropped)"),
          LogLevel::warning);
      continue;
    }
    // Shared, not moved: a handler that keeps no hold on it gives the
    // buffer back for the next line.
    std::optional<QCoro::Task<>> task = lineHandler_(item.line, token_);
    // Detached means that neither the handler nor its task kept a share of the bytes, so the
    // buffer may be overwritten.
    if (item.line.isDetached() && item.line.capacity() <= kSpareLineBytes) {
      item.line.resize(0);
      spare_.swap(item.line);
    }
    // A task that is already finished needs no wait, and the loop goes on. Otherwise its
    // completion resumes the loop, with the reader as context so that the continuation is tied to
    // the reader's life.
    if (task && !task->isReady()) {
      busy_ = true;
      QCoro::connect(std::move(*task), this, [this] {
        busy_ = false;
        drain();
      });
      return;
    }
  }
}

// --- Endpoint clean-up -----------------------------------------------------

QCoro::Task<> cleanupSessionEndpoint(int generation, std::shared_ptr<CoreSession> session,
                                     std::optional<QString> folder) {
  if (session) {
    // A failure here is logged and the files are still dealt with.
    try {
      QCoro::Task<> retiring = session->retire();
      co_await retiring;
    } catch (const std::exception& e) {
      appLog(QStringLiteral("[core-start] POSIX transport retirement failed gen=%1 "
                            "path=%2: %3; successor uses its own endpoint")
                 .arg(generation)
                 .arg(folder.value_or(session->socketPath()), QString::fromUtf8(e.what())),
             LogLevel::warning);
    }
  }
  if (!folder) co_return;
  const QString socketFile = *folder + QStringLiteral("/core.sock");
  QString failure;
  // Closing the listener may have removed the socket file already, so a missing one is no failure.
  // If the file cannot be deleted, the folder is not tried.
  if (QFile::exists(socketFile) && !QFile::remove(socketFile))
    failure = QStringLiteral("cannot delete ") + socketFile;
  // Non-recursive: anything else in the folder is left for diagnosis.
  else if (QDir(*folder).exists() && !QDir().rmdir(*folder))
    failure = QStringLiteral("cannot delete folder ") + *folder;
  if (!failure.isEmpty())
    appLog(QStringLiteral("[core-start] POSIX endpoint cleanup failed gen=%1 path=%2: "
                          "%3; retaining diagnostic path")
               .arg(generation)
               .arg(*folder, failure),
           LogLevel::warning);
}

}  // namespace quorvex
