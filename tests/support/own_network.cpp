/*
 * Picks two IPv4 addresses of this machine, one private and one not, and opens proxy connections
 * that come from a chosen address. ownNetwork takes the first address it meets for each role and
 * returns nothing unless both are found.
 */
#include "support/own_network.h"

#include <QNetworkInterface>
#include <QTcpSocket>

#include "support/eventually.h"

namespace quorvex::test {
namespace {

bool isPrivate(const QHostAddress& a) {
  for (const char* range : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"})
    if (a.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(range)))) return true;
  return false;
}

}  // namespace

std::optional<OwnNetwork> ownNetwork() {
  std::optional<QHostAddress> lan;
  std::optional<QHostAddress> outside;
  for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
    if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback() || a.isLinkLocal()) continue;
    if (a.isInSubnet(QHostAddress::parseSubnet(QStringLiteral("100.64.0.0/10")))) continue;
    if (isPrivate(a)) {
      if (!lan) lan = a;
    } else if (!outside) {
      outside = a;
    }
  }
  if (!lan || !outside) return std::nullopt;
  return OwnNetwork{*lan, *outside};
}

QString ownNetworkMissing() {
  return QStringLiteral(
      "this machine has no own address both in a private range and outside them; the test runs "
      "with both in its own network namespace under run_in_own_network (root, unshare and ip)");
}

bool proxiedFrom(const QHostAddress& from, const QHostAddress& host, int port, const QString& target) {
  QTcpSocket socket;
  // Binding before connecting fixes the source address that the proxy sees; the system picks the
  // port.
  if (!socket.bind(from)) return false;
  socket.connectToHost(host, quint16(port));
  if (!socket.waitForConnected(10000)) return false;
  socket.write(QStringLiteral("CONNECT %1 HTTP/1.1\r\n\r\n").arg(target).toLatin1());
  QByteArray answer;
  // A refused peer is closed without an answer.
  eventually(
      [&] {
        // Reading comes before the state check, so an answer sent just before the peer closes is
        // still collected.
        socket.waitForReadyRead(50);
        answer += socket.readAll();
        return answer.contains("\r\n\r\n") || socket.state() != QAbstractSocket::ConnectedState;
      },
      std::chrono::milliseconds(15000));
  return answer.startsWith("HTTP/1.") && answer.contains(" 200");
}

}  // namespace quorvex::test
