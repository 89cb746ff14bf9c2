#pragma once
// A bus of the test's own: a real dbus-daemon started for the case and
// killed after it (or with the test process). `start()` answers false (and
// the case skips) where dbus-daemon is missing. Services that talk to the
// system bus are handed this one in its place.
#include <sys/prctl.h>

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <csignal>

namespace quorvex::test {

class PrivateBus {
 public:
  ~PrivateBus() { stop(); }

  bool available() const { return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty(); }
  // Starts the daemon; the bus address is read from its first line.
  bool start() {
    daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon_.waitForReadyRead(5000)) return false;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    return !address_.isEmpty();
  }
  void stop() {
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.kill();
    daemon_.waitForFinished(2000);
  }
  const QString& address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};

}  // namespace quorvex::test
