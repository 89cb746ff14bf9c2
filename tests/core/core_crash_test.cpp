// Crash handling against the development core: the core dies for real.
#include "core/core_crash.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "core/core_connect.h"
#include "core/core_connection.h"
#include "core/core_event_hub.h"
#include "core/core_launch_support.h"
#include "support/fake_clock.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Base for tests that end a real child process: connect() brings the core up, the test kills it,
// then waits on recoveryRequests_ and calls settle() before it counts anything. The counts are
// exact, so a crash handled twice fails as surely as one not handled.
class CoreCrashTest : public DevcoreFixture {
 protected:
  // A connected core; answers its process.
  std::shared_ptr<CoreProcess> connect() {
    // A non-fatal check, so a failed connect still returns here. Callers therefore assert the
    // returned process before they take its pid for kill.
    EXPECT_EQ(waitRethrow(_connectCore(true)), ConnectCoreResult::connected);
    return trackCurrentProcess();
  }
  CoreEventHub& hub() { return launcher_->connection().eventHub(); }
  // Puts the event straight into the hub, so the handler can be driven without any core process.
  void crashEvent(const QString& text) {
    hub().add(CoreEvent{CoreEventType::crash, Json(text.toStdString())});
  }
  // Waits for the crash path to run out: the shutdown ends and recovery is asked.
  void settle() {
    // Zero in flight is also true before a crash has been noticed. Tests that kill the core
    // therefore wait for recoveryRequests_ first and only then settle.
    eventually([&] { return home_.context().service<CoreCrashHandler>().shutdownsInFlight() == 0; },
              5000ms);
    // Keeps the loop running a little longer, so that a late second notice or recovery request
    // would still be counted.
    spinFor(20ms);
  }
};

struct CrashCase {
  const char* name;
  bool coreEventFirst;  // the core pushes its own crash event before dying
  bool foreground;
  bool localized;
  // The exact texts expected, in order; an empty list means that no notice may appear.
  QStringList notices;
};

class CoreCrashWhileConnectedTest : public CoreCrashTest,
                                    public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CoreCrashWhileConnectedTest, OneNoticeOneShutdownOneRecoveryRequest) {
  const auto& c = GetParam();
  // The lambda may hold a reference because the parameter outlives the test body.
  hooks_->isForeground = [&c] { return c.foreground; };
  // Unless localized, the hook is left as the fixture set it; the expected notice is then the
  // built-in text, and in the foreground a log line says that l10n is unavailable.
  if (c.localized)
    hooks_->connectionOptimizingText = [] {
      return QStringLiteral("Optimizing your network connection…");
    };
  auto process = connect();
  ASSERT_TRUE(process);
  // The event comes before the kill, so one death is reported twice: first as "core panic", then
  // as the end of the socket. The second report must start nothing new.
  if (c.coreEventFirst) crashEvent(QStringLiteral("core panic"));
  ::kill(static_cast<pid_t>(process->pid()), SIGKILL);
  // Waits for more than zero rather than exactly one, since the exact count is only meaningful
  // after settle().
  ASSERT_TRUE(eventually([&] { return recoveryRequests_ > 0; }, 5000ms));
  settle();

  EXPECT_EQ(status(), CoreStatus::disconnected);
  EXPECT_EQ(recoveryRequests_, 1);
  EXPECT_EQ(notices_, c.notices);
  EXPECT_EQ(logs_->count("reason=explicit shutdown isUser=false"), 1);
  // One raw line per crash, and the check below wants the text of whichever report came first.
  EXPECT_EQ(logs_->count("[core-crash] raw="), 1);
  EXPECT_TRUE(logs_->contains(c.coreEventFirst ? "[core-crash] raw=\"core panic\""
                                               : "[core-crash] raw=\"socket done\""));
  // The text is only looked up when a notice will be shown. InBackground is not localized either,
  // yet expects no such line because foreground is false.
  EXPECT_EQ(logs_->contains("[core-crash] l10n unavailable"), c.foreground && !c.localized);
  EXPECT_EQ(launcher_->connection().currentSession(), nullptr);
  // Polled, because the attempt folders may go a moment after the status has changed.
  EXPECT_TRUE(eventually([] { return attemptFolders().isEmpty(); }, 3000ms));
}

