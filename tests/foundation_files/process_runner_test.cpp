/*
 * Tests runBoundedProcess, which runs a program within a time budget and reports an outcome, the
 * outputs and what was cleaned up. Most tests start the real helper program, whose arguments are
 * steps such as "out 10 exit 3", and compare the result with the expected letters and log lines. A
 * ProcessStarter passed to the runner replaces the normal start, to note the pid, delay the start,
 * make it fail or hand over a ScriptedProcess. Part of the budget is a reserve for cleanup, so an
 * overrunning child is killed at budget minus reserve.
 */
#include <signal.h>

#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <thread>

#include "foundation/async/clock.h"
#include "foundation/process/bounded_process_runner.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;

const QString kHelper = QStringLiteral(QV_PROCESS_HELPER);

// Builds the text the helper's "out" and "err" steps write, so the two must keep the same
// alphabet: letters(28) ends in "yzab".
QString letters(int n) {
  QString s;
  for (int i = 0; i < n; ++i) s += QChar('a' + i % 26);
  return s;
}

// Signal 0 only probes for the process. An unreaped zombie still has its pid, so ESRCH shows that
// the child was reaped as well as killed.
bool processGone(qint64 pid) {
  return ::kill(pid_t(pid), 0) < 0 && errno == ESRCH;
}

BoundedProcessResult run(QStringList args, std::chrono::milliseconds budget,
                         std::optional<std::chrono::milliseconds> reserve = std::nullopt,
                         ProcessStarter starter = {},
                         std::optional<qint64> maxOutput = std::nullopt) {
  return test::waitRethrow(
      runBoundedProcess(kHelper, std::move(args), budget, reserve, std::move(starter), maxOutput));
}

// The default start, with the child's pid noted.
ProcessStarter recordingStarter(qint64* pid) {
  return [pid](const QString& exe, const QStringList& args) {
    // The pid is stored before the task is made, and through a plain pointer, so the caller's
    // variable must outlive the start.
    auto p = spawnProcess(exe, args);
    *pid = p->pid();
    // The process goes in as a parameter, not a capture: parameters are moved into the coroutine
    // frame, while captures would die with this temporary lambda.
    return [](std::unique_ptr<RunningProcess> p) -> QCoro::Task<std::unique_ptr<RunningProcess>> {
      co_return std::move(p);
    }(std::move(p));
  };
}

class ProcessRunnerTest : public test::TempHomeTest {
 protected:
  // Kills a grandchild left behind by the helper's "orphan" step.
  void killOrphan(const QString& pidFile) {
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const qint64 pid = f.readAll().trimmed().toLongLong();
    // kill() with 0 or a negative pid signals whole process groups, so an unreadable pid must stop
    // here.
    ASSERT_GT(pid, 0);
    ::kill(pid_t(pid), SIGKILL);
  }
  // Collects the lines of the whole test; tests that loop over cases clear it first where a line
  // from an earlier case could satisfy a later check.
  LogCapture logs_;
};

TEST_F(ProcessRunnerTest, ExitWithinBudgetGivesCodeAndBothOutputs) {
  struct Case {
    QStringList args;
    BoundedProcessOutcome outcome;
    int exitCode;
    QString out;
    QString err;
    std::optional<qint64> maxOutput;
  };
  // An empty maxOutput means the default cap: of 204800 bytes the first 65536 are kept. The exit
  // code is still 0, and the helper exits with 120 when a write fails, so the surplus was read and
  // dropped. A cap of 100 holds for each stream separately, and -1 keeps nothing without turning
  // the outcome into a failure.
  const Case cases[] = {
      {{"out", "10", "err", "5"}, BoundedProcessOutcome::ok, 0, letters(10), letters(5), {}},
      {{"out", "3", "err", "4", "exit", "3"},
       BoundedProcessOutcome::nonZero,
       3,
       letters(3),
       letters(4),
       {}},
      {{"out", "204800"}, BoundedProcessOutcome::ok, 0, letters(65536), {}, {}},
      {{"out", "500", "err", "500"}, BoundedProcessOutcome::ok, 0, letters(100), letters(100), 100},
      {{"out", "500"}, BoundedProcessOutcome::ok, 0, {}, {}, -1},
      // Malformed UTF-8 is replaced, not dropped or fatal.
      {{"bytes", "41ff42"}, BoundedProcessOutcome::ok, 0, QStringLiteral("A\uFFFDB"), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const auto r = run(c.args, 5s, std::nullopt, {}, c.maxOutput);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.standardOutput, c.out);
    EXPECT_EQ(r.standardError, c.err);
    EXPECT_TRUE(r.reaped && r.stdoutSettled && r.stderrSettled);
    EXPECT_LT(r.elapsed, 5s);
  }
}

