// The core never outlives its client: a killed client takes its core with
// it, and a core an earlier run left is ended at the next start.
#include <QFileInfo>
#include <QJsonObject>

#include "client_process_fixture.h"

namespace quorvex {
namespace {

using test::ClientProcessTest;
using test::kReady;

quint64 startTimeOf(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  return text.mid(text.lastIndexOf(')') + 2).split(' ').value(19).toULongLong();
}

bool gone(qint64 pid, int withinMs) {
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) break;
    const QByteArray text = stat.readAll();
    if (text.mid(text.lastIndexOf(')') + 2, 1) == "Z") break;
    if (waited.elapsed() > withinMs) return false;
    QThread::msleep(25);
  }
  return true;
}

QString coreBinary() {
  return QFileInfo(QFileInfo(QUORVEX_CLIENT_BINARY).absolutePath() + "/QuorvexCore")
      .canonicalFilePath();
}

TEST_F(ClientProcessTest, KilledClientTakesItsCoreWithIt) {
  // A core that stays when its socket closes: only the client's end stops it.
  QProcess& client = start({{"QUORVEX_DEVCORE_STAY_AFTER_CLOSE", "1"}});
  ASSERT_TRUE(waitForLog(kReady)) << log().toStdString();
  const qint64 core = corePid();
  ASSERT_GT(core, 0);
  ASSERT_TRUE(alive(core));
  ::kill(static_cast<pid_t>(client.processId()), SIGKILL);
  ASSERT_TRUE(client.waitForFinished(5000));
  EXPECT_TRUE(gone(core, 3000)) << "core pid " << core << " outlived its killed client";
}

TEST_F(ClientProcessTest, NextStartEndsOnlyTheRecordedCoreItself) {
  const struct {
    const char* name;
    bool realCore;        // the leftover runs the core program (else another one)
    qint64 startSkew;     // added to the recorded start time
    bool ended;
  } cases[] = {
      {"the recorded core", true, 0, true},
      {"same pid, started at another time", true, 1, false},
      {"another program at that pid", false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess leftover;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVEX_DEVCORE_NO_CONNECT", "1");
    env.remove("QUORVEX_DEVCORE_PID_FILE");
    leftover.setProcessEnvironment(env);
    if (c.realCore)
      leftover.start(coreBinary(), {"/nonexistent.sock"});
    else
      leftover.start("/bin/sleep", {"60"});
    ASSERT_TRUE(leftover.waitForStarted(5000));
    const qint64 pid = leftover.processId();
    QThread::msleep(100);  // past its exec
    const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    // The record names the core program; for another program only its pid matches.
    const QJsonObject record{{"pid", pid},
                             {"executable", coreBinary()},
                             {"startTime", qint64(startTimeOf(pid)) + c.startSkew}};
    ASSERT_EQ(executable == coreBinary(), c.realCore);
    QFile file(support() + "/core_process.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(record).toJson());
    file.close();

    QProcess& client = start();
    ASSERT_TRUE(waitForLog(kReady, 20000, static_cast<int>(&c - cases) + 1))
        << log().toStdString();
    EXPECT_EQ(leftover.waitForFinished(c.ended ? 3000 : 200), c.ended);
    if (c.ended) {
      EXPECT_TRUE(log().contains(QStringLiteral("left by an earlier run")));
    }
    // The record now names the new core.
    QFile now(support() + "/core_process.json");
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(now.readAll()).object().value("pid").toInteger(), corePid());
    stop(client);
    leftover.kill();
    leftover.waitForFinished(3000);
  }
}

}  // namespace
}  // namespace quorvex
