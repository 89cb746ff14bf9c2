/*
 * Accepts TCP connections on one port and serves each as a SOCKS5 or an HTTP proxy client, told
 * apart by the first byte. A session parses the request, asks the route hook for a decision, dials
 * through the chosen upstream and relays bytes both ways until an end closes. Established tunnels
 * and their traffic are reported to the connection tracker. Sessions own their sockets, delete
 * themselves and can outlast the listener, so the tracker must outlive them too.
 */
#include "mixed_listener.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <cstdlib>
#include <memory>

namespace devcore {
namespace {

constexpr qsizetype kMaxHead = 64 * 1024;
// pump() stops once this much waits in the receiving socket. The test comes before each chunk of
// up to 64 KiB, so the queue can pass the mark by almost one chunk.
constexpr qint64 kHighWater = 1024 * 1024;
constexpr int kDialTimeoutMs = 10000;

std::string joinChains(const std::vector<std::string>& chains) {
  // Written from the entry group inwards, as a reader follows the route.
  std::string out;
  // The vector runs the other way round: {"node", "group"} becomes "group -> node".
  for (auto it = chains.rbegin(); it != chains.rend(); ++it) {
    if (!out.empty()) out += " -> ";
    out += *it;
  }
  return out;
}

// QUORVEX_DEVCORE_LAN_SOURCE_PREFIX=<prefix>: a connection from 127.0.0.N
// (N above 1) is reported as coming from <prefix>N, so tests can play
// machines on the LAN from loopback.
std::string reportedSource(const std::string& peer) {
  static const std::string prefix = [] {
    const char* v = std::getenv("QUORVEX_DEVCORE_LAN_SOURCE_PREFIX");
    return std::string(v ? v : "");
  }();
  const std::string loopback = "127.0.0.";
  if (prefix.empty() || peer.rfind(loopback, 0) != 0) return peer;
  const std::string host = peer.substr(loopback.size());
  if (host.empty() || host == "1") return peer;
  return prefix + host;
}

// One client connection from its first byte to its close. It has no parent and ends through
// shutdown(); stage_ decides which handlers may still act.
class ProxySession : public QObject {
 public:
  ProxySession(QTcpSocket* client, ConnectionTracker& tracker, const ListenerHooks& hooks)
      : client_(client), tracker_(tracker), hooks_(hooks) {
    client_->setParent(this);
    // Bounds memory together with the limit in pump(): when the other end is slow this buffer
    // fills, Qt stops reading and TCP slows the sender.
    client_->setReadBufferSize(512 * 1024);
    connect(client_, &QTcpSocket::readyRead, this, &ProxySession::onClientRead);
    connect(client_, &QTcpSocket::disconnected, this, &ProxySession::onClientGone);
    // A dual-stack listener sees IPv4 peers as mapped addresses; the source
    // is reported in its IPv4 form.
    bool v4 = false;
    const quint32 ip4 = client_->peerAddress().toIPv4Address(&v4);
    const QHostAddress peer = v4 ? QHostAddress(ip4) : client_->peerAddress();
    source_ = reportedSource(peer.toString().toStdString());
    sourcePort_ = client_->peerPort();
    // Bytes may have arrived before readyRead was connected, and they would raise no new signal.
    onClientRead();
  }

 private:
  // The usual path is Detect, then SocksGreeting and SocksRequest or else HttpHead, then Dialing
  // and Relay. Closed is final.
  enum class Stage { Detect, SocksGreeting, SocksRequest, HttpHead, Dialing, Relay, Closed };

  void onClientRead() {
    if (stage_ == Stage::Relay) return pump(client_, remote_, true);
    // While dialing, input stays in the socket's own buffer until established() pumps it.
    if (stage_ == Stage::Dialing || stage_ == Stage::Closed) return;
    buf_ += client_->readAll();
    if (buf_.isEmpty()) return;
    if (stage_ == Stage::Detect) {
      stage_ = buf_[0] == '\x05' ? Stage::SocksGreeting : Stage::HttpHead;
    }
    // Separate ifs, not an else chain: one read may hold both greeting and request, and a step can
    // move stage_ on to the next.
    if (stage_ == Stage::SocksGreeting) socksGreeting();
    if (stage_ == Stage::SocksRequest) socksRequest();
    if (stage_ == Stage::HttpHead) httpHead();
  }