TEST_F(ProcessRunnerTest, OverrunningChildIsKilledAtTheDeadlineAndReaped) {
  qint64 pid = 0;
  // With a budget of 1 s and a reserve of 200 ms the kill is due at 800 ms; the bounds below allow
  // 20 ms of timer slack before it and the reserve after it.
  const auto r = run({"out", "7", "sleep", "5000"}, 1s, 200ms, recordingStarter(&pid));
  EXPECT_EQ(r.outcome, BoundedProcessOutcome::exitTimedOut);
  EXPECT_FALSE(r.exitCode.has_value());
  EXPECT_TRUE(r.reaped && r.stdoutSettled && r.stderrSettled);
  EXPECT_EQ(r.standardOutput, letters(7));  // what came before the kill is kept
  EXPECT_GE(r.elapsed, 780ms);
  EXPECT_LT(r.elapsed, 1000ms);
  EXPECT_TRUE(processGone(pid));
}

TEST_F(ProcessRunnerTest, NoTimeToStartMeansNothingIsStarted) {
  bool called = false;
  ProcessStarter starter = [&](const QString& exe, const QStringList& args) {
    called = true;
    return startProcess(exe, args);
  };
  // The first pair uses the default reserve of 200 ms, more than its whole budget; the second
  // leaves exactly 0 ms. The optional type is spelled out in the first because both pairs must
  // have the same type to form one list.
  for (auto [budget, reserve] : {std::pair{150ms, std::optional<std::chrono::milliseconds>{}},
                                 std::pair{100ms, std::optional{100ms}}}) {
    const auto r = run({"exit", "0"}, budget, reserve, starter);
    EXPECT_EQ(r.outcome, BoundedProcessOutcome::spawnTimedOut);
    // These flags report work done on a child, so without a child they are false rather than
    // trivially true.
    EXPECT_FALSE(r.reaped || r.stdoutSettled || r.stderrSettled);
  }
  EXPECT_FALSE(called);
  // Logs are not cleared between the two runs, so the line of the first one, with its 150 ms
  // budget, is still found here.
  EXPECT_TRUE(logs_.contains(
      QStringLiteral("[bounded-process] spawn budget exhausted executable=%1 args=[exit, 0] "
                     "error=budget=0:00:00.150000 reserve=0:00:00.200000")
          .arg(kHelper),
      LogLevel::warning));
}

TEST_F(ProcessRunnerTest, ProgramThatCannotStartIsASpawnFailure) {
  const QString notExecutable = home_.root() + "/plain.txt";
  QFile f(notExecutable);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // Three ways to fail: a path that does not exist, a bare name that is not on the PATH, and an
  // existing file without execute permission. The check stops at "error=", leaving the system's
  // message open.
  for (const QString& exe : {QStringLiteral("/nonexistent/quorvex-no-such-program"),
                             QStringLiteral("quorvex-no-such-program-on-path"), notExecutable}) {
    SCOPED_TRACE(exe.toStdString());
    logs_.clear();
    const auto r = test::waitRethrow(runBoundedProcess(exe, {"700", "/some path"}, 2s));
    EXPECT_EQ(r.outcome, BoundedProcessOutcome::spawnFailed);
    EXPECT_FALSE(r.exitCode.has_value());
    EXPECT_TRUE(logs_.contains(
        QStringLiteral("[bounded-process] spawn executable=%1 args=[700, /some path] error=")
            .arg(exe),
        LogLevel::warning));
  }
}

// The child exits at once, but its own child keeps both pipes open: the
// outputs never end, and the run must still return within its budget.
TEST_F(ProcessRunnerTest, GrandchildHoldingThePipesCannotHangTheRun) {
  const QString pidFile = home_.root() + "/orphan.pid";
  const auto r = run({"out", "4", "orphan", pidFile, "exit", "0"}, 1s);
  // The grandchild would otherwise sleep on for 60 s. The result is already fixed, so ending it
  // now cannot change the flags checked below.
  killOrphan(pidFile);
  EXPECT_EQ(r.outcome, BoundedProcessOutcome::cleanupIncomplete);
  // The child's own exit is still reported; only the streams are left unsettled.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.reaped);
  EXPECT_FALSE(r.stdoutSettled);
  EXPECT_FALSE(r.stderrSettled);
  EXPECT_EQ(r.standardOutput, letters(4));
  EXPECT_LT(r.elapsed, 1100ms);
  EXPECT_TRUE(logs_.contains(QStringLiteral("cleanup incomplete executable=%1").arg(kHelper)));
  EXPECT_TRUE(logs_.contains("error=kill=null reaped=true stdoutSettled=false stderrSettled=false",
                             LogLevel::warning));
}

