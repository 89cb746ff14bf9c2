// The staged exit on a fake clock with real marker files: the order of its
// stages, their budgets, the owner marker kept when the proxy clear hangs,
// one sequence for many requests, and the back-or-exit choices.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "foundation/async/shared_task.h"
#include "shell/exit/staged_exit.h"
#include "ui_common/page/unsaved_text.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Fixture that wires a StagedExit to fakes: each port either appends a name to steps_ or stores a
// status, so a test reads the order of the exit from one list. Time moves only through clock_,
// which lets a test stand 1 ms before a deadline and then cross it. Tests take ports(), replace
// single entries, and only then build the exit from them.
class StagedExitTest : public TempHomeTest {
 protected:
  // The base class is built first, so home_ is ready when the clock is installed in its context.
  // The marker file is created here so that a test can see the exit remove it.
  StagedExitTest() : clock_(FakeClock::install(home_.context())) {
    QDir().mkpath(home_.supportDir() + "/runtime_logs");
    QFile marker(markerPath());
    // Opening for writing creates the file, empty; the QFile closes it when the constructor ends.
    marker.open(QIODevice::WriteOnly);
  }

  QString markerPath() const { return home_.supportDir() + "/runtime_logs/last_run.alive"; }

  // A step that records its name and ends when `gate` completes (or at once).
  std::function<QCoro::Task<>()> step(const char* name, std::optional<SharedTask<void>> gate = {}) {
    // This lambda is no coroutine itself: it passes its captures on as arguments, so a suspended
    // step does not depend on the std::function that started it.
    return [this, name, gate]() -> QCoro::Task<> { return recordThenWait(&steps_, name, gate); };
  }
  // The name and gate are taken by value and so live in the coroutine frame across the wait. The
  // list is only pointed to and must outlive the call.
  static QCoro::Task<> recordThenWait(QStringList* steps, QString name, std::optional<SharedTask<void>> gate) {
    // The name is added before the wait, so an entry in steps_ proves that a step started, not
    // that it finished.
    steps->append(name);
    if (gate) co_await *gate;
  }

  // The defaults describe a session where everything succeeds at once, a tray is present and
  // minimize-on-exit is off. The lambdas read the fixture's flags when called, so a flag may still
  // change after the ports are handed over.
  StagedExitPorts ports() {
    StagedExitPorts p;
    p.clock = &clock_;
    p.recoveryExiting = [this] { steps_ << "recovery"; };
    p.flushPositionForExit = step("flush");
    p.showWindow = [this] { steps_ << "show"; };
    p.pushSafeExitScreen = [this] { steps_ << "safe-exit"; };
    p.clearSystemProxy = [this]() -> QCoro::Task<bool> {
      steps_ << "clear-proxy";
      // Nothing completes never_, so with proxyHangs_ set this port never returns a result and
      // only the stage's deadline can move the exit on.
      if (proxyHangs_) co_await never_.task();
      co_return true;
    };
    p.shutdownCore = step("core");
    p.removeProxyOwnerMarker = step("owner-marker");
    p.destroyTray = step("tray");
    p.closeRuntimeLog = step("log");
    p.supportDir = [this] { return std::optional<QString>(home_.supportDir()); };
    p.minimizeOnExit = [this] { return minimizeOnExit_; };
    p.trayHostPresent = [] { return true; };
    p.backBlocked = [this] { return backBlocked_; };
    p.hideWindow = [this] { steps_ << "hide"; };
    p.flushPositionForHide = step("hide-flush");
    // Both ends only record the status and return, so the test process lives on and the code after
    // the end of the exit can be observed.
    p.exitProcess = [this](int status) { exitStatus_ = status; };
    p.hardExit = [this](int status) { hardExitStatus_ = status; };
    return p;
  }

  FakeClock& clock_;
  QStringList steps_;
  Completer<void> never_;
  bool proxyHangs_ = false;
  bool minimizeOnExit_ = false;
  bool backBlocked_ = false;
  // Empty means the end was not called, which a plain int could not tell apart from status 0.
  std::optional<int> exitStatus_;
  std::optional<int> hardExitStatus_;
};

