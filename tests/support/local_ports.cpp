#include "support/local_ports.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace quorvex::test {

quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

bool portAccepts(quint16 port) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  return socket.waitForConnected(1000);
}

}  // namespace quorvex::test