TEST_F(ProcessRunnerTest, StarterFailuresAndRefusals) {
  struct Case {
    const char* name;
    ProcessStarter starter;
    QString line;
    LogLevel level;
  };
  // The co_return is never reached, but it makes this lambda a coroutine: the exception is kept in
  // the task and appears when that is awaited, not at the call.
  auto failingTask = [](std::exception_ptr e) -> QCoro::Task<std::unique_ptr<RunningProcess>> {
    std::rethrow_exception(e);
    co_return std::unique_ptr<RunningProcess>{};
  };
  // All three cases give spawnFailed. The log tells them apart: ProcessStartRefused is a "dispatch
  // refused" line at info level, any other exception here a warning.
  const Case cases[] = {
      {"throws at once",
       [](const QString&, const QStringList&) -> QCoro::Task<std::unique_ptr<RunningProcess>> {
         // Without a co_ keyword this is a plain function despite its return type, so it throws
         // before any task exists.
         throw std::runtime_error("no starter today");
       },
       "[bounded-process] starter executable=pkexec args=[--x] error=no starter today",
       LogLevel::warning},
      {"refuses at once",
       [](const QString&, const QStringList&) -> QCoro::Task<std::unique_ptr<RunningProcess>> {
         throw ProcessStartRefused("withdrawn");
       },
       "[bounded-process] dispatch refused executable=pkexec args=[--x] error=withdrawn",
       LogLevel::info},
      {"refuses later",
       [&](const QString&, const QStringList&) {
         return failingTask(std::make_exception_ptr(ProcessStartRefused("physicalPending")));
       },
       "[bounded-process] dispatch refused executable=pkexec args=[--x] error=physicalPending",
       LogLevel::info},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    // The program name serves only the log line, as each of these starters fails before starting
    // anything.
    const auto r = test::waitRethrow(runBoundedProcess("pkexec", {"--x"}, 1s, {}, c.starter));
    EXPECT_EQ(r.outcome, BoundedProcessOutcome::spawnFailed);
    EXPECT_TRUE(logs_.contains(c.line, c.level)) << logs_.lines().join('\n').toStdString();
  }
}

// A start that completes after the deadline: the caller already has its
// answer; the late child is killed at once and reaped in the background.
TEST_F(ProcessRunnerTest, LateStartIsKilledInTheBackground) {
  const QString pidFile = home_.root() + "/late-orphan.pid";
  struct Case {
    QStringList args;
    bool cleanupLogged;
  };
  // Killing the child leaves its grandchild alive with both pipes open, so only the second case
  // has an incomplete cleanup to log.
  for (const Case& c :
       {Case{{"sleep", "10000"}, false}, Case{{"orphan", pidFile, "sleep", "10000"}, true}}) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    logs_.clear();
    qint64 pid = 0;
    // The child starts now but the start reports only after 400 ms.
    ProcessStarter slow = [&pid](const QString& exe, const QStringList& args) {
      auto p = spawnProcess(exe, args);
      pid = p->pid();
      return [](std::unique_ptr<RunningProcess> p) -> QCoro::Task<std::unique_ptr<RunningProcess>> {
        co_await appClock().sleep(400ms);
        co_return std::move(p);
      }(std::move(p));
    };
    // The start may take 300 - 100 = 200 ms but reports after 400 ms, so the caller gets its
    // answer while the child is already running.
    const auto r = run(c.args, 300ms, 100ms, slow);
    EXPECT_EQ(r.outcome, BoundedProcessOutcome::spawnTimedOut);
    EXPECT_LT(r.elapsed, 300ms);
    EXPECT_TRUE(logs_.contains("[bounded-process] spawn timeout"));

    // This wait ends at least 700 ms after the run began, so the late start at 400 ms has been
    // reported and its cleanup has had some 300 ms.
    test::waitRethrow(appClock().sleep(700ms));
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(logs_.contains("[bounded-process] late spawn cleanup executable="), c.cleanupLogged);
    if (c.cleanupLogged) {
      EXPECT_TRUE(logs_.contains(
          "error=outcome=cleanupIncomplete reaped=true stdoutSettled=false stderrSettled=false"));
      killOrphan(pidFile);
    }
  }
}

