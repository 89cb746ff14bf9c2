#include "support/local_ports.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>

namespace quorvex::test {

namespace {

// The lowest port the kernel hands out for outgoing connections: a port
// below it is never taken by a connection of a test running beside us.
quint16 ephemeralLow() {
  QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
  if (!range.open(QIODevice::ReadOnly)) return 0;
  bool ok = false;
  const int low = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt(&ok);
  return ok && low > 0 && low <= 65535 ? quint16(low) : 0;
}

bool bindable(quint16 port) {
  QTcpServer probe;
  return probe.listen(QHostAddress::LocalHost, port);
}

// Claims `port` for this process until it ends: a lock on a file of its
// own, so two test processes never pick the same one.
bool claim(quint16 port) {
  // One folder for every test process, whatever temp folder each case sets.
  const QString dir = QStringLiteral("/tmp/quorvex-test-ports");
  QDir().mkpath(dir);
  const QByteArray path = QFile::encodeName(dir + QStringLiteral("/%1.lock").arg(port));
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  // Held open on purpose: the lock goes with the process.
  return true;
}

}  // namespace

quint16 freePort() {
  static QMutex mutex;
  static quint16 next = 0;
  QMutexLocker lock(&mutex);
  const quint16 low = ephemeralLow();
  // Below the kernel's outgoing range, from a place of this process's own.
  constexpr quint16 kFrom = 20000;
  if (low > kFrom + 1000) {
    const int span = low - kFrom;
    if (next == 0) next = quint16(kFrom + (::getpid() * 37) % span);
    for (int tries = 0; tries < span; ++tries) {
      const quint16 port = next;
      next = quint16(port + 1 >= low ? kFrom : port + 1);
      if (claim(port) && bindable(port)) return port;
    }
  }
  // No such range here: the kernel's pick, let go.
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
