/*
 * Measures how long a target takes to become reachable and reports it through a callback. Both
 * probes start a clock, dial through dialVia and go on in its callback, so the figure includes
 * connecting and any proxy handshake. Plain http then sends a GET and waits for the reply to
 * begin, while https and bare TCP stop at the open socket. The state of a running http probe lives
 * in shared pointers held by the lambdas.
 */
#include "delay_probe.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace devcore {
namespace {

int elapsedAtLeastOne(const QElapsedTimer& t) {
  // 0 means "not tested" to the client, so a measured delay is at least 1.
  return std::max<qint64>(1, t.elapsed());
}

}  // namespace

void probeUrl(const Upstream& upstream, const QUrl& url, int timeoutMs, DelayDone done) {
  const bool https = url.scheme() == "https";
  // An unusable address reports -1 before probeUrl returns, so done can run inside the caller's
  // own call.
  if (!url.isValid() || (url.scheme() != "http" && !https) || url.host().isEmpty()) {
    done(-1);
    return;
  }
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  const quint16 port = static_cast<quint16>(url.port(https ? 443 : 80));
  dialVia(upstream, url.host(), port, timeoutMs,
          [url, https, timeoutMs, clock, done](QTcpSocket* socket, QByteArray early, QString) {
            if (!socket) return done(-1);
            if (https) {
              socket->deleteLater();
              return done(elapsedAtLeastOne(*clock));
            }
            QString path = url.path(QUrl::FullyEncoded);
            if (path.isEmpty()) path = "/";
            if (url.hasQuery()) path += "?" + url.query(QUrl::FullyEncoded);
            QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
            if (url.port() > 0) host += ":" + QByteArray::number(url.port());
            socket->write("GET " + path.toUtf8() + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUser-Agent: QuorvexCore\r\nConnection: close\r\n\r\n");
            // Bytes that came in with the handshake raise no new readyRead, so they seed the
            // buffer and the closing check() looks at them.
            auto buffer = std::make_shared<QByteArray>(early);
            auto finished = std::make_shared<bool>(false);
            auto timer = new QTimer(socket);
            // The first outcome wins. The handlers are dropped before abort(), whose own signals
            // would otherwise come back in here.
            auto finish = [socket, finished, done](int value) {
              if (*finished) return;
              *finished = true;
              socket->disconnect();
              socket->abort();
              socket->deleteLater();
              done(value);
            };
            auto check = [buffer, clock, finish] {
              if (buffer->startsWith("HTTP/1.") && buffer->contains("\r\n")) {
                finish(elapsedAtLeastOne(*clock));
              } else if (buffer->size() >= 8 && !buffer->startsWith("HTTP/1.")) {
                finish(-1);
              }
            };
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, check] {
              buffer->append(socket->readAll());
              check();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket,
                             [socket, buffer, check, finish] {
                               // A server may answer and close at once, so the rest is read and
                               // judged first; the -1 then has no effect if a delay was reported.
                               buffer->append(socket->readAll());
                               check();
                               finish(-1);
                             });
            QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                             [finish](QAbstractSocket::SocketError) { finish(-1); });
            QObject::connect(timer, &QTimer::timeout, socket, [finish] { finish(-1); });
            timer->setSingleShot(true);
            // The wait gets what the dial left over: of 5000 ms with 1200 spent, 3800 remain. The
            // floor of 1 keeps the interval positive.
            timer->start(std::max<qint64>(1, timeoutMs - clock->elapsed()));
            check();
          });
}

void probeTcpConnect(const QString& host, quint16 port, int timeoutMs, DelayDone done) {
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  // A default Upstream is Direct, so this times the connect to the host itself.
  dialVia(Upstream{}, host, port, timeoutMs,
          [clock, done](QTcpSocket* socket, QByteArray, QString) {
            if (!socket) return done(-1);
            socket->abort();
            socket->deleteLater();
            done(elapsedAtLeastOne(*clock));
          });
}

}  // namespace devcore
