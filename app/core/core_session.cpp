#include "core/core_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "core/core_retry.h"
#include "core/detail/utf8.h"
#include "core/detail/wait_shared.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

class CoreStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

// --- CoreSession -----------------------------------------------------------

std::shared_ptr<CoreSession> CoreSession::create(QString path, StaleTest staleTest,
                                                 LineHandler lineHandler,
                                                 DisconnectHandler disconnectHandler) {
  return std::shared_ptr<CoreSession>(new CoreSession(
      std::move(path), std::move(staleTest), std::move(lineHandler), std::move(disconnectHandler)));
}

CoreSession::CoreSession(QString path, StaleTest staleTest, LineHandler lineHandler,
                         DisconnectHandler disconnectHandler)
    : path_(std::move(path)),
      staleTest_(std::move(staleTest)),
      lineHandler_(std::move(lineHandler)),
      disconnectHandler_(std::move(disconnectHandler)) {}

CoreSession::~CoreSession() {
  // No handler may run for a session that is going away.
  for (auto* reader : findChildren<CoreLineReader*>(Qt::FindDirectChildrenOnly)) delete reader;
  current_ = nullptr;
  if (listener_) listener_->close();
  connected_.complete(QPointer<QLocalSocket>());
}

bool CoreSession::isListening() const {
  return listener_ && listener_->isListening();
}

