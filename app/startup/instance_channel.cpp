#include "startup/instance_channel.h"

#include <qcoro/qcorolocalsocket.h>
#include <qcoro/qcorotimer.h>
#include <sys/socket.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <chrono>

#include "foundation/async/next_turn.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

InstanceChannel::InstanceChannel() = default;

InstanceChannel::~InstanceChannel() { close(); }

namespace {

// One request: a few link lines and "show". Anything longer is not ours.
constexpr qint64 kRequestLimit = 16 * 1024;
const QByteArray kLinkPrefix = QByteArrayLiteral("link ");
// How long a second start tries to reach the running one, and the pause
// between its tries while no one listens.
constexpr std::chrono::milliseconds kConnectBudget{1000};
constexpr std::chrono::milliseconds kConnectRetryPause{20};

}  // namespace

bool InstanceChannel::listen(const QString& folder, std::function<void()> onShow,
                             std::function<void(QUrl)> onLink) {
  onShow_ = std::move(onShow);
  onLink_ = std::move(onLink);
  const QString path = folder + QLatin1Char('/') + kInstanceChannelName;
  // Only the lock holder gets here, so a file at the path is a leftover.
  QLocalServer::removeServer(path);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    appLog(QStringLiteral("[single-instance] show channel unavailable at %1: %2")
               .arg(path, server_->errorString()),
           LogLevel::warning);
    server_.reset();
    return false;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      auto received = std::make_shared<qint64>(0);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, received] {
        while (socket->canReadLine()) {
          const QByteArray line = socket->readLine(kRequestLimit).trimmed();
          *received += line.size() + 1;
          if (line.startsWith(kLinkPrefix)) {
            const QUrl link = QUrl::fromEncoded(line.mid(kLinkPrefix.size()), QUrl::StrictMode);
            if (link.isValid() && onLink_) onLink_(link);
            continue;
          }
          if (line == "show") {
            appLog(QStringLiteral("[single-instance] a second start asked to show the window"));
            if (onShow_) onShow_();
          }
          // "show" ends a request; anything else ends it too.
          socket->disconnectFromServer();
          return;
        }
        if (*received + socket->bytesAvailable() > kRequestLimit) socket->disconnectFromServer();
      });
    }
  });
  return true;
}

void InstanceChannel::close() {
  if (server_) server_->close();  // removes the socket file
  server_.reset();
}

QCoro::Task<bool> InstanceChannel::requestShow(QString folder, QList<QUrl> links) {
  QLocalSocket socket;
  auto wrapped = qCoro(socket);
  const QString path = folder + QLatin1Char('/') + kInstanceChannelName;
  // The running instance opens its channel once its first window is up: a
  // start that comes while it starts finds no one listening yet, or the
  // socket a crashed one left, and asks again until the budget ends.
  const auto deadline = std::chrono::steady_clock::now() + kConnectBudget;
  bool connected = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) break;
    socket.connectToServer(path, QIODevice::ReadWrite);
    // A local connect ends at once, unless the listener's queue is full.
    if (socket.state() == QLocalSocket::ConnectingState) socket.waitForConnected(int(left.count()));
    if (socket.state() == QLocalSocket::ConnectedState) {
      connected = true;
      break;
    }
    const QLocalSocket::LocalSocketError error = socket.error();
    if (error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError) break;
    socket.abort();
    co_await QCoro::sleepFor(kConnectRetryPause);
  }
  if (!connected) co_return false;
  QByteArray request;
  for (const QUrl& link : links) {
    const QByteArray encoded = link.toEncoded();
    if (encoded.contains('\n') || request.size() + encoded.size() + 16 > kRequestLimit) continue;
    request += kLinkPrefix + encoded + '\n';
  }
  request += "show\n";
  socket.write(request);
  const bool written =
      (co_await wrapped.waitForBytesWritten(std::chrono::milliseconds(1000))).has_value();
  // Resumed inside the socket's bytesWritten: it goes on a turn of its own.
  co_await nextTurn();
  socket.disconnectFromServer();
  co_return written || socket.bytesToWrite() == 0;
}

}  // namespace quorvex
