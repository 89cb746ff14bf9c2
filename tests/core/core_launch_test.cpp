// Launch attempts against the development core: a real child process that
// connects back to the attempt's socket.
#include "core/core_launch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "core/core_calls.h"
#include "core/core_connection.h"
#include "core/core_executable.h"
#include "core/core_launch_support.h"
#include "core/core_process.h"
#include "support/fake_clock.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Runs launch attempts directly on the launcher, without host hooks. Every process a test gets
// must end up in started_, since TearDown waits only for those to end before it expects the
// attempt folders to be gone.
class CoreLaunchTest : public TempHomeTest {
 protected:
  void SetUp() override {
    logs_ = std::make_unique<LogCapture>();
    launcher_ = &home_.context().service<CoreLauncher>();
  }

  void TearDown() override {
    waitRethrow(launcher_->shutdownCore(false));
    for (const auto& process : started_)
      EXPECT_TRUE(eventually([&] { return !process->isRunning(); }, 8000ms));
    EXPECT_TRUE(eventually([] { return attemptFolders().isEmpty(); }, 3000ms))
        << attemptFolders().join(", ").toStdString();
  }

  // Starts an attempt and runs its launch to the end.
  QString launch(const std::shared_ptr<CoreLaunchAttempt>& attempt) {
    // When the launch fails, waitRethrow throws and the process below is not noted, so tests that
    // expect a failure start the attempt themselves and add its process to started_ by hand.
    QString answer = waitRethrow(attempt->start().wait());
    if (attempt->process()) started_.push_back(attempt->process());
    return answer;
  }

  std::optional<DevcoreStart> devcoreStart() {
    std::optional<DevcoreStart> start;
    // The poll assigns as it tests, so the reading that ends the wait is the one returned; after
    // five seconds without a readable file the answer stays empty.
    eventually([&] { return (start = readPidFile(pidFile_)).has_value(); }, 5000ms);
    return start;
  }

  QString pidFile_ = home_.root() + "/devcore.pid";
  // Must stay below pidFile_: members are initialised in the order of their declaration, and this
  // one reads the path. It is set before any test body runs, so a core started there finds it in
  // its environment.
  ScopedEnv pidEnv_{"QUORVEX_DEVCORE_PID_FILE", pidFile_.toLocal8Bit()};
  std::unique_ptr<LogCapture> logs_;
  CoreLauncher* launcher_ = nullptr;
  std::vector<std::shared_ptr<CoreProcess>> started_;
};

TEST_F(CoreLaunchTest, CoreStartsWithTheSocketPathAloneFromAPrivateFolderAndConnectsBack) {
  auto attempt = launcher_->beginLaunchAttempt({});
  EXPECT_EQ(launch(attempt), QString());

  ASSERT_TRUE(attempt->folder());
  const QString folder = *attempt->folder();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^/tmp/quorvex-%1-[A-Za-z0-9]{6}$")
                                     .arg(QCoreApplication::applicationPid()))
                  .match(folder)
                  .hasMatch())
      << folder.toStdString();
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: full access for the owner, none
  // for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());

  auto start = devcoreStart();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->argv, QStringList({launcher_->executablePath(), folder + "/core.sock"}));
  // The core wrote this pid itself, so equality shows that the launcher holds the core's own
  // process and not one standing between them.
  EXPECT_EQ(start->pid, attempt->process()->pid());
  EXPECT_TRUE(logs_->contains(QStringLiteral("[core-start] running core pid=%1 gen=%2")
                                  .arg(start->pid)
                                  .arg(attempt->generation())));

  // The link carries calls.
  auto& connection = launcher_->connection();
  EXPECT_EQ(connection.currentSession(), attempt->session());
  auto answer =
      waitRethrow(invokeCoreAction(launcher_->connectionPtr(), CoreAction::message, Json("ping")));
  EXPECT_EQ(answerData(answer), Json("ping"));

  EXPECT_TRUE(waitRethrow(launcher_->shutdownCore(true)));
  EXPECT_TRUE(
      logs_->contains(QStringLiteral("pid=%1 reason=explicit shutdown isUser=true "
                                     "signalAccepted=true (acceptance is not exit confirmation)")
                          .arg(start->pid)));
  // An accepted signal does not mean the process has ended, so its end is polled for; the folder
  // must be gone by then.
  EXPECT_TRUE(eventually([&] { return !processAlive(start->pid); }, 8000ms));
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_EQ(connection.currentSession(), nullptr);
}