TEST_F(StagedExitTest, RunsTheStagesInOrderAndEndsWithStatusZero) {
  StagedExit exit(ports());
  LogCapture logs;
  auto running = exit.handleExit();
  // The exit runs up to the safe-exit screen inside the call itself, before the clock has moved at
  // all.
  EXPECT_EQ(steps_, (QStringList{"recovery", "flush", "show", "safe-exit"}));
  // The network and core stages wait for time to pass after the screen is shown; 80 ms is enough
  // to start them, and with ungated steps they all finish in this one advance.
  clock_.advance(80ms);
  EXPECT_EQ(steps_, (QStringList{"recovery", "flush", "show", "safe-exit", "clear-proxy", "core",
                                 "owner-marker", "tray", "log"}));
  EXPECT_EQ(exitStatus_, 0);
  EXPECT_FALSE(QFile::exists(markerPath()));
  EXPECT_TRUE(logs.contains("exit"));
  clock_.advance(12s);  // the fallback was armed but has nothing left to do
  // A real exitProcess would have ended the process. Here it returns, so the fallback still fires
  // once twelve seconds have passed and calls hardExit with 0.
  EXPECT_EQ(hardExitStatus_, 0);
}

// Steps that throw do not stop the exit, and each failure is logged with
// what was thrown.
TEST_F(StagedExitTest, ThrowingStepsAreLoggedWithTheirErrorAndTheExitGoesOn) {
  StagedExitPorts p = ports();
  p.recoveryExiting = [] { throw std::runtime_error("recovery boom"); };
  p.pushSafeExitScreen = [] { throw std::runtime_error("screen boom"); };
  p.removeProxyOwnerMarker = []() -> QCoro::Task<> {
    throw std::runtime_error("marker boom");
    // Never reached, but it makes the lambda a coroutine, so the exception is carried by the task
    // and appears when that is awaited. The two plain lambdas above throw straight into their
    // caller, so both ways of failing are covered.
    co_return;
  };
  StagedExit exit(std::move(p));
  LogCapture logs;
  auto running = exit.handleExit();
  clock_.advance(80ms);
  EXPECT_EQ(exitStatus_, 0);
  // Closing the log is the last step, so finding it shows that none of the three failures cut the
  // sequence short.
  EXPECT_TRUE(steps_.contains("log"));
  for (const char* line : {"[exit] stopping start-up recovery failed: ", "[exit] showing the safe-exit screen failed: ",
                           "[exit] step failed (the exit goes on): "})
    EXPECT_TRUE(logs.contains(QString::fromLatin1(line), LogLevel::warning)) << line << "\n"
                                                                              << logs.lines().join('\n').toStdString();
  // The error text is looked for apart from the prefixes, so the test does not fix how the two are
  // joined.
  for (const char* error : {"recovery boom", "screen boom", "marker boom"})
    EXPECT_TRUE(logs.contains(QString::fromLatin1(error))) << error;
}

TEST_F(StagedExitTest, AHangingProxyClearKeepsTheOwnerMarkerAndTheExitGoesOn) {
  proxyHangs_ = true;
  StagedExit exit(ports());
  LogCapture logs;
  auto running = exit.handleExit();
  clock_.advance(80ms);
  EXPECT_FALSE(exitStatus_);
  // Passes the deadline of the first stage. The steps after it are ungated, so the core stop and
  // the end of the process follow within the same advance.
  clock_.advance(4000ms);
  EXPECT_TRUE(logs.contains("[exit] stage1 (network restore) deadline: ", LogLevel::warning));
  EXPECT_TRUE(steps_.contains("core"));
  // The clear never reported success, so the marker must stay; the core is stopped all the same.
  EXPECT_FALSE(steps_.contains("owner-marker"));
  EXPECT_EQ(exitStatus_, 0);
}

TEST_F(StagedExitTest, AHungCoreEndsStageTwoAfterSixSeconds) {
  Completer<void> coreStops;
  StagedExitPorts p = ports();
  p.shutdownCore = step("core", coreStops.task());
  StagedExit exit(std::move(p));
  LogCapture logs;
  auto running = exit.handleExit();
  clock_.advance(80ms);
  // The stage starts when the clock stands at 80 ms, so this reaches 6079 ms, one short of its end
  // at 6080. That is well before the twelve-second fallback, so the end seen below comes from the
  // stage's own deadline.
  clock_.advance(5999ms);
  EXPECT_FALSE(exitStatus_);
  clock_.advance(1ms);
  EXPECT_TRUE(logs.contains("[exit] stage2 (core kill) deadline: ", LogLevel::warning));
  EXPECT_EQ(exitStatus_, 0);
  // Releases the step still waiting at the gate, which the deadline left behind.
  coreStops.complete();
}

