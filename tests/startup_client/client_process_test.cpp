// The real client, started as a child in a fresh home with the development
// core beside it, from its first phase to its orderly exit.
#include "client_process_fixture.h"

#include <sqlite3.h>

#include <algorithm>

#include <QJsonArray>

namespace quorvex {
namespace {

using test::ClientProcessTest;
using test::kReady;

TEST_F(ClientProcessTest, StartReachesCoreReadyAndSigtermStopsEverythingInOrder) {
  QProcess& client = start();
  ASSERT_TRUE(waitForLog(kReady)) << log().toStdString() << client.readAll().toStdString();
  EXPECT_TRUE(log().contains("[connect-core] connected"));
  EXPECT_TRUE(log().contains("[window] shown"));
  const qint64 core = corePid();
  ASSERT_GT(core, 0);
  EXPECT_TRUE(alive(core));
  EXPECT_TRUE(QFile::exists(support() + "/Quorvex.show"));
  // The editor's control and the QR reader load when first used, not at start.
  QFile maps(QStringLiteral("/proc/%1/maps").arg(client.processId()));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QByteArray mapped = maps.readAll();
  for (const char* library : {"libqscintilla2_qt6", "libZXing", "libquorvex_code_editor", "libquorvex_qr_reader"})
    EXPECT_FALSE(mapped.contains(library)) << library;

  stop(client);
  const QString text = log();
  // The signal runs the staged exit: core first, the log's last line after.
  const qsizetype received = text.indexOf("[exit] signal 15 received");
  const qsizetype coreStopped = text.indexOf("[exit] core stopped");
  EXPECT_GT(received, 0) << text.toStdString();
  EXPECT_GT(coreStopped, received) << text.toStdString();
  EXPECT_TRUE(text.endsWith("] exit\n")) << text.right(300).toStdString();
  // The client waited for its core to end instead of killing it on the way out.
  EXPECT_FALSE(alive(core));
  EXPECT_FALSE(client.readAll().contains("Destroyed while process"));
  EXPECT_TRUE(QDir(tmp()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
      << QDir(tmp()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(',').toStdString();
  EXPECT_FALSE(QFile::exists(support() + "/Quorvex.show"));
  EXPECT_FALSE(QFile::exists(support() + "/runtime_logs/last_run.alive"));
}

TEST_F(ClientProcessTest, SecondStartLeavesAtOnceAndAsksTheFirstToShow) {
  QProcess& first = start();
  ASSERT_TRUE(waitForLog(kReady)) << log().toStdString();
  QProcess& second = start();
  ASSERT_TRUE(second.waitForFinished(5000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(waitForLog("[single-instance] a second start asked to show the window", 5000));
  // The second start wrote nothing into the first one's log.
  EXPECT_EQ(log().count(" session start =========="), 1);
  EXPECT_EQ(log().count("[startup] Quorvex started"), 1);
  stop(first);
}

// Links reach the running client whether it was started with one or a later
// start forwards it; the log never shows the address's query.
TEST_F(ClientProcessTest, InstallConfigLinksReachTheListenerWithoutTheirSecrets) {
  const QString first =
      "quorvex://install-config?url=https%3A%2F%2Fsub.example.invalid%2Fs%3Ftoken%3Dfirst-secret";
  QProcess& client = start({}, {first});
  ASSERT_TRUE(waitForLog(kReady)) << log().toStdString();
  ASSERT_TRUE(waitForLog("onAppLink: quorvex://install-config (url=https://sub.example.invalid/s)"))
      << log().toStdString();
  EXPECT_LT(log().indexOf("initAppLinksListen"), log().indexOf("onAppLink:"));

  QProcess& second =
      start({}, {"--flag", "quorvex:///install-config?url=https%3A%2F%2Fother.example.invalid%2Fp%3Fk%3Dsecond-secret"});
  ASSERT_TRUE(second.waitForFinished(5000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(waitForLog("(url=https://other.example.invalid/p)")) << log().toStdString();
  EXPECT_TRUE(waitForLog("[single-instance] a second start asked to show the window"));
  const QString text = log();
  EXPECT_FALSE(text.contains("secret")) << text.toStdString();
  stop(client);
}

TEST_F(ClientProcessTest, CorruptedSettingsAndDatabaseAreSalvaged) {
  // A current-format settings text with one unreadable member, and a
  // database file that is no database.
  QFile prefs(support() + "/shared_preferences.json");
  ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
  const QJsonObject settings{{"appSettingProps", QJsonObject{{"autoRun", "not-a-bool"}}},
                             {"networkProps", QJsonObject{{"systemProxy", true}}}};
  const QJsonObject stored{
      {"quorvex.version", 2},
      {"quorvex.config", QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact))}};
  prefs.write(QJsonDocument(stored).toJson());
  prefs.close();
  QFile db(support() + "/database.sqlite");
  ASSERT_TRUE(db.open(QIODevice::WriteOnly));
  db.write(QByteArray(4096, 'x'));
  db.close();

  QProcess& client = start();
  ASSERT_TRUE(waitForLog(kReady)) << log().toStdString();
  const QString text = log();
  EXPECT_TRUE(text.contains("[settings-recovery]")) << text.toStdString();
  EXPECT_TRUE(text.contains("[startup] settings recovered at start: paths=")) << text.toStdString();
  const QStringList aside =
      QDir(support()).entryList({"database.sqlite.incompatible-*"}, QDir::Files);
  EXPECT_FALSE(aside.isEmpty()) << QDir(support()).entryList().join(',').toStdString();
  EXPECT_FALSE(text.contains("start-up failed"));
  stop(client);
}

// A database file of this client's schema version that lacks its tables:
// it opens, and the first write into it fails.
void writeDatabaseWithoutItsTables(const QString& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE other (id INTEGER); PRAGMA user_version = 1;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(ClientProcessTest, TheOldestSettingsMoveIntoTheDatabaseOrFailAtTheirOwnStage) {
  // The oldest layout kept the profiles in the settings; the start moves
  // them into the database and its own profile list holds them. A profile
  // that cannot be read fails the start at the migration, not at the
  // database, and a database that refuses the moved profiles fails it at
  // the database, though it opened while the settings were still read (the
  // stage picks the guidance the failure screen shows).
  struct Case {
    const char* name;
    QJsonValue autoUpdate;
    bool databaseWithoutTables;
    const char* expected;
  };
  const Case cases[] = {
      {"readable", 0, false, "[startup] settings ready (profiles=2,"},
      {"a profile without its update interval", QJsonValue(), false,
       "[startup] start-up failed at stage=configMigration"},
      {"a database without its tables", 0, true, "[startup] start-up failed at stage=openDatabase"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(support()).removeRecursively();
    QDir().mkpath(support());
    if (c.databaseWithoutTables) writeDatabaseWithoutItsTables(support() + "/database.sqlite");
    QJsonObject home{{"id", 1}, {"label", "Home"}, {"url", "https://sub"}, {"autoUpdateDuration", 0}};
    QJsonObject work{{"id", 2}, {"label", "Work"}, {"url", "https://sub2"}};
    if (!c.autoUpdate.isNull()) work.insert("autoUpdateDuration", c.autoUpdate);
    const QJsonObject settings{{"profiles", QJsonArray{home, work}}};
    QFile prefs(support() + "/shared_preferences.json");
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    const QJsonObject stored{
        {"quorvex.config", QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact))}};
    prefs.write(QJsonDocument(stored).toJson());
    prefs.close();

    QProcess& client = start();
    ASSERT_TRUE(waitForLog(c.expected)) << log().toStdString();
    EXPECT_TRUE(log().contains("[migration] v0Transform start")) << log().toStdString();
    stop(client);
  }
}

// A phase that fails shows the failure screen and leaves a record the next
// start reads, told in the system's language: also a phase before the
// window, the client around it and the message table were in place (they
// come late, once the data folder is this start's).
TEST_F(ClientProcessTest, FailureInAPhaseLeavesARecordThatTheNextStartReads) {
  struct Case {
    QString stage;
    QString locale;
    bool chinese;
  };
  const Case cases[] = {
      {QStringLiteral("bindingInit"), QStringLiteral("en_US.UTF-8"), false},
      {QStringLiteral("bindingInit"), QStringLiteral("zh_CN.UTF-8"), true},
      {QStringLiteral("openDatabase"), QStringLiteral("en_US.UTF-8"), false},
  };
  for (const Case& c : cases) {
    const QString& stage = c.stage;
    SCOPED_TRACE((stage + u' ' + c.locale).toStdString());
    QDir(support()).removeRecursively();
    QProcess& failing = start({{"QUORVEX_TEST_FAIL_STAGE", stage}, {"LC_ALL", c.locale}, {"LANG", c.locale}});
    ASSERT_TRUE(waitForLog("[startup] error-screen-show outcome strategy=legacy show=ok"))
        << log().toStdString() << failing.readAll().toStdString();
    const QString recordPath = support() + "/Quorvex_startup_failure.json";
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(recordPath) && waited.elapsed() < 5000) QThread::msleep(20);
    QFile record(recordPath);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QJsonObject j = QJsonDocument::fromJson(record.readAll()).object();
    EXPECT_EQ(j.value("v").toInt(), 1);
    EXPECT_EQ(j.value("stage").toString(), stage);
    EXPECT_EQ(j.value("brand").toString(), "Quorvex");
    EXPECT_EQ(j.value("platform").toString(), "linux");
    const QString title = j.value("title").toString();
    EXPECT_FALSE(title.isEmpty());
    const bool chineseTitle =
        std::any_of(title.begin(), title.end(), [](QChar ch) { return ch.unicode() >= 0x4E00 && ch.unicode() <= 0x9FFF; });
    EXPECT_EQ(chineseTitle, c.chinese) << title.toStdString();
    failing.waitForReadyRead(1000);
    EXPECT_TRUE(failing.readAll().contains("[startup:top-level] test fault raised in stage " + stage.toUtf8()));
    // The failed start never brought the core up.
    EXPECT_FALSE(log().contains("[connect-core] enter"));
    stop(failing);

    QProcess& next = start();
    ASSERT_TRUE(waitForLog("[startup] previous start failed: stage=" + stage)) << log().toStdString();
    ASSERT_TRUE(waitForLog(kReady)) << log().toStdString();
    stop(next);
  }
}

TEST_F(ClientProcessTest, StartAfterAnUnorderedEndReportsTheDirtyExit) {
  QProcess& crashed = start();
  ASSERT_TRUE(waitForLog(kReady)) << log().toStdString();
  ASSERT_TRUE(waitForLog("[startup] Quorvex started"));
  QElapsedTimer waited;
  waited.start();
  while (!QFile::exists(support() + "/runtime_logs/last_run.alive") && waited.elapsed() < 5000)
    QThread::msleep(20);
  EXPECT_EQ(QFile::permissions(support() + "/runtime_logs/last_run.alive"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                QFileDevice::WriteUser);
  ::kill(static_cast<pid_t>(crashed.processId()), SIGKILL);
  crashed.waitForFinished(5000);
  EXPECT_EQ(log().count("CHECKPOINT/PREVIOUS_SESSION_DIRTY_EXIT"), 0);

  QProcess& next = start();
  ASSERT_TRUE(waitForLog(kReady, 20000, 2)) << log().toStdString();
  ASSERT_TRUE(waitForLog("CHECKPOINT/PREVIOUS_SESSION_DIRTY_EXIT platform=linux os_version="));
  stop(next);
  EXPECT_EQ(log().count("CHECKPOINT/PREVIOUS_SESSION_DIRTY_EXIT"), 1);
}

TEST_F(ClientProcessTest, CoreKilledWhileTheProxyIsOffIsLeftForTheNextStart) {
  // Nobody asked for the proxy (signed out, nothing started): a crash of the
  // core schedules no restart; the next start brings a core up again.
  QProcess& client = start();
  ASSERT_TRUE(waitForLog(kReady)) << log().toStdString();
  const qint64 first = corePid();
  ASSERT_GT(first, 0);
  ::kill(static_cast<pid_t>(first), SIGKILL);
  ASSERT_TRUE(waitForLog("[recovery] scheduleAutoRecovery: desired=false, not scheduling", 10000))
      << log().toStdString();
  EXPECT_FALSE(log().contains("[recovery] scheduling auto-retry"));
  stop(client);
}

TEST_F(ClientProcessTest, CoreThatDiesAtEveryStartEndsFailedWithoutLooping) {
  // The core never connects back: each of the four attempts runs out its
  // 10 s budget, then start-up fails for good and the recovery does not
  // retry a time-out.
  QProcess& client = start({{"QUORVEX_DEVCORE_EXIT_AT_START", "3"}});
  ASSERT_TRUE(waitForLog("[startup-coord] all 4 attempts exhausted", 70000)) << log().toStdString();
  ASSERT_TRUE(waitForLog(
      "[recovery] markStartupFailed (reason=StartupFailureReason.startupIpcTimeout)", 5000));
  // Every retry is announced when it is armed, before its 5 s wait: none
  // was armed by the time the client has ended, and no fifth attempt ran.
  stop(client);
  const QString text = log();
  EXPECT_EQ(text.count("[connect-core] enter"), 4) << text.toStdString();
  for (const char* armed : {"post-failed-startup retry scheduled in 5s",
                            "scheduling 5s post-failed-startup retry",
                            "[recovery] scheduling auto-retry in 5s",
                            "[recovery] executing restartCore"})
    EXPECT_FALSE(text.contains(QString::fromLatin1(armed))) << armed;
}

}  // namespace
}  // namespace quorvex
