#pragma once
// Outbound connections: directly, or through a SOCKS5 or HTTP upstream
// proxy node, handing back a socket that carries the tunnelled stream.
#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <functional>
#include <memory>

namespace devcore {

struct Upstream {
  enum class Kind { Direct, Socks5, Http };
  Kind kind = Kind::Direct;
  QString server;
  quint16 port = 0;
  QString username;
  QString password;
  // The upstream this one is reached through (dialer-proxy); none: directly.
  std::shared_ptr<const Upstream> via;
};

// socket: connected to host:port (through the upstream), owned by the callee,
// without parent; early: bytes the far end already sent after the handshake.
// On failure socket is null and error says why.
using DialDone = std::function<void(QTcpSocket* socket, QByteArray early, QString error)>;

void dialVia(const Upstream& upstream, const QString& host, quint16 port, int timeoutMs,
             DialDone done);

}  // namespace devcore