// A host that goes on running after the exit (a test) puts its own ends
// in; the armed fallback goes with the exit, never later into what is gone.
TEST_F(StagedExitTest, ReplacedEndsAreTakenAndTheFallbackGoesWithTheExit) {
  StagedExitPorts p = ports();
  // The ports' own ends fail the test if called, which proves that endProcessWith replaced both of
  // them.
  p.exitProcess = [](int) { ADD_FAILURE() << "the ports' own end"; };
  p.hardExit = [](int) { ADD_FAILURE() << "the ports' own hard exit"; };
  std::optional<int> ended;
  std::optional<int> hard;
  {
    // The inner scope destroys the exit at 80 ms with its fallback still armed. The optionals live
    // outside it, so a late call would be recorded and seen.
    StagedExit exit(std::move(p));
    exit.endProcessWith([&ended](int status) { ended = status; }, [&hard](int status) { hard = status; });
    auto running = exit.handleExit();
    clock_.advance(80ms);
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(hard);
  }
  clock_.advance(12s);
  EXPECT_FALSE(hard) << "the exit is gone";
}

TEST_F(StagedExitTest, AStalledFlushEndsThroughTheTwelveSecondFallback) {
  Completer<void> flushEnds;
  StagedExitPorts p = ports();
  p.flushPositionForExit = step("flush", flushEnds.task());
  StagedExit exit(std::move(p));
  LogCapture logs;
  auto running = exit.handleExit();
  // The fallback counts from the start of handleExit, not from a later stage: the flush never
  // returns, yet 11999 ms plus 1 ms fires it.
  clock_.advance(11999ms);
  EXPECT_FALSE(hardExitStatus_);
  clock_.advance(1ms);
  EXPECT_TRUE(logs.contains("[exit] hard-exit fallback fired", LogLevel::warning));
  EXPECT_EQ(hardExitStatus_, 0);
  // The fallback path removes the run marker too, although the normal sequence never got past the
  // flush.
  EXPECT_FALSE(QFile::exists(markerPath()));
  flushEnds.complete();
}

TEST_F(StagedExitTest, ASecondCloseJoinsTheRunningExitAndIsLogged) {
  StagedExit exit(ports());
  LogCapture logs;
  // Minimize-on-exit is off by default here, so the window close starts the staged exit instead of
  // hiding.
  auto first = exit.backOrExit(QStringLiteral("window-close"));
  auto second = exit.backOrExit(QStringLiteral("window-close"));
  auto third = exit.handleExit();
  EXPECT_TRUE(logs.contains("[back-nav] back-or-exit ignored: exit already in flight"));
  clock_.advance(80ms);
  // Three requests were made, yet the core was stopped once.
  EXPECT_EQ(steps_.count("core"), 1);
  EXPECT_EQ(exitStatus_, 0);
}

TEST_F(StagedExitTest, BackOrExitHidesQuitsBlocksOrHandsToTheTerminalExit) {
  // Only the first four steps, because the list is compared before the clock moves.
  const QStringList stagedExit{"recovery", "flush", "show", "safe-exit"};
  const struct {
    const char* label;
    bool minimize;
    bool trayHost;
    bool blocked;
    bool terminal;
    QStringList steps;
  } cases[] = {
      {"ctrl-w", true, true, false, false, {"hide-flush", "hide"}},
      // Hidden without a tray item, the client could never be shown or quit again.
      {"window-close", true, false, false, false, stagedExit},
      {"ctrl-w", false, true, true, false, {}},
      // Ctrl+Q quits whatever minimize-on-exit or a blocked back say.
      {"ctrl-q", true, true, false, false, stagedExit},
      {"ctrl-q", true, true, true, false, stagedExit},
      {"ctrl-w", true, true, false, true, {"terminal-exit"}},
      {"ctrl-q", true, true, false, true, {"terminal-exit"}},
  };
  for (const auto& c : cases) {
    // The fixture is shared by all rows, so what the previous row recorded must go first.
    steps_.clear();
    exitStatus_.reset();
    minimizeOnExit_ = c.minimize;
    backBlocked_ = c.blocked;
    StagedExitPorts p = ports();
    p.trayHostPresent = [tray = c.trayHost] { return tray; };
    p.hooks.isTerminal = [terminal = c.terminal] { return terminal; };
    p.hooks.runTerminalExit = [this] { steps_ << "terminal-exit"; };
    StagedExit exit(std::move(p));
    auto back = exit.backOrExit(QString::fromLatin1(c.label));
    // The expected steps also decide whether an end is due: a row that hides, does nothing or runs
    // the terminal exit must leave exitStatus_ empty even after 100 ms.
    const bool exits = c.steps == stagedExit;
    EXPECT_EQ(steps_, c.steps) << c.label << c.minimize << c.trayHost << c.blocked << c.terminal;
    clock_.advance(100ms);
    EXPECT_EQ(exitStatus_.has_value(), exits) << c.label << c.minimize << c.trayHost << c.blocked << c.terminal;
  }
}