TEST_F(ProcessRunnerTest, RunsAtTheSameTimeDoNotWaitForEachOther) {
  // Not waited for until the fast run is over, so both children are alive together.
  auto slow = runBoundedProcess(kHelper, {"sleep", "3000"}, 1500ms);
  const auto fast = run({"out", "2", "exit", "4"}, 1s);
  EXPECT_EQ(fast.outcome, BoundedProcessOutcome::nonZero);
  EXPECT_LT(fast.elapsed, 500ms);
  const auto slowResult = test::waitRethrow(std::move(slow));
  EXPECT_EQ(slowResult.outcome, BoundedProcessOutcome::exitTimedOut);
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

// A child whose streams and exit the test scripts; for failures a real pipe
// cannot be made to produce (a read error, a failing cancel, a refused kill).
class ScriptedProcess final : public RunningProcess {
 public:
  class Stream final : public OutputStream {
   public:
    // Nothing is delivered by itself: the test or kill() calls these handlers, and may do so only
    // after the runner has subscribed.
    void listen(Handlers h) override { handlers = std::move(h); }
    void cancel() override {
      ++cancels;
      if (cancelThrows) throw std::runtime_error("cancel broke");
    }
    Handlers handlers;
    bool cancelThrows = false;
    int cancels = 0;
  };

  qint64 pid() const override { return 4242; }
  OutputStream& standardOutput() override { return out; }
  OutputStream& standardError() override { return err; }
  SharedTask<int> exitCode() override { return exit.task(); }
  // Whatever the signal, the child ends with -9 and both streams finish, even when the answer is a
  // refusal. That lets the "kill refused" case settle as exitTimedOut instead of an incomplete
  // cleanup.
  bool kill(int) override {
    ++kills;
    exit.complete(-9);
    out.handlers.done();
    err.handlers.done();
    return killAnswer;
  }

  Stream out, err;
  Completer<int> exit;
  bool killAnswer = true;
  int kills = 0;
};

// The task turns the raw pointer into an owning one, so each starter is good for a single call.
ProcessStarter handing(ScriptedProcess* p) {
  return [p](const QString&, const QStringList&) {
    return [](ScriptedProcess* p) -> QCoro::Task<std::unique_ptr<RunningProcess>> {
      co_return std::unique_ptr<RunningProcess>(p);
    }(p);
  };
}

TEST_F(ProcessRunnerTest, StreamAndKillFailuresBecomeOutcomes) {
  struct Case {
    const char* name;
    bool readError;  // stdout reports a read error before it ends
    bool stderrCancelThrows;
    bool killAnswer;
    bool exitsAtOnce;  // else only the kill ends it
    BoundedProcessOutcome outcome;
    const char* logged;
  };
  // The first two children exit with 0 and end both streams, yet the run is not ok: a read error
  // or a failing cancel decides the outcome. The third stays silent until the runner kills it at
  // 400 - 100 = 300 ms.
  const Case cases[] = {
      {"read error on stdout", true, false, true, true, BoundedProcessOutcome::ioFailed,
       "[bounded-process] stdout executable=fake args=[] error=read failed"},
      {"stderr cancel fails", false, true, true, true, BoundedProcessOutcome::cleanupIncomplete,
       "[bounded-process] stderr cancel executable=fake args=[] error=cancel broke"},
      {"kill refused", false, false, false, false, BoundedProcessOutcome::exitTimedOut,
       "[bounded-process] kill executable=fake args=[] error=SIGKILL refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    auto* p = new ScriptedProcess;  // the runner owns it once started
    p->err.cancelThrows = c.stderrCancelThrows;
    p->killAnswer = c.killAnswer;
    auto running = runBoundedProcess("fake", {}, 400ms, 100ms, handing(p));
    // Let the runner subscribe, then play the child's part.
    test::waitRethrow(appClock().sleep(20ms));
    // The pointer is used only before the final wait, since the runner may destroy the process
    // once the run is over.
    if (c.readError) p->out.handlers.error("read failed");
    if (c.exitsAtOnce) {
      p->exit.complete(0);
      p->out.handlers.done();
      p->err.handlers.done();
    }
    const auto r = test::waitRethrow(std::move(running));
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_TRUE(logs_.contains(QString::fromUtf8(c.logged), LogLevel::warning))
        << logs_.lines().join('\n').toStdString();
  }
}

}  // namespace
}  // namespace quorvex