// The first two cases expect the same notice, which shows that an extra event from the core
// changes only the logged reason. InBackground still expects the shutdown and the recovery
// request, just without a notice.
INSTANTIATE_TEST_SUITE_P(
    Crashes, CoreCrashWhileConnectedTest,
    ::testing::Values(
        CrashCase{"SocketEnds", false, true, false, {QStringLiteral("正在优化连接")}},
        CrashCase{"CoreEventThenSocketEnds", true, true, false, {QStringLiteral("正在优化连接")}},
        CrashCase{"Localized",
                  false,
                  true,
                  true,
                  {QStringLiteral("Optimizing your network connection…")}},
        CrashCase{"InBackground", false, false, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreCrashTest, CrashEventWhileConnectingChangesNothing) {
  // The result is unused; the call has the handler in place before the event is added, so that the
  // checks below test its decision and not its absence.
  home_.context().service<CoreCrashHandler>();
  ASSERT_EQ(status(), CoreStatus::connecting);
  // The same text that a dying socket gives. What makes the handler ignore it here is the
  // connecting status, not the message.
  crashEvent(QStringLiteral("socket done"));
  settle();
  EXPECT_EQ(status(), CoreStatus::connecting);
  EXPECT_TRUE(notices_.isEmpty());
  EXPECT_EQ(recoveryRequests_, 0);
  EXPECT_FALSE(logs_->contains("[core-crash]"));
}

TEST_F(CoreCrashTest, FailingNoticeStillShutsDownAndAsksForRecovery) {
  // A throw from the notice must be logged and swallowed; if it escaped, the shutdown and recovery
  // that the test expects would be skipped.
  hooks_->showNotice = [](const QString&) { throw std::runtime_error("no overlay"); };
  auto process = connect();
  ASSERT_TRUE(process);
  ::kill(static_cast<pid_t>(process->pid()), SIGKILL);
  ASSERT_TRUE(eventually([&] { return recoveryRequests_ == 1; }, 5000ms));
  EXPECT_TRUE(logs_->contains("[core-crash] showNotifier failed: no overlay (ignored)"));
  EXPECT_EQ(logs_->count("reason=explicit shutdown isUser=false"), 1);
}

// What follows the crash runs by place, whatever the order it was added in:
// the state before the recovery's request, also when the state's listener
// throws.
TEST_F(CoreCrashTest, TheStateHearsOfTheCrashBeforeTheRecoveryAndAFailureStopsNeither) {
  QStringList heard;
  // Added first although it must run last, so insertion order alone would fail the test. It raises
  // recoveryRequests_ itself because the wait below reads that counter.
  hooks_->afterCrash.add(CoreCrashStep::recovery, QStringLiteral("test"), [&] {
    heard << QStringLiteral("recovery");
    ++recoveryRequests_;
  });
  hooks_->afterCrash.add(CoreCrashStep::state, QStringLiteral("state"), [&] {
    heard << QStringLiteral("state");
    // Thrown after the step has recorded itself, so heard proves both that it ran and that the
    // next step ran despite the failure.
    throw std::runtime_error("gone");
  });
  // The order by place already shows in names(), before any crash has run the steps.
  EXPECT_EQ(hooks_->afterCrash.names(), (QStringList{"state", "test"}));
  auto process = connect();
  ASSERT_TRUE(process);
  ::kill(static_cast<pid_t>(process->pid()), SIGKILL);
  ASSERT_TRUE(eventually([&] { return recoveryRequests_ == 1; }, 5000ms));
  EXPECT_EQ(heard, (QStringList{"state", "recovery"}));
  EXPECT_TRUE(logs_->contains("[core-crash] state failed after the crash (continue): gone"));
}

// --- restart takeover ------------------------------------------------------

class FakeTakeover : public RestartTakeoverRecord {
 public:
  bool holdsStartupSlot() const override { return true; }
  void setRetirementHook(std::function<void(const QString&)> hook) override {
    hook_ = std::move(hook);
  }
  SharedTask<TakeoverTerminalOutcome> terminalOutcome() const override { return outcome.task(); }

  Completer<TakeoverTerminalOutcome> outcome;
  std::function<void(const QString&)> hook_;
};

// One failure of the takeover body, with the reason it must be classified as and how the waiting
// restart then ends.
struct TakeoverCase {
  const char* name;
  std::exception_ptr error;
  StartupFailureReason reason;
  bool restartTimesOut;  // the waiting restart caller fails
};

class TakeoverOutcomeTest : public TempHomeTest,
                            public ::testing::WithParamInterface<TakeoverCase> {};

TEST_P(TakeoverOutcomeTest, BodyFailureDecidesWhatTheWaitingRestartSees) {
  const auto& c = GetParam();
  LogCapture logs;
  TakeoverContext context;
  // The starting reason differs from both reasons in the table, so a classification that did
  // nothing would fail in each case.
  EXPECT_EQ(context.failureReason, StartupFailureReason::coreDisconnected);
  classifyTakeoverFailure(context, c.error);
  EXPECT_EQ(context.failureReason, c.reason);
  EXPECT_TRUE(logs.contains("[restart-core] POSIX takeover body failed: "));

  auto takeover = std::make_shared<FakeTakeover>();
  // Started before the outcome is completed, so the wait really is pending when the result
  // arrives.
  auto waiting = SharedTask<StartRequestOutcome>::start(awaitRestartTerminal(takeover));
  // Passes on the reason just classified, which ties the two halves together: startupIpcTimeout
  // must come out as a thrown timeout, retryFailed as a plain notReady.
  takeover->outcome.complete(TakeoverTerminalOutcome{false, context.failureReason, std::nullopt});
  if (c.restartTimesOut) {
    try {
      waitRethrow(waiting.wait());
      ADD_FAILURE() << "the restart wait succeeded";
    } catch (const CoreTimeoutError& e) {
      // The caller sees the restart's own message, not the "late" of the error that was
      // classified.
      EXPECT_STREQ(e.what(), "POSIX restart did not reach its IPC terminal");
    }
  } else {
    EXPECT_EQ(waitRethrow(waiting.wait()), StartRequestOutcome::notReady);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TakeoverOutcomeTest,
    ::testing::Values(TakeoverCase{"TimeOut",
                                   std::make_exception_ptr(CoreTimeoutError(QStringLiteral("late"),
                                                                            5000ms)),
                                   StartupFailureReason::startupIpcTimeout, true},
                      TakeoverCase{"Other", std::make_exception_ptr(std::runtime_error("boom")),
                                   StartupFailureReason::retryFailed, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TakeoverOutcome, SuccessAnswersItsStartOutcome) {
  TempHome home;
  auto takeover = std::make_shared<FakeTakeover>();
  auto waiting = SharedTask<StartRequestOutcome>::start(awaitRestartTerminal(takeover));
  takeover->outcome.complete(
      TakeoverTerminalOutcome{true, std::nullopt, StartRequestOutcome::accepted});
  // On success the start outcome carried by the takeover is handed through unchanged.
  EXPECT_EQ(waitRethrow(waiting.wait()), StartRequestOutcome::accepted);
}

TEST(CompletesWithin, AnswersWhetherTheResultCameInTimeAndPassesFailuresOn) {
  TempHome home;
  auto& clock = FakeClock::install(home.context());

  // Answered at 14 s of a 15 s limit, so in time. The value is false on purpose: the answer tells
  // that a result came, not what it was.
  Completer<bool> quick;
  auto onTime = SharedTask<bool>::start(completesWithin(quick.task(), 15s));
  clock.advance(14s);
  quick.complete(false);  // any value counts
  EXPECT_TRUE(waitRethrow(onTime.wait()));

  Completer<bool> slow;
  auto late = SharedTask<bool>::start(completesWithin(slow.task(), 15s));
  // Exactly 15 s already counts as late. This wait began at 14 s on the fake clock, so it ends at
  // 29 s.
  clock.advance(15s);
  EXPECT_FALSE(waitRethrow(late.wait()));

  Completer<bool> failing;
  auto failed = SharedTask<bool>::start(completesWithin(failing.task(), 15s));
  // A failure within the limit is rethrown; it must not be turned into false, which would read as
  // a timeout.
  failing.fail(std::make_exception_ptr(std::runtime_error("gone")));
  EXPECT_THROW(waitRethrow(failed.wait()), std::runtime_error);
}

}  // namespace
}  // namespace quorvex::test