TEST_F(CoreLaunchTest, AttemptSupersededBeforeItStartsDoesNothing) {
  auto first = launcher_->beginLaunchAttempt({});
  auto second = launcher_->beginLaunchAttempt({});
  EXPECT_TRUE(first->isRetired());
  // The first attempt was retired before start, so it must fail as stale without having made a
  // folder or a process, and the second must launch as if it were alone.
  EXPECT_THROW(waitRethrow(first->start().wait()), StaleLaunch);
  EXPECT_FALSE(first->folder());
  EXPECT_EQ(first->process(), nullptr);
  EXPECT_TRUE(attemptFolders().isEmpty());
  EXPECT_EQ(launch(second), QString());
}

TEST_F(CoreLaunchTest, AttemptSupersededWhileItsProcessStartsHasTheLateCoreStopped) {
  auto first = launcher_->beginLaunchAttempt({});
  SharedTask<QString> firstLaunch = first->start();
  // No wait stands between the first start and this call, so the first launch is overtaken while
  // still under way. Its process comes into being all the same, and is then stopped as late.
  auto second = launcher_->beginLaunchAttempt({});
  EXPECT_TRUE(first->isRetired());
  EXPECT_EQ(launch(second), QString());

  EXPECT_THROW(waitRethrow(firstLaunch.wait()), StaleLaunch);
  ASSERT_NE(first->process(), nullptr);
  started_.push_back(first->process());
  EXPECT_TRUE(
      logs_->contains(QStringLiteral("gen=%1 pid=%2 reason=late Process.start signalAccepted=true")
                          .arg(first->generation())
                          .arg(first->process()->pid())));
  EXPECT_TRUE(eventually([&] { return !first->process()->isRunning(); }, 8000ms));
  // Exactly one folder may remain, that of the second attempt: the late core's folder is removed
  // without touching its successor's.
  EXPECT_EQ(attemptFolders(), QStringList({*second->folder()}));
  EXPECT_EQ(launcher_->connection().currentSession(), second->session());
}

TEST_F(CoreLaunchTest, AttemptSupersededAfterConnectingHasItsCoreStopped) {
  auto first = launcher_->beginLaunchAttempt({});
  ASSERT_EQ(launch(first), QString());
  // Pid and folder are copied while the first attempt is still current, so that its end can be
  // checked after it has been superseded.
  const qint64 firstPid = first->process()->pid();
  const QString firstFolder = *first->folder();

  auto second = launcher_->beginLaunchAttempt({});
  EXPECT_TRUE(logs_->contains(
      QStringLiteral("gen=%1 pid=%2 reason=superseded by gen=%3 signalAccepted=true")
          .arg(first->generation())
          .arg(firstPid)
          .arg(second->generation())));
  ASSERT_EQ(launch(second), QString());
  EXPECT_TRUE(eventually([&] { return !processAlive(firstPid); }, 8000ms));
  EXPECT_FALSE(QFileInfo::exists(firstFolder));
  EXPECT_TRUE(processAlive(second->process()->pid()));
  EXPECT_EQ(launcher_->connection().currentSession(), second->session());
}

TEST_F(CoreLaunchTest, AttemptRetiredWhileItsProcessStartsKillsTheLateProcess) {
  std::shared_ptr<CoreLaunchAttempt> attempt;
  const QString real = launcher_->executablePath();
  // The executable is resolved right before the start: retire there.
  launcher_->setExecutableResolver([&] {
    launcher_->retireLaunchAttempt(attempt, QStringLiteral("test"));
    return real;
  });
  // The resolver holds this variable by reference and runs only during start, so the attempt has
  // to be assigned before start is called; otherwise a null attempt would be retired.
  attempt = launcher_->beginLaunchAttempt({});
  SharedTask<QString> launching = attempt->start();
  EXPECT_THROW(waitRethrow(launching.wait()), StaleLaunch);
  ASSERT_NE(attempt->process(), nullptr);
  started_.push_back(attempt->process());
  EXPECT_TRUE(logs_->contains(QStringLiteral("pid=%1 reason=late Process.start signalAccepted=true")
                                  .arg(attempt->process()->pid())));
}

// One way for a start to fail: prepare builds the path below the test's home folder, and errorCode
// is the system error number expected both in the log line and in the recorded failure.
struct StartFailureCase {
  const char* name;
  // Prepares the path to start; answers it.
  std::function<QString(const QString& root)> prepare;
  int errorCode;
};

