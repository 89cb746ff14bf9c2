/*
 * Runs client processes inside one temporary folder and watches them from outside, through files
 * and signals. SetUp builds the folders, start() points a child's environment at them, and tests
 * then poll the runtime log and read the core's pid from its file. Clients started in the same
 * test share home, log and pid file, so a later one sees what an earlier one left. TearDown kills
 * whatever still runs.
 */
#pragma once
// The real client started as a child in a fresh home with the development
// core beside it: its environment, its runtime log and its core's pid.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <vector>

namespace quorvex::test {

class ClientProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QDir().mkpath(home() + "/.local/share/Quorvex");
    QDir().mkpath(tmp());
    // A desktop session's private runtime folder, as a login gives it.
    QDir().mkpath(runtime());
    QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner);
  }
  void TearDown() override {
    for (auto& client : clients_) {
      if (client->state() != QProcess::NotRunning) {
        client->kill();
        client->waitForFinished(5000);
      }
    }
    // corePid() gives -1 when there is no pid file, and kill() with -1 would signal every process
    // the user may signal, hence the check.
    const qint64 core = corePid();
    if (core > 0) ::kill(static_cast<pid_t>(core), SIGKILL);
  }

  QString home() const { return dir_.path() + "/home"; }
  QString tmp() const { return dir_.path() + "/tmp"; }
  QString runtime() const { return dir_.path() + "/run"; }
  QString support() const { return home() + "/.local/share/Quorvex"; }
  QString pidFile() const { return dir_.path() + "/core.pid"; }

  // `extra` goes into the child's environment over the fixture's own.
  QProcess& start(const QMap<QString, QString>& extra = {}, const QStringList& arguments = {}) {
    auto client = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home());
    env.insert("XDG_DATA_HOME", home() + "/.local/share");
    env.insert("XDG_CACHE_HOME", home() + "/.cache");
    env.insert("TMPDIR", tmp());
    env.insert("XDG_RUNTIME_DIR", runtime());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUORVEX_DEVCORE_PID_FILE", pidFile());
    // A value inherited from the calling shell must not fail a normal start; a test that wants the
    // fault passes it in `extra`, applied afterwards.
    env.remove("QUORVEX_TEST_FAIL_STAGE");
    for (auto it = extra.begin(); it != extra.end(); ++it) env.insert(it.key(), it.value());
    client->setProcessEnvironment(env);
    client->setProcessChannelMode(QProcess::MergedChannels);
    client->start(QUORVEX_CLIENT_BINARY, arguments);
    EXPECT_TRUE(client->waitForStarted(10000));
    // The vector holds pointers, so a returned reference stays valid when later starts make it
    // grow.
    clients_.push_back(std::move(client));
    return *clients_.back();
  }

  QString log() const {
    QFile f(support() + "/runtime_logs/runtime.log");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // Waits until the runtime log holds `fragment` (`times` times).
  bool waitForLog(const QString& fragment, int timeoutMs = 20000, int times = 1) {
    QElapsedTimer waited;
    waited.start();
    // Counts over the whole log, earlier starts included: a second start's line needs `times` = 2,
    // or the first one's satisfies the wait at once.
    while (log().count(fragment) < times) {
      if (waited.elapsed() > timeoutMs) return false;
      QThread::msleep(25);
    }
    return true;
  }
  qint64 corePid() const {
    QFile f(pidFile());
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return QJsonDocument::fromJson(f.readAll()).object().value("pid").toInteger(-1);
  }
  static bool alive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    // The process name stands in parentheses and may itself contain ')', so the last one ends it.
    // In "7 (a) b) Z 1" the state is two characters further on; Z is a zombie, counted as not
    // alive.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
  }
  void stop(QProcess& client, int signalNumber = SIGTERM) {
    ::kill(static_cast<pid_t>(client.processId()), signalNumber);
    // A failed assertion here returns from stop() only; the calling test goes on.
    ASSERT_TRUE(client.waitForFinished(15000)) << client.readAll().toStdString();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << client.readAll().toStdString();
  }

  // Declared before clients_, so it is destroyed after them and the folder outlives the process
  // objects.
  QTemporaryDir dir_;
  std::vector<std::unique_ptr<QProcess>> clients_;
};

// Matches a first-attempt success only; a client that needed a second attempt does not satisfy it.
inline const QString kReady = QStringLiteral("[startup-coord] ready on attempt 1 in ");

}  // namespace quorvex::test