QCoro::Task<QString> CoreSession::bind() {
  std::weak_ptr<CoreSession> weak = weak_from_this();
  const QString path = path_;
  bool exhausted = false;
  try {
    std::function<QCoro::Task<bool>()> attempt = [weak]() -> QCoro::Task<bool> {
      auto self = weak.lock();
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
  if (exhausted || !self || !self->listener_)
    throw CoreStateError("POSIX listener bind exhausted: " + path.toStdString());
  co_return path;
}

QCoro::Task<bool> CoreSession::bindOnce() {
  if (retired_) co_return false;
  auto* server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(path_)) {
    appLog(QStringLiteral("[core-start] POSIX listener bind failed path=%1: %2")
               .arg(path_, server->errorString()),
           LogLevel::warning);
    delete server;
    co_return false;
  }
  listener_ = server;
  connect(server, &QLocalServer::newConnection, this, &CoreSession::onNewConnection);
  co_return true;
}

bool CoreSession::peerAllowed(QLocalSocket* socket) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  const auto fd = static_cast<int>(socket->socketDescriptor());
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

void CoreSession::onNewConnection() {
  while (listener_ && listener_->hasPendingConnections()) {
    QLocalSocket* socket = listener_->nextPendingConnection();
    if (!socket) break;
    socket->setParent(nullptr);
    if (!peerAllowed(socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    if (!retired_ && !staleTest_() && !connected_.isCompleted()) {
      token_ = std::make_shared<CoreSessionTokenTag>();
      std::weak_ptr<CoreSession> weak = weak_from_this();
      current_ = new CoreLineReader(
          socket, token_, lineHandler_,
          [weak](CoreLineReader* reader) {
            if (auto self = weak.lock()) self->onReaderEnded(reader);
          },
          limits_);
      current_->setParent(this);
      auto* reader = current_;
      QPointer<CoreLineReader> guard(reader);
      connected_.complete(QPointer<QLocalSocket>(socket));
      emit connectionAccepted();
      if (guard) guard->start();
    } else {
      appLog(QStringLiteral("[core-start] rejecting retired/duplicate POSIX accept path=%1")
                 .arg(path_),
             LogLevel::warning);
      socket->abort();
      socket->deleteLater();
    }
  }
}

void CoreSession::onReaderEnded(CoreLineReader* reader) {
  const SessionToken token = reader->token();
  if (disconnectHandler_) disconnectHandler_(token);
  if (token && token == token_) closeConnectionNow();
  reader->deleteLater();
}

void CoreSession::closeConnectionNow() {
  if (!connected_.isCompleted()) return;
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

QCoro::Task<> CoreSession::closeListener() {
  if (QLocalServer* server = listener_) {
    listener_ = nullptr;
    server->close();
    server->deleteLater();
  }
  co_return;
}

QCoro::Task<> CoreSession::retire() {
  auto keep = shared_from_this();
  retired_ = true;
  closeConnectionNow();
  QCoro::Task<> closing = closeListener();
  co_await closing;
  // Ends every wait for a connection that will now never come.
  connected_.complete(QPointer<QLocalSocket>());
}

QCoro::Task<CoreWriteResult> CoreSession::writeLine(QByteArray text,
                                                    std::chrono::milliseconds budget,
                                                    std::function<bool()> stillWanted) {
  if (current_ && token_ && !retired_) {
    // Connected already: no wait at all.
    if ((stillWanted && !stillWanted()) || !current_->isOpen())
      co_return CoreWriteResult{CoreWriteOutcome::retired, {}};
    text.append('\n');
    if (!current_->write(text))
      throw std::runtime_error("core socket write failed: " +
                               current_->socket()->errorString().toStdString());
    co_return CoreWriteResult{CoreWriteOutcome::written, token_};
  }
  std::weak_ptr<CoreSession> weak = weak_from_this();
  ConnectedSignal signal = connected_;
  auto wait = core_detail::waitShared(signal.task(), budget);
  auto waited = co_await wait;
  auto self = weak.lock();
  if (!self || waited.failed()) co_return CoreWriteResult{CoreWriteOutcome::retired, {}};
  if (waited.timedOut()) co_return CoreWriteResult{CoreWriteOutcome::timedOut, {}};
  const QPointer<QLocalSocket>& socket = *waited.value;
  if (!socket || !self->current_ || self->current_->socket() != socket.data() ||
      !self->current_->isOpen())
    co_return CoreWriteResult{CoreWriteOutcome::retired, {}};  // that connection is gone
  if (stillWanted && !stillWanted()) co_return CoreWriteResult{CoreWriteOutcome::retired, {}};
  text.append('\n');
  if (!self->current_->write(text))
    throw std::runtime_error("core socket write failed: " +
                             self->current_->socket()->errorString().toStdString());
  co_return CoreWriteResult{CoreWriteOutcome::written, self->current_->token()};
}

// --- CoreLineReader --------------------------------------------------------

CoreLineReader::CoreLineReader(QLocalSocket* socket, SessionToken token,
                               CoreSession::LineHandler lineHandler,
                               std::function<void(CoreLineReader*)> onEnd, CoreInboundLimits limits)
    : socket_(socket),
      token_(std::move(token)),
      lineHandler_(std::move(lineHandler)),
      onEnd_(std::move(onEnd)),
      limits_(limits) {
  // Qt reads no further ahead than this; the core then waits in the kernel.
  socket_->setReadBufferSize(std::min<qsizetype>(limits_.maxLineBytes, qsizetype{1} << 20));
  connect(socket_, &QLocalSocket::readyRead, this, &CoreLineReader::onReadyRead);
  connect(socket_, &QLocalSocket::disconnected, this, &CoreLineReader::onDisconnected);
  connect(socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError e) {
    if (e == QLocalSocket::PeerClosedError) return;
    appLog(QStringLiteral("[core-ipc] socket inbound stream error: %1").arg(socket_->errorString()),
           LogLevel::warning);
  });
}

CoreLineReader::~CoreLineReader() {
  if (socket_) {
    socket_->disconnect(this);
    socket_->abort();
    delete socket_;
  }
}

void CoreLineReader::start() {
  if (socket_->bytesAvailable() > 0) onReadyRead();
  if (socket_->state() == QLocalSocket::UnconnectedState) onDisconnected();
}

bool CoreLineReader::isOpen() const {
  return !ended_ && !endQueued_ && socket_->state() == QLocalSocket::ConnectedState;
}

bool CoreLineReader::write(const QByteArray& bytes) {
  if (ended_ || endQueued_ || socket_->state() != QLocalSocket::ConnectedState) return false;
  // Straight to the kernel while nothing waits in the socket's own buffer:
  // that path turns its write notifier on and off for every line, two
  // wake-ups of the event loop per call.
  qsizetype sent = 0;
  const qintptr fd = socket_->socketDescriptor();
  if (fd >= 0 && socket_->bytesToWrite() == 0) {
    ssize_t n;
    do {
      n = ::send(static_cast<int>(fd), bytes.constData(), static_cast<size_t>(bytes.size()),
                 MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) sent = n;
  }
  if (sent == bytes.size()) return true;
  // The rest, or all after an error, goes the buffered way, which waits for
  // room or reports the failure.
  const QByteArray rest = bytes.sliced(sent);
  if (socket_->write(rest) != rest.size()) return false;
  socket_->flush();
  return true;
}

void CoreLineReader::close() {
  if (endQueued_) return;
  socket_->abort();
  onDisconnected();
}

void CoreLineReader::onReadyRead() {
  if (endQueued_) return;
  split(socket_->readAll());
  if (withinLimits()) drain();
}

bool CoreLineReader::withinLimits() {
  QString over;
  if (partial_.size() > limits_.maxLineBytes)
    over = QStringLiteral("a line longer than %1 bytes").arg(limits_.maxLineBytes);
  else if (queuedBytes_ + partial_.size() > limits_.maxQueuedBytes)
    over = QStringLiteral("more than %1 bytes waiting").arg(limits_.maxQueuedBytes);
  if (over.isEmpty()) return true;
  appLog(QStringLiteral("[core-ipc] socket inbound stream error: %1; connection dropped").arg(over),
         LogLevel::warning);
  partial_.clear();
  queue_.clear();
  queuedBytes_ = 0;
  close();
  return false;
}

void CoreLineReader::onDisconnected() {
  if (endQueued_) return;
  if (socket_->bytesAvailable() > 0) split(socket_->readAll());
  if (partial_.size() > limits_.maxLineBytes) partial_.clear();
  // Text left at the end of the stream is the last line.
  if (!partial_.isEmpty()) {
    queuedBytes_ += partial_.size();
    queue_.push_back(Item{std::exchange(partial_, {}), false});
  }
  endQueued_ = true;
  queue_.push_back(Item{{}, true});
  drain();
}

void CoreLineReader::split(const QByteArray& chunk) {
  const char* p = chunk.constData();
  const qsizetype n = chunk.size();
  qsizetype start = 0;
  if (skipLineFeed_ && n > 0) {
    if (p[0] == '\n') start = 1;
    skipLineFeed_ = false;
  }
  for (qsizetype i = start; i < n; ++i) {
    const char c = p[i];
    if (c != '\n' && c != '\r') continue;
    partial_.append(p + start, i - start);
    queuedBytes_ += partial_.size();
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
  }
  if (start < n) partial_.append(p + start, n - start);
}

void CoreLineReader::drain() {
  while (!busy_ && !queue_.empty()) {
    Item item = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= item.line.size();
    if (item.end) {
      ended_ = true;
      if (onEnd_) onEnd_(this);
      return;
    }
    if (core_detail::utf16LengthOfUtf8(item.line.constData(), item.line.size()) < 0) {
      appLog(
          QStringLiteral(
              "[core-ipc] socket inbound stream error: malformed UTF-8 in a line (line dropped)"),
          LogLevel::warning);
      continue;
    }
    QCoro::Task<> task = lineHandler_(std::move(item.line), token_);
    if (!task.isReady()) {
      busy_ = true;
      QCoro::connect(std::move(task), this, [this] {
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