class CoreStartFailureTest : public CoreLaunchTest,
                             public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(CoreStartFailureTest, FailedStartIsRecordedWithItsOsCodeAndTheAttemptCleanedUp) {
  const QString path = GetParam().prepare(home_.root());
  launcher_->setExecutableResolver([path] { return path; });
  auto attempt = launcher_->beginLaunchAttempt({});
  SharedTask<QString> launching = attempt->start();
  try {
    waitRethrow(launching.wait());
    ADD_FAILURE() << "the launch succeeded";
  } catch (const StaleLaunch&) {
    ADD_FAILURE() << "a failed start is not a stale launch";
  } catch (const std::exception&) {
  }
  const int code = GetParam().errorCode;
  EXPECT_TRUE(logs_->contains(
      QStringLiteral("[core-start] direct Process.start failed (gen=%1 errorCode=%2): ")
          .arg(attempt->generation())
          .arg(code)))
      << logs_->lines().join("\n").toStdString();
  const auto& failure = launcher_->lastLaunchFailure().value();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->osErrorCode, code);
  // The generation ties the record to this attempt, so a failure left by another launch could not
  // satisfy the test.
  EXPECT_EQ(failure->generation, attempt->generation());
  EXPECT_TRUE(failure->text().startsWith(
      QStringLiteral("CoreLaunchFailure(directLaunch os=%1 gen=%2 message=")
          .arg(code)
          .arg(attempt->generation())));
  EXPECT_TRUE(attempt->isRetired());
  EXPECT_TRUE(attemptFolders().isEmpty());
}

