#pragma once
// A private X server (Xvfb) on the first free display from :91, for
// benchmarks that measure the client on a real display; none without Xvfb.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

namespace quorvex::bench {

class PrivateDisplay {
 public:
  PrivateDisplay() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) return;
    for (int number = 91; number < 100; ++number) {
      if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) continue;
      // Unread pipes fill with the server's keymap warnings, one set per
      // client, and a server blocked on its stderr stops answering.
      server_.setStandardOutputFile(QProcess::nullDevice());
      server_.setStandardErrorFile(QProcess::nullDevice());
      server_.start(xvfb, {QStringLiteral(":%1").arg(number), "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
      if (!server_.waitForStarted(5000)) return;
      const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
      for (int i = 0; i < 250 && !QFile::exists(socket); ++i) QThread::msleep(20);
      if (QFile::exists(socket) && server_.state() == QProcess::Running) {
        name_ = QStringLiteral(":%1").arg(number);
        return;
      }
      server_.kill();
      server_.waitForFinished(3000);
    }
  }
  ~PrivateDisplay() {
    if (manager_.state() != QProcess::NotRunning) {
      manager_.terminate();
      if (!manager_.waitForFinished(3000)) manager_.kill();
    }
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    if (!server_.waitForFinished(3000)) server_.kill();
    server_.waitForFinished(3000);
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  QString name() const { return name_; }

  // A window manager on the display (openbox, when installed), so a window
  // can be minimised as a user would; false when there is none.
  bool startWindowManager() {
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty() || name_.isEmpty()) return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name_);
    manager_.setProcessEnvironment(env);
    manager_.setStandardOutputFile(QProcess::nullDevice());
    manager_.setStandardErrorFile(QProcess::nullDevice());
    manager_.start(openbox, {});
    return manager_.waitForStarted(5000);
  }

 private:
  QProcess server_;
  QProcess manager_;
  QString name_;
};

}  // namespace quorvex::bench
