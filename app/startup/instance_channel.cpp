#include "startup/instance_channel.h"

#include <qcoro/qcorolocalsocket.h>
#include <sys/socket.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include "foundation/logging/app_log.h"

namespace quorvex {

InstanceChannel::InstanceChannel() = default;

InstanceChannel::~InstanceChannel() { close(); }

bool InstanceChannel::listen(const QString& folder, std::function<void()> onShow) {
  onShow_ = std::move(onShow);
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
      // One short line; anything else from the peer is ignored.
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        const QByteArray line = socket->readLine(64).trimmed();
        if (line == "show") {
          appLog(QStringLiteral("[single-instance] a second start asked to show the window"));
          if (onShow_) onShow_();
        }
        socket->disconnectFromServer();
      });
    }
  });
  return true;
}

void InstanceChannel::close() {
  if (server_) server_->close();  // removes the socket file
  server_.reset();
}

QCoro::Task<bool> InstanceChannel::requestShow(QString folder) {
  QLocalSocket socket;
  auto wrapped = qCoro(socket);
  const bool connected =
      co_await wrapped.connectToServer(folder + QLatin1Char('/') + kInstanceChannelName,
                                       QIODevice::ReadWrite, std::chrono::milliseconds(1000));
  if (!connected) co_return false;
  socket.write("show\n");
  const bool written =
      (co_await wrapped.waitForBytesWritten(std::chrono::milliseconds(1000))).has_value();
  socket.disconnectFromServer();
  co_return written || socket.bytesToWrite() == 0;
}

}  // namespace quorvex