// On Linux 2 is ENOENT, for a path that does not exist, and 13 is EACCES, for a file that may not
// be executed. The names become part of the test names, so they must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Starts, CoreStartFailureTest,
    ::testing::Values(
        StartFailureCase{"Missing",
                         [](const QString& root) { return root + "/nowhere/QuorvexCore"; }, 2},
        StartFailureCase{"NotExecutable",
                         [](const QString& root) {
                           QFile file(root + "/QuorvexCore");
                           file.open(QIODevice::WriteOnly);
                           file.write("#!/bin/sh\n");
                           // The file exists and has a script's first line, so the absent execute
                           // permission is what makes the start fail.
                           file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
                           return file.fileName();
                         },
                         13}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreLaunchTest, CoreThatNeverConnectsBackTimesOutAfterThirtySecondsAndIsStopped) {
  // Installed before the attempt begins, so that the launch measures its time limit by this clock
  // and the test need not wait thirty real seconds.
  auto& clock = FakeClock::install(home_.context());
  ScopedEnv noConnect("QUORVEX_DEVCORE_NO_CONNECT", "1");
  auto attempt = launcher_->beginLaunchAttempt({});
  SharedTask<QString> launching = attempt->start();
  // The clock must not move before the core is up: the limit is to run out on a core that started
  // and stayed silent.
  ASSERT_TRUE(eventually([&] { return attempt->process() && readPidFile(pidFile_); }, 5000ms));
  const qint64 pid = attempt->process()->pid();
  started_.push_back(attempt->process());
  const QString folder = *attempt->folder();

  clock.advance(29'900ms);
  // Gives the event loop time to deliver a timeout that fired too early; without it, the check
  // below could pass merely because nothing had run yet. After 29.9 seconds the launch is still
  // pending, and 100 ms more makes exactly 30.
  spinFor(50ms);
  EXPECT_FALSE(launching.isReady());

  clock.advance(100ms);
  ASSERT_TRUE(eventually([&] { return launching.isReady(); }, 3000ms));
  EXPECT_THROW(waitRethrow(launching.wait()), CoreTimeoutError);
  EXPECT_TRUE(logs_->contains(
      QStringLiteral("pid=%1 reason=launch failed: [core-start] core did not connect back within "
                     "0:00:30.000000 signalAccepted=true")
          .arg(pid)));
  EXPECT_TRUE(eventually([&] { return !processAlive(pid); }, 8000ms));
  EXPECT_FALSE(QFileInfo::exists(folder));
}

// How the newest core ended is kept for the failure screen: its exit code,
// or minus the signal that ended it.
TEST_F(CoreLaunchTest, TheNewestCoresEndIsKeptWithItsCodeOrSignal) {
  struct Case {
    const char* what;
    const char* exitAtStart;  // nullptr: the core runs until it is killed
    int kept;
  };
  const Case cases[] = {{"exits with a status", "3", 3}, {"killed", nullptr, -SIGKILL}};
  auto& clock = FakeClock::install(home_.context());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv noConnect("QUORVEX_DEVCORE_NO_CONNECT", "1");
    // Set only in the round that wants an early exit, and undone at the end of that round, so the
    // second core keeps running until it is killed.
    std::optional<ScopedEnv> exitAtStart;
    if (c.exitAtStart) exitAtStart.emplace("QUORVEX_DEVCORE_EXIT_AT_START", c.exitAtStart);
    auto attempt = launcher_->beginLaunchAttempt({});
    SharedTask<QString> launching = attempt->start();
    // Waits for the process alone and not for the pid file, since a core told to exit at start
    // need not have written one.
    ASSERT_TRUE(eventually([&] { return attempt->process() != nullptr; }, 5000ms));
    started_.push_back(attempt->process());
    if (!c.exitAtStart) {
      // The round before left 3 here, so an empty value also shows that a new launch clears the
      // end of the core before it.
      EXPECT_EQ(launcher_->lastLaunchFailure().lastExit(), std::nullopt) << "a running core has no end yet";
      ::kill(static_cast<pid_t>(attempt->process()->pid()), SIGKILL);
    }
    ASSERT_TRUE(eventually([&] { return launcher_->lastLaunchFailure().lastExit().has_value(); }, 8000ms));
    // An exit with status 3 is kept as 3, an end by SIGKILL as -9, so the sign tells the two
    // apart.
    EXPECT_EQ(*launcher_->lastLaunchFailure().lastExit(), c.kept);
    // With connecting switched off, the launch can still be waiting for its core, so the clock is
    // moved past the limit to finish it before the next round. Which error it ends with is left
    // open.
    clock.advance(30'000ms);
    ASSERT_TRUE(eventually([&] { return launching.isReady(); }, 3000ms));
    EXPECT_ANY_THROW(waitRethrow(launching.wait()));
  }
}

TEST_F(CoreLaunchTest, OnlyTheStartedCoreMayConnectToTheAttemptSocket) {
  // The real core stays away from the socket, so the peer below is the only one to connect. It
  // belongs to the test process, whose pid is not that of the started core.
  ScopedEnv noConnect("QUORVEX_DEVCORE_NO_CONNECT", "1");
  auto attempt = launcher_->beginLaunchAttempt({});
  SharedTask<QString> launching = attempt->start();
  ASSERT_TRUE(eventually([&] { return attempt->process() != nullptr; }, 5000ms));
  started_.push_back(attempt->process());

  RawPeer intruder;
  intruder.connectTo(*attempt->folder() + "/core.sock");
  // The refusal has to be logged first; before that, a missing token would only show that the
  // connection had not been looked at yet.
  EXPECT_TRUE(eventually([&] { return logs_->contains(QStringLiteral("(not our core)")); }, 3000ms));
  EXPECT_EQ(attempt->session()->token(), nullptr);
  EXPECT_FALSE(launching.isReady());
}

// --- executable location ---------------------------------------------------

TEST(CoreExecutablePath, IsNextToTheResolvedClientFromAnyFolderAndThroughALink) {
  // The canonical path has its symbolic links resolved, so the expected folder is where the
  // client's file really lies.
  const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  const QString expected = QFileInfo(self).path() + "/QuorvexCore";
  EXPECT_EQ(coreExecutablePath(), expected);
#ifdef QUORVEX_DEVCORE_PATH
  EXPECT_EQ(QFileInfo(QStringLiteral(QUORVEX_DEVCORE_PATH)).canonicalFilePath(), expected);
#endif

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath("elsewhere"));
  const QString link = dir.path() + "/elsewhere/client";
  ASSERT_TRUE(QFile::link(self, link));
  const QString out = dir.path() + "/path.txt";

  QProcess child;
  // A path worked out from the working folder would point into the root folder, and one from the
  // link's folder into elsewhere; both differ from the expected one.
  child.setWorkingDirectory(QStringLiteral("/"));
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QUORVEX_TEST_CORE_PATH_OUT"), out);
  child.setProcessEnvironment(env);
  // The child is this same test binary, started through the link and limited to the one test that
  // writes the path it finds.
  child.start(link, {QStringLiteral("--gtest_filter=CoreExecutablePathChild.WritesIt")});
  ASSERT_TRUE(child.waitForFinished(20000));
  // A skipped test also exits with 0, so the status alone proves little; the file's content below
  // is the real check.
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
  QFile written(out);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(written.readAll()), expected);
}

TEST(CoreExecutablePathChild, WritesIt) {
  const QByteArray out = qgetenv("QUORVEX_TEST_CORE_PATH_OUT");
  // In an ordinary run of the whole binary the variable is unset, and the test skips itself
  // instead of failing.
  if (out.isEmpty()) GTEST_SKIP() << "runs only as the child of the executable path test";
  QFile file(QString::fromLocal8Bit(out));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(coreExecutablePath().toUtf8());
}

}  // namespace
}  // namespace quorvex::test