// Back with nothing behind it: hidden where a tray item brings the window
// back, else nothing; never the staged exit, whatever minimize-on-exit says.
TEST_F(StagedExitTest, BackAtTheRootHidesToTheTrayOrDoesNothingButNeverQuits) {
  // Rows one and two, and rows three and four, differ only in minimize and expect the same steps,
  // which shows that the setting plays no part here.
  const struct {
    bool minimize;
    bool trayHost;
    bool blocked;
    bool terminal;
    QStringList steps;
  } cases[] = {
      {false, false, false, false, {}},
      {true, false, false, false, {}},
      {false, true, false, false, {"hide-flush", "hide"}},
      {true, true, false, false, {"hide-flush", "hide"}},
      {true, true, true, false, {}},
      // The attach-failure screen ends only through its own close.
      {false, false, false, true, {}},
  };
  for (const auto& c : cases) {
    steps_.clear();
    exitStatus_.reset();
    minimizeOnExit_ = c.minimize;
    backBlocked_ = c.blocked;
    StagedExitPorts p = ports();
    p.trayHostPresent = [tray = c.trayHost] { return tray; };
    p.hooks.isTerminal = [terminal = c.terminal] { return terminal; };
    p.hooks.runTerminalExit = [this] { steps_ << "terminal-exit"; };
    StagedExit exit(std::move(p));
    auto back = exit.backAtRoot(QStringLiteral("home-root"));
    clock_.advance(100ms);
    // Compared after the clock has moved, so a staged exit that began late would show up as extra
    // steps.
    EXPECT_EQ(steps_, c.steps) << c.minimize << c.trayHost << c.blocked << c.terminal;
    EXPECT_FALSE(exit.exitInFlight());
    EXPECT_FALSE(exitStatus_.has_value());
  }
}

