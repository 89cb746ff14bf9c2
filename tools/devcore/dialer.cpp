/*
 * Opens a TCP stream to a target, directly or through SOCKS5 or HTTP CONNECT proxies, and passes
 * the socket to a callback. Each hop is one DialJob, which connects, moves through its steps as
 * replies arrive and ends in succeed or fail. In a chain, each further job adopts the socket that
 * the one before it delivered. Jobs are driven by the event loop and delete themselves when they
 * end.
 */
#include "dialer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>

namespace devcore {
namespace {

// One dial in flight: connect, run the upstream's handshake, hand over.
class DialJob : public QObject {
 public:
  // timeoutMs covers the connect and handshake of this job alone, so a chain of three proxies at
  // 5000 ms each may take about 15000 ms.
  DialJob(const Upstream& up, const QString& host, quint16 port, int timeoutMs, DialDone done,
          QTcpSocket* adopted = nullptr, QByteArray early = {})
      : up_(up), host_(host), port_(port), done_(std::move(done)) {
    socket_ = new QTcpSocket(this);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { fail("i/o timeout"); });
    connect(socket_, &QTcpSocket::connected, this, &DialJob::onConnected);
    connect(socket_, &QTcpSocket::readyRead, this, &DialJob::onRead);
    connect(socket_, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { fail(socket_->errorString()); });
    timer_.start(timeoutMs);
    if (adopted) {
      // Already connected to the upstream (through the one before it).
      socket_->deleteLater();
      socket_ = adopted;
      socket_->setParent(this);
      buf_ = early;
      connect(socket_, &QTcpSocket::readyRead, this, &DialJob::onRead);
      connect(socket_, &QTcpSocket::errorOccurred, this,
              [this](QAbstractSocket::SocketError) { fail(socket_->errorString()); });
      connect(socket_, &QTcpSocket::disconnected, this, [this] { fail("upstream closed during the handshake"); });
      // An adopted socket will not emit connected again, so the handshake is started by hand, from
      // the event loop once the constructor has returned.
      QTimer::singleShot(0, this, &DialJob::onConnected);
      return;
    }
    if (up_.kind == Upstream::Kind::Direct) {
      socket_->connectToHost(host_, port_);
    } else {
      socket_->connectToHost(up_.server, up_.port);
    }
  }

 private:
  enum class Step { Connecting, SocksMethod, SocksAuth, SocksReply, HttpReply, Done };

  // Sends the first handshake message, or finishes at once when there is no proxy. The step is set
  // along with each request because onRead chooses its parser by it.
  void onConnected() {
    if (up_.kind == Upstream::Kind::Direct) return succeed({});
    if (up_.kind == Upstream::Kind::Http) {
      QByteArray target = hostPort();
      QByteArray req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
      if (!up_.username.isEmpty()) {
        req += "Proxy-Authorization: Basic " +
               (up_.username + ":" + up_.password).toUtf8().toBase64() + "\r\n";
      }
      req += "\r\n";
      step_ = Step::HttpReply;
      socket_->write(req);
      return;
    }
    step_ = Step::SocksMethod;
    if (up_.username.isEmpty()) {
      // Version 5, one method offered, 0 for no authentication. The explicit length is needed
      // because the literal contains a zero byte, where a plain C string would end.
      socket_->write(QByteArray("\x05\x01\x00", 3));
    } else {
      // With a user name, both no authentication (0) and user name with password (2) are offered,
      // and the server picks.
      socket_->write(QByteArray("\x05\x02\x00\x02", 4));
    }
  }

  // IPv6 literals get brackets to keep their colons apart from the port: 2001:db8::1 and 443 give
  // "[2001:db8::1]:443".
  QByteArray hostPort() const {
    QHostAddress addr;
    QByteArray h = host_.toUtf8();
    if (addr.setAddress(host_) && addr.protocol() == QAbstractSocket::IPv6Protocol) {
      h = "[" + h + "]";
    }
    return h + ":" + QByteArray::number(port_);
  }

  void sendSocksConnect() {
    QByteArray req("\x05\x01\x00", 3);
    QHostAddress addr;
    // The branches share this one parse. A host that is no address literal has neither protocol
    // and is sent as a name, which leaves resolving it to the upstream.
    if (addr.setAddress(host_) && addr.protocol() == QAbstractSocket::IPv4Protocol) {
      req += '\x01';
      quint32 v4 = addr.toIPv4Address();
      for (int shift = 24; shift >= 0; shift -= 8) req += static_cast<char>((v4 >> shift) & 0xff);
    } else if (addr.protocol() == QAbstractSocket::IPv6Protocol) {
      req += '\x04';
      Q_IPV6ADDR v6 = addr.toIPv6Address();
      req += QByteArray(reinterpret_cast<const char*>(v6.c), 16);
    } else {
      QByteArray name = host_.toUtf8();
      // The length field is a single byte, hence the limit of 255.
      if (name.size() > 255) return fail("host name too long for SOCKS5");
      req += '\x03';
      req += static_cast<char>(name.size());
      req += name;
    }
    // The port is also sent high byte first: 443 becomes 01 bb.
    req += static_cast<char>(port_ >> 8);
    req += static_cast<char>(port_ & 0xff);
    step_ = Step::SocksReply;
    socket_->write(req);
  }