  // A version byte, a count and that many method bytes: 05 01 00 has n = 1 and is complete at 3
  // bytes. A shorter buffer waits for the next read.
  void socksGreeting() {
    if (buf_.size() < 2) return;
    const int n = static_cast<unsigned char>(buf_[1]);
    if (buf_.size() < 2 + n) return;
    const QByteArray methods = buf_.mid(2, n);
    buf_.remove(0, 2 + n);
    // Only method 0, no authentication, is accepted; FF tells the client that none of its methods
    // will do.
    if (!methods.contains('\x00')) {
      client_->write(QByteArray("\x05\xff", 2));
      return shutdown();
    }
    client_->write(QByteArray("\x05\x00", 2));
    stage_ = Stage::SocksRequest;
  }

  void socksRequest() {
    // Index 3 holds the address type and index 4 the length of a domain name, so five bytes are
    // needed to size the request.
    if (buf_.size() < 5) return;
    const char atyp = buf_[3];
    qsizetype need = 0;
    if (atyp == '\x01') {
      need = 4 + 4 + 2;
    } else if (atyp == '\x04') {
      need = 4 + 16 + 2;
    } else if (atyp == '\x03') {
      // Header with length byte, name and port: an 11-byte name needs 5 + 11 + 2 = 18 bytes.
      need = 5 + static_cast<unsigned char>(buf_[4]) + 2;
    } else {
      return socksFail('\x08');
    }
    if (buf_.size() < need) return;
    if (buf_[1] != '\x01') return socksFail('\x07');  // only CONNECT
    QString host;
    if (atyp == '\x01') {
      const auto* b = reinterpret_cast<const unsigned char*>(buf_.constData() + 4);
      host = QHostAddress(quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3])
                 .toString();
    } else if (atyp == '\x04') {
      host = QHostAddress(reinterpret_cast<const quint8*>(buf_.constData() + 4)).toString();
    } else {
      host = QString::fromUtf8(buf_.mid(5, static_cast<unsigned char>(buf_[4])));
    }
    // The port is the last two bytes, high byte first: 01 BB gives 256 + 187 = 443.
    const auto* p = reinterpret_cast<const unsigned char*>(buf_.constData() + need - 2);
    const quint16 port = static_cast<quint16>(p[0] << 8 | p[1]);
    // Anything sent behind the request stays in buf_ and goes to the remote in established().
    buf_.remove(0, need);
    inbound_ = "Socks5";
    open(host, port, {});
  }

  void socksFail(char code) {
    // Version, code, reserved byte, IPv4 type, then a zero address and port. The lengths are
    // spelled out because a NUL in the literal would otherwise end it.
    client_->write(QByteArray("\x05", 1) + code + QByteArray("\x00\x01\0\0\0\0\0\0", 8));
    shutdown();
  }