// Unsaved text holds a quit the user starts for one question, shared by
// every quit asked meanwhile; a signal's or the session's exit never asks.
TEST_F(StagedExitTest, AQuitWithUnsavedTextAsksOnceAndASignalsExitDoesNot) {
  // UnsavedText keeps its state outside the fixture, so it is reset before and after to keep tests
  // from affecting each other.
  UnsavedText::reset();
  QObject editor;
  bool unsaved = true;
  UnsavedText::track(&editor, [&unsaved] { return unsaved; });
  int asks = 0;
  // Shared between the test and the ask callback, which lets the test hold the question open and
  // choose when and how it is answered.
  auto answer = std::make_shared<Completer<bool>>();
  UnsavedText::setAsk([&asks, answer](QPointer<QWidget>) -> QCoro::Task<bool> {
    ++asks;
    co_return co_await answer->task();
  });
  const QStringList stagedExit{"recovery", "flush", "show", "safe-exit"};
  {
    StagedExitPorts p = ports();
    p.confirmQuit = [] { return UnsavedText::confirmQuit(nullptr); };
    StagedExit exit(std::move(p));
    auto first = exit.backOrExit(QStringLiteral("ctrl-q"));
    auto tray = exit.quitByUser();
    auto close = exit.backOrExit(QStringLiteral("window-close"));
    // The keyboard quit, the tray quit and the window close all wait on the same question.
    EXPECT_EQ(asks, 1);
    EXPECT_TRUE(steps_.isEmpty());
    // Staying: nothing of the exit ran, and the next quit asks again.
    answer->complete(false);
    clock_.advance(100ms);
    EXPECT_TRUE(steps_.isEmpty());
    EXPECT_FALSE(exit.exitInFlight());
    EXPECT_FALSE(exitStatus_);

    *answer = Completer<bool>();
    // The callback reads the shared Completer when it is called, so the fresh one put in above
    // serves this second question; the old one is already answered.
    auto again = exit.quitByUser();
    EXPECT_EQ(asks, 2);
    answer->complete(true);
    // The answer alone carries the exit on to the safe-exit screen; no clock step is needed.
    EXPECT_EQ(steps_, stagedExit);
    clock_.advance(100ms);
    EXPECT_EQ(exitStatus_, 0);
  }
  {
    // Agreed once, or saved meanwhile: no further question.
    steps_.clear();
    StagedExitPorts p = ports();
    p.confirmQuit = [] { return UnsavedText::confirmQuit(nullptr); };
    StagedExit exit(std::move(p));
    auto quit = exit.backOrExit(QStringLiteral("ctrl-q"));
    // The text is still unsaved and this is a new StagedExit, yet the count stays at 2: the
    // earlier yes is kept by UnsavedText, not by the exit.
    EXPECT_EQ(asks, 2);
    EXPECT_EQ(steps_, stagedExit);
  }
  {
    // Drops the earlier yes, so that unsaved text would raise a question again and the check below
    // means something.
    UnsavedText::reset();
    UnsavedText::track(&editor, [&unsaved] { return unsaved; });
    // Would refuse the quit if asked, so a wrongly asked question shows twice: the count becomes 3
    // and the exit does not start.
    UnsavedText::setAsk([&asks](QPointer<QWidget>) -> QCoro::Task<bool> {
      ++asks;
      co_return false;
    });
    steps_.clear();
    StagedExitPorts p = ports();
    p.confirmQuit = [] { return UnsavedText::confirmQuit(nullptr); };
    StagedExit exit(std::move(p));
    // The confirmQuit port is set, but handleExit goes past it; only the quits a user starts
    // consult it.
    auto signal = exit.handleExit();
    EXPECT_EQ(asks, 2);
    EXPECT_EQ(steps_, stagedExit);
    clock_.advance(100ms);
  }
  {
    // Saved text, or the page gone: no question.
    unsaved = false;
    EXPECT_TRUE(waitRethrow(UnsavedText::confirmQuit(nullptr)));
    unsaved = true;
    // Its callback still says unsaved after the delete, so the true result shows that a destroyed
    // object no longer counts.
    QObject* gone = new QObject;
    UnsavedText::reset();
    UnsavedText::track(gone, [] { return true; });
    delete gone;
    EXPECT_TRUE(waitRethrow(UnsavedText::confirmQuit(nullptr)));
    EXPECT_EQ(asks, 2);
  }
  UnsavedText::reset();
}

TEST_F(StagedExitTest, WithoutACoordinatorStageOneRunsTheSingleFallbackSave) {
  StagedExitPorts p = ports();
  // An empty flush port is what makes the exit use fallbackConfigSave instead.
  p.flushPositionForExit = nullptr;
  int saves = 0;
  p.fallbackConfigSave = [&saves]() -> QCoro::Task<bool> {
    ++saves;
    co_return true;
  };
  StagedExit exit(std::move(p));
  auto running = exit.handleExit();
  clock_.advance(80ms);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(exitStatus_, 0);
}

TEST_F(StagedExitTest, AnAttachFailureSessionShowsNoSafeExitScreen) {
  StagedExitPorts p = ports();
  // The terminal hook drops only the screen when handleExit is called directly; the exit still
  // ends with 0. backOrExit would hand such a session to runTerminalExit.
  p.hooks.isTerminal = [] { return true; };
  StagedExit exit(std::move(p));
  auto running = exit.handleExit();
  clock_.advance(80ms);
  EXPECT_FALSE(steps_.contains("safe-exit"));
  EXPECT_EQ(exitStatus_, 0);
}

TEST_F(StagedExitTest, AFailingTrayRemovalIsTheTraysWorkerErrorAndTheExitGoesOn) {
  StagedExitPorts p = ports();
  p.destroyTray = [this]() -> QCoro::Task<> {
    steps_ << "tray";
    throw std::runtime_error("tray worker gone");
    co_return;
  };
  StagedExit exit(std::move(p));
  LogCapture logs;
  auto running = exit.handleExit();
  clock_.advance(80ms);
  // A tray failure gets its own log line with the exception text in the error field, not the
  // general step-failed message.
  EXPECT_TRUE(logs.contains("[tray-icon] worker_error detail=\"exit cleanup wait failed; continuing exit\" "
                            "error=\"tray worker gone\"",
                            LogLevel::warning));
  EXPECT_TRUE(steps_.contains("log"));
  EXPECT_EQ(exitStatus_, 0);
}

}  // namespace
}  // namespace quorvex::test