  void onRead() {
    // A reply may arrive in pieces, so bytes pile up here and each step returns until it has
    // enough, then removes just its own part.
    buf_ += socket_->readAll();
    switch (step_) {
      case Step::SocksMethod: {
        if (buf_.size() < 2) return;
        const char method = buf_[1];
        buf_.remove(0, 2);
        if (method == '\x00') return sendSocksConnect();
        // Method 2 is accepted only if it was offered. Any other choice, including ff for "none
        // acceptable", ends the dial.
        if (method == '\x02' && !up_.username.isEmpty()) {
          // Each field follows a one-byte length, so both are cut to 255 bytes to keep length and
          // content in agreement.
          QByteArray u = up_.username.toUtf8().left(255);
          QByteArray p = up_.password.toUtf8().left(255);
          QByteArray auth("\x01", 1);
          auth += static_cast<char>(u.size());
          auth += u;
          auth += static_cast<char>(p.size());
          auth += p;
          step_ = Step::SocksAuth;
          socket_->write(auth);
          return;
        }
        return fail("socks5 upstream refused every offered authentication method");
      }
      case Step::SocksAuth:
        if (buf_.size() < 2) return;
        if (buf_[1] != '\x00') return fail("socks5 upstream rejected the user name or password");
        buf_.remove(0, 2);
        return sendSocksConnect();
      case Step::SocksReply: {
        // The fifth byte is needed because it holds the length when the bound address is a name.
        if (buf_.size() < 5) return;
        if (buf_[1] != '\x00') {
          return fail("socks5 upstream refused the connect (reply " +
                      QString::number(static_cast<unsigned char>(buf_[1])) + ")");
        }
        // Full reply length: 4 bytes of header, the address, 2 of port. IPv4 takes 10; a name of
        // 11 bytes takes 4 + 1 + 11 + 2 = 18.
        int need = 0;
        switch (buf_[3]) {
          case '\x01':
            need = 4 + 4 + 2;
            break;
          case '\x04':
            need = 4 + 16 + 2;
            break;
          case '\x03':
            need = 4 + 1 + static_cast<unsigned char>(buf_[4]) + 2;
            break;
          default:
            return fail("socks5 upstream sent an unknown address type");
        }
        if (buf_.size() < need) return;
        buf_.remove(0, need);
        // What follows the reply already belongs to the tunnelled stream and must reach the
        // callback, since it has been read off the socket.
        return succeed(buf_);
      }
      case Step::HttpReply: {
        qsizetype end = buf_.indexOf("\r\n\r\n");
        if (end < 0) {
          // Bounds the memory spent on an upstream that never ends its headers.
          if (buf_.size() > 16 * 1024) fail("http upstream sent an oversized reply");
          return;
        }
        QByteArray status = buf_.left(buf_.indexOf("\r\n"));
        QList<QByteArray> parts = status.split(' ');
        // Only status 200 opens the tunnel: "HTTP/1.1 200 OK" passes, while a 407 fails with its
        // status line in the error.
        if (parts.size() < 2 || parts[1] != "200") {
          return fail("http upstream refused the connect: " + QString::fromUtf8(status));
        }
        return succeed(buf_.mid(end + 4));
      }
      case Step::Connecting:
      case Step::Done:
        return;
    }
  }

  void succeed(QByteArray early) {
    if (step_ == Step::Done) return;
    step_ = Step::Done;
    timer_.stop();
    // From here the socket belongs to the receiver. It must lose this job's handlers and its
    // parent, or deleting the job would delete the socket too.
    disconnect(socket_, nullptr, this, nullptr);
    QTcpSocket* s = socket_;
    s->setParent(nullptr);
    auto done = std::move(done_);
    deleteLater();
    done(s, early, {});
  }

  // Ends the job without a socket; the aborted one stays its child and goes with it. The Done
  // check keeps the callback to one call when a time-out and a socket error both occur.
  void fail(const QString& error) {
    if (step_ == Step::Done) return;
    step_ = Step::Done;
    timer_.stop();
    disconnect(socket_, nullptr, this, nullptr);
    socket_->abort();
    auto done = std::move(done_);
    deleteLater();
    done(nullptr, {}, error);
  }

  Upstream up_;
  QString host_;
  quint16 port_;
  DialDone done_;
  QTcpSocket* socket_ = nullptr;
  QTimer timer_;
  QByteArray buf_;
  Step step_ = Step::Connecting;
};

}  // namespace

void dialVia(const Upstream& upstream, const QString& host, quint16 port, int timeoutMs,
             DialDone done) {
  // For a target reached by C via B via A, A's job tunnels to B's server, B's job to C's server,
  // and C's job to the target. A via set on a Direct upstream is ignored.
  if (upstream.kind != Upstream::Kind::Direct && upstream.via) {
    // Through the chain: reach this upstream over the one before it, then
    // run this upstream's handshake on that stream.
    Upstream self = upstream;
    self.via.reset();
    dialVia(*upstream.via, upstream.server, upstream.port, timeoutMs,
            [self, host, port, timeoutMs, done = std::move(done)](QTcpSocket* socket, QByteArray early,
                                                                  QString error) mutable {
              // A failed earlier hop ends the whole chain with that hop's error.
              if (!socket) return done(nullptr, {}, error);
              new DialJob(self, host, port, timeoutMs, std::move(done), socket, early);
            });
    return;
  }
  new DialJob(upstream, host, port, timeoutMs, std::move(done));
}

}  // namespace devcore
