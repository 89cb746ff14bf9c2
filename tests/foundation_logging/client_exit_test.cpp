// Starts the real Quorvex binary in a fresh home and stops it the way a
// session manager or `kill` would.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "foundation/app_context.h"
#include "shell/main_window.h"
#include "support/printing.h"

namespace quorvex {
namespace {

class ClientExitTest : public ::testing::Test {
 protected:
  QString logFile() const {
    return dir_.path() + "/home/.local/share/Quorvex/runtime_logs/runtime.log";
  }
  QByteArray logBytes() const {
    QFile f(logFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // Runs the client until it has logged its start, then sends `signalNumber`.
  void runAndSignal(int signalNumber, int expectedStarts) {
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir_.path() + "/home");
    env.insert("XDG_DATA_HOME", dir_.path() + "/home/.local/share");
    env.insert("XDG_CACHE_HOME", dir_.path() + "/home/.cache");
    env.insert("TMPDIR", dir_.path() + "/tmp");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QUORVEX_CLIENT_BINARY, {});
    ASSERT_TRUE(client.waitForStarted(10000)) << client.errorString().toStdString();

    // The start line is written once the signal handlers are in place.
    QElapsedTimer waited;
    waited.start();
    while (logBytes().count("[startup] Quorvex started") < expectedStarts) {
      ASSERT_LT(waited.elapsed(), 15000) << client.readAll().toStdString();
      QThread::msleep(20);
    }
    ::kill(static_cast<pid_t>(client.processId()), signalNumber);
    ASSERT_TRUE(client.waitForFinished(15000));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << client.readAll().toStdString();
    EXPECT_EQ(client.exitCode(), 0);
  }

  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QDir().mkpath(dir_.path() + "/home");
    QDir().mkpath(dir_.path() + "/tmp");
  }

  QTemporaryDir dir_;
};

TEST_F(ClientExitTest, SigtermEndsTheSessionWithItsLogClosedInOrder) {
  runAndSignal(SIGTERM, 1);
  const QString text = QString::fromUtf8(logBytes());
  static const QRegularExpression banner(
      R"(^\n========== \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})? session start ==========\n)");
  EXPECT_TRUE(banner.match(text).hasMatch()) << text.left(120).toStdString();

  QStringList lines = text.split('\n', Qt::SkipEmptyParts);
  lines.removeFirst();
  ASSERT_FALSE(lines.isEmpty());
  static const QRegularExpression appLine(
      R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[(INFO|WARN|ERROR)\] \[APP\] \S)");
  for (const QString& line : lines)
    EXPECT_TRUE(appLine.match(line).hasMatch()) << line.toStdString();
  // The staged exit's last line, written by the final flush after the signal.
  EXPECT_TRUE(text.contains("[exit] signal 15 received")) << text.toStdString();
  EXPECT_TRUE(lines.last().endsWith("] exit")) << lines.last().toStdString();
}

TEST_F(ClientExitTest, EachRunAppendsItsOwnSession) {
  runAndSignal(SIGTERM, 1);
  runAndSignal(SIGINT, 2);
  const QByteArray bytes = logBytes();
  EXPECT_EQ(bytes.count(" session start =========="), 2);
  EXPECT_EQ(bytes.count("[exit] signal"), 2);
  EXPECT_TRUE(bytes.contains("[exit] signal 2 received"));
  EXPECT_TRUE(bytes.endsWith("] exit\n"));
}

TEST(MainWindowTest, ClosingTheWindowStartsTheExit) {
  AppContext context;  // the window's theme and texts live in the context, as in the client
  MainWindow window;
  window.show();
  int exits = 0;
  QObject::connect(&window, &MainWindow::closed, [&] { ++exits; });
  EXPECT_TRUE(window.close());
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace quorvex