  void httpFail(const QByteArray& status) {
    client_->write("HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    shutdown();
  }

  void httpHead() {
    const qsizetype end = buf_.indexOf("\r\n\r\n");
    if (end < 0) {
      if (buf_.size() > kMaxHead) httpFail("431 Request Header Fields Too Large");
      return;
    }
    QByteArray head = buf_.left(end);
    QByteArray rest = buf_.mid(end + 4);
    buf_.clear();
    QList<QByteArray> lines = head.split('\n');
    for (auto& l : lines) l = l.trimmed();
    QList<QByteArray> requestLine = lines.value(0).split(' ');
    if (requestLine.size() != 3) return httpFail("400 Bad Request");
    const QByteArray method = requestLine[0];
    const QByteArray target = requestLine[1];
    const QByteArray version = requestLine[2];
    if (method == "CONNECT") {
      // The scheme is added so that QUrl can split host and port. port() is -1 when the target
      // names none, and that is refused.
      QUrl parsed("http://" + QString::fromUtf8(target));
      if (parsed.host().isEmpty() || parsed.port() <= 0) return httpFail("400 Bad Request");
      inbound_ = "HTTPS";
      pendingClientBytes_ = rest;
      // The 200 reply waits for the dial, so a failure can still be answered with 502.
      respondConnect_ = true;
      open(parsed.host(), static_cast<quint16>(parsed.port()), {});
      return;
    }
    QUrl url(QString::fromUtf8(target));
    if (url.scheme() != "http" || url.host().isEmpty()) return httpFail("400 Bad Request");
    QByteArray origin = url.path(QUrl::FullyEncoded).toUtf8();
    if (origin.isEmpty()) origin = "/";
    if (url.hasQuery()) origin += "?" + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray forward = method + " " + origin + " " + version + "\r\n";
    for (int i = 1; i < lines.size(); ++i) {
      const QByteArray name = lines[i].left(lines[i].indexOf(':')).trimmed().toLower();
      if (name == "proxy-connection" || name == "proxy-authorization" || name == "connection" ||
          name == "keep-alive") {
        continue;
      }
      forward += lines[i] + "\r\n";
    }
    // One request per tunnel: the next request may be for another host.
    forward += "Connection: close\r\n\r\n";
    inbound_ = "HTTP";
    open(url.host(), static_cast<quint16>(url.port(80)), forward + rest);
  }

  void open(const QString& host, quint16 port, QByteArray firstBytes) {
    stage_ = Stage::Dialing;
    host_ = host.toStdString();
    port_ = port;
    decision_ = hooks_.route(host_, port_);
    const std::string where =
        source_ + ":" + std::to_string(sourcePort_) + " --> " + host_ + ":" + std::to_string(port_);
    const std::string matched =
        " match " + decision_.rule +
        (decision_.rulePayload.empty() ? "" : "(" + decision_.rulePayload + ")");
    if (decision_.action == RouteDecision::Action::Reject) {
      hooks_.log("info", "[TCP] " + where + matched + " using REJECT");
      return refuse(false);
    }
    if (decision_.action == RouteDecision::Action::Unsupported) {
      hooks_.log("warning", "[TCP] dial " + joinChains(decision_.chains) + matched + " " + where +
                                " error: proxy type " + decision_.nodeType +
                                " is not supported by this core");
      return refuse(true);
    }
    if (!pendingClientBytes_.isEmpty()) firstBytes += pendingClientBytes_;
    pendingClientBytes_.clear();
    // The client may leave and the session be deleted before the dial ends, so the callback works
    // through a guarded pointer.
    QPointer<ProxySession> self(this);
    dialVia(
        decision_.upstream, host, port, kDialTimeoutMs,
        [self, where, matched, firstBytes](QTcpSocket* socket, QByteArray early, QString error) {
          // No session is left to own the new socket, so it is freed here.
          if (!self || self->stage_ == Stage::Closed) {
            if (socket) socket->deleteLater();
            return;
          }
          if (!socket) {
            self->hooks_.log("warning", "[TCP] dial " + joinChains(self->decision_.chains) +
                                            matched + " " + where +
                                            " error: " + error.toStdString());
            return self->refuse(true);
          }
          self->hooks_.log(
              "info", "[TCP] " + where + matched + " using " + joinChains(self->decision_.chains));
          self->established(socket, firstBytes, early);
        });
  }

  // A routing refusal and a failed dial look different to the client: SOCKS code 2 or 5, and for
  // HTTP a bare close or a 502.
  void refuse(bool failure) {
    if (inbound_ == "Socks5") return socksFail(failure ? '\x05' : '\x02');
    if (failure) return httpFail("502 Bad Gateway");
    shutdown();
  }

  // Turns the dialed socket into a tunnel. The tracker gets the connection before any bytes are
  // counted, stage_ becomes Relay before pump() is called because pump() does nothing earlier, and
  // the proxy's own reply is written ahead of remote data.
  void established(QTcpSocket* remote, const QByteArray& firstBytes, const QByteArray& early) {
    remote_ = remote;
    remote_->setParent(this);
    remote_->setReadBufferSize(512 * 1024);
    conn_ = std::make_shared<TrackedConnection>();
    conn_->id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    conn_->start = QDateTime::currentDateTimeUtc();
    conn_->chains = decision_.chains;
    conn_->rule = decision_.rule;
    conn_->rulePayload = decision_.rulePayload;
    conn_->proxied = decision_.action == RouteDecision::Action::Proxy;
    QHostAddress ip;
    const bool hostIsIp = ip.setAddress(QString::fromStdString(host_));
    json md = json::object();
    md["uid"] = 0;
    md["network"] = "tcp";
    md["type"] = inbound_;
    md["sourceIP"] = source_;
    md["sourcePort"] = std::to_string(sourcePort_);
    md["destinationIP"] = hostIsIp ? host_ : "";
    md["destinationPort"] = std::to_string(port_);
    md["host"] = hostIsIp ? "" : host_;
    md["dnsMode"] = "normal";
    md["process"] = "";
    md["processPath"] = "";
    md["remoteDestination"] = remote_->peerAddress().toString().toStdString();
    md["sourceGeoIP"] = json::array();
    md["destinationGeoIP"] = json::array();
    md["destinationIPASN"] = "";
    md["sourceIPASN"] = "";
    md["specialRules"] = "";
    md["specialProxy"] = "";
    conn_->metadata = md;
    // The record may outlive the session; a close call after that finds a null pointer and does
    // nothing.
    QPointer<ProxySession> self(this);
    conn_->close = [self] {
      if (self) self->shutdown(false);
    };
    tracker_.open(conn_);
    if (hooks_.opened) hooks_.opened(*conn_);

    connect(remote_, &QTcpSocket::readyRead, this, [this] { pump(remote_, client_, false); });
    connect(remote_, &QTcpSocket::disconnected, this, &ProxySession::onRemoteGone);
    // Room freed in a receiver restarts the pump that feeds it. Without this, a transfer paused at
    // kHighWater could stall with its input already buffered.
    connect(remote_, &QTcpSocket::bytesWritten, this, [this] { pump(client_, remote_, true); });
    connect(client_, &QTcpSocket::bytesWritten, this, [this] { pump(remote_, client_, false); });
    stage_ = Stage::Relay;
    if (respondConnect_) client_->write("HTTP/1.1 200 Connection established\r\n\r\n");
    if (inbound_ == "Socks5") client_->write(QByteArray("\x05\x00\x00\x01\0\0\0\0\0\0", 10));
    if (!early.isEmpty()) {
      tracker_.countDown(*conn_, early.size());
      client_->write(early);
    }
    QByteArray pending = firstBytes + buf_;
    buf_.clear();
    if (!pending.isEmpty()) {
      tracker_.countUp(*conn_, pending.size());
      remote_->write(pending);
    }
    pump(client_, remote_, true);
    pump(remote_, client_, false);
    if (remote_->state() != QAbstractSocket::ConnectedState) onRemoteGone();
    if (client_->state() != QAbstractSocket::ConnectedState) onClientGone();
  }

  void pump(QTcpSocket* from, QTcpSocket* to, bool upstream) {
    if (!from || !to || stage_ != Stage::Relay) return;
    while (from->bytesAvailable() > 0 && to->bytesToWrite() < kHighWater) {
      QByteArray chunk = from->read(64 * 1024);
      if (chunk.isEmpty()) break;
      if (upstream) {
        tracker_.countUp(*conn_, chunk.size());
      } else {
        tracker_.countDown(*conn_, chunk.size());
      }
      to->write(chunk);
    }
  }

  // Ignores the high-water limit, because the source has closed and no later pump would take its
  // last bytes.
  void flushAll(QTcpSocket* from, QTcpSocket* to, bool upstream) {
    if (!from || !to || stage_ != Stage::Relay) return;
    QByteArray rest = from->readAll();
    if (rest.isEmpty()) return;
    if (upstream) {
      tracker_.countUp(*conn_, rest.size());
    } else {
      tracker_.countDown(*conn_, rest.size());
    }
    to->write(rest);
  }

  // Either end closing ends the tunnel once the other end has taken what
  // was already read. The close of one end can re-enter through the other's
  // disconnected signal, so every step re-checks the stage.
  void onClientGone() {
    // Without a tunnel there is nothing to flush. A dial still under way finds the session closed
    // or gone and drops its socket.
    if (stage_ != Stage::Relay) return shutdown();
    // Only the first end to close flushes and disconnects the other; later calls just check
    // whether both are done.
    if (!closing_) {
      closing_ = true;
      flushAll(client_, remote_, true);
      remote_->disconnectFromHost();
    }
    maybeFinish();
  }

  void onRemoteGone() {
    if (stage_ != Stage::Relay) return;
    if (!closing_) {
      closing_ = true;
      flushAll(remote_, client_, false);
      client_->disconnectFromHost();
    }
    maybeFinish();
  }

  void maybeFinish() {
    if (stage_ != Stage::Relay) return;
    const bool clientDone = client_->state() == QAbstractSocket::UnconnectedState;
    const bool remoteDone = remote_->state() == QAbstractSocket::UnconnectedState;
    if (clientDone && remoteDone) return shutdown();
    if (!closeTimer_) {
      // A peer that never drains its writes does not hold the tunnel forever.
      closeTimer_ = true;
      QPointer<ProxySession> self(this);
      QTimer::singleShot(10000, this, [self] {
        if (self) self->shutdown(false);
      });
    }
  }

  // graceful: the client still gets what was written to it (a refusal, the
  // tail of a response); otherwise both ends are cut at once.
  void shutdown(bool graceful = true) {
    if (stage_ == Stage::Closed) return;
    stage_ = Stage::Closed;
    if (conn_) tracker_.finish(conn_->id);
    if (remote_) {
      // Signals are cut first, since abort() can emit disconnected and call back into this
      // session.
      remote_->disconnect(this);
      remote_->abort();
    }
    if (client_) {
      client_->disconnect(this);
      if (graceful) {
        // Taken out of the session, whose deletion would otherwise destroy the socket with bytes
        // unsent.
        release(client_);
        client_ = nullptr;
      } else {
        client_->abort();
      }
    }
    // Deferred, because this can run inside a signal of a socket the session owns.
    deleteLater();
  }

  static void release(QTcpSocket* s) {
    s->setParent(nullptr);
    if (s->state() == QAbstractSocket::UnconnectedState) {
      s->deleteLater();
      return;
    }
    // Connected before disconnectFromHost(), which may emit the signal at once when nothing is
    // left to write.
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    // The timer is bound to s and dies with it, so it acts only on a socket still open after 5
    // seconds.
    QTimer::singleShot(5000, s, [s] {
      s->abort();
      s->deleteLater();
    });
    s->disconnectFromHost();
  }

  // Null after a graceful shutdown, when release() has taken the socket over.
  QTcpSocket* client_;
  QTcpSocket* remote_ = nullptr;
  ConnectionTracker& tracker_;
  ListenerHooks hooks_;
  Stage stage_ = Stage::Detect;
  QByteArray buf_;
  QByteArray pendingClientBytes_;
  bool respondConnect_ = false;
  bool closing_ = false;
  bool closeTimer_ = false;
  std::string inbound_;
  std::string source_;
  quint16 sourcePort_ = 0;
  std::string host_;
  quint16 port_ = 0;
  RouteDecision decision_;
  std::shared_ptr<TrackedConnection> conn_;
};

}  // namespace

MixedListener::MixedListener(ConnectionTracker& tracker, ListenerHooks hooks, QObject* parent)
    : QObject(parent), tracker_(tracker), hooks_(std::move(hooks)) {
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      if (hooks_.admits && !hooks_.admits(socket->peerAddress())) {
        if (hooks_.log)
          hooks_.log("warning", "Mixed(http+socks) connection from " +
                                    socket->peerAddress().toString().toStdString() +
                                    " refused: not allowed on the LAN");
        socket->abort();
        socket->deleteLater();
        continue;
      }
      new ProxySession(socket, tracker_, hooks_);
    }
  });
}

MixedListener::~MixedListener() {
  close();
}

// The error text is written only on failure, and error must not be null then.
bool MixedListener::listen(const QHostAddress& address, quint16 port, std::string* error) {
  if (server_.listen(address, port)) return true;
  *error = "listen tcp " + address.toString().toStdString() + ":" + std::to_string(port) + ": " +
           server_.errorString().toStdString();
  return false;
}

// Stops accepting new connections; running sessions carry on.
void MixedListener::close() {
  server_.close();
}

}  // namespace devcore
