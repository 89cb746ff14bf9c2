// The update tasks, the listener sequencer, the keyed throttle and the
// debounced refresh after core events, on a fake clock.
#include "state/update_tasks.h"

#include <gtest/gtest.h>

#include "foundation/logging/app_log.h"
#include "state/app_controller.h"
#include "state/controller_readers.h"
#include "state/render_pause.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "support/controller_ports.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh fixture, so fake time and captured logs start over. The clock member is
// only a reference: the context's clock service owns the object, and replacing it there during a
// test would leave the reference dangling.
class UpdateTasksTest : public TempHomeTest {
 protected:
  FakeClock& clock_ = FakeClock::install(home_.context());
  LogCapture logs_;
};

// Covers three rules together: no start without a start time, a round each second, and thinned
// failure logs. A failing task logs its first failure and its 60th, then one line when it works
// again.
TEST_F(UpdateTasksTest, TasksRunEverySecondAndTheirFailuresAreLoggedSparingly) {
  GlobalRuntimeState runtime(&clock_);
  runtime.startUpdateTasks({[]() -> QCoro::Task<> { co_return; }});
  EXPECT_TRUE(
      logs_.contains("[update-tasks] rejected reason=no-start-time revision=0 active=false "
                     "taskCount=1 startTimeIsNull=true"));
  EXPECT_FALSE(runtime.active());

  // The refused start left the revision at 0, so this one is revision 1 in the log lines below.
  runtime.startTime = clock_.nowMs();
  int failing = 61;
  int runs = 0;
  runtime.startUpdateTasks({[&]() -> QCoro::Task<> {
                              ++runs;
                              // The post-decrement makes exactly 61 calls throw. The 62nd sees 0
                              // and succeeds, which brings the recovery line with failures=61.
                              if (failing-- > 0) throw std::runtime_error("down");
                              co_return;
                            },
                            [&]() -> QCoro::Task<> {
                              ++runs;
                              co_return;
                            }});
  EXPECT_EQ(runs, 2);  // the first round runs at once, both tasks
  clock_.advance(std::chrono::seconds(61));
  // One round at 0 s and one at each second up to 61 s make 62 rounds of two tasks, 124 runs. A
  // throw in task 0 therefore does not cost task 1 its turn.
  EXPECT_EQ(runs, 2 * 62);
  EXPECT_EQ(logs_.count("[update-tasks] failed revision=1 task=0"), 2);  // failures 1 and 60
  EXPECT_TRUE(
      logs_.contains("[update-tasks] failed revision=1 task=0 state=current count=60: down"));
  EXPECT_TRUE(logs_.contains("[update-tasks] recovered revision=1 task=0 failures=61"));

  // A stop retires the round: nothing runs any more.
  runtime.stopUpdateTasks();
  clock_.advance(5s);
  EXPECT_EQ(runs, 2 * 62);
  EXPECT_EQ(clock_.activeTimerCount(), 0);
}

// The second start arrives while task 0 of the first round is still asleep. The tasks of a round
// run one after another, so task 1 has not begun by then and must never begin.
TEST_F(UpdateTasksTest, AStartWhileATaskIsAwaitedRetiresTheOldRound) {
  GlobalRuntimeState runtime(&clock_);
  runtime.startTime = clock_.nowMs();
  int laterTaskRuns = 0;
  int newRuns = 0;
  runtime.startUpdateTasks({[&]() -> QCoro::Task<> {
                              // Waking at 2.5 s puts the late throw well after the second start,
                              // between the new round's beats, and still inside the 3 s advance.
                              co_await clock_.sleep(2500ms);
                              throw std::runtime_error("late");
                            },
                            [&]() -> QCoro::Task<> {
                              ++laterTaskRuns;
                              co_return;
                            }});
  runtime.startUpdateTasks({[&]() -> QCoro::Task<> {
    ++newRuns;
    co_return;
  }});
  clock_.advance(3s);
  // The old round woke into a newer revision: it logs as retired, runs no
  // further task and arms no timer of its own beside the new round's.
  EXPECT_EQ(laterTaskRuns, 0);
  // The new rounds ran at 0, 1, 2 and 3 s.
  EXPECT_EQ(newRuns, 4);
  EXPECT_TRUE(logs_.contains("[update-tasks] failed revision=1 task=0 state=retired count=1: late"));
  // A second timer here would mean that the retired round had gone on beating beside the new one.
  EXPECT_EQ(clock_.activeTimerCount(), 1);
  EXPECT_EQ(runtime.revision(), 2);
}

TEST_F(UpdateTasksTest, OnlyTheFirstFailureCarriesTheStackNote) {
  GlobalRuntimeState runtime(&clock_);
  runtime.startTime = clock_.nowMs();
  runtime.startUpdateTasks({[]() -> QCoro::Task<> {
    throw std::runtime_error("down");
    // Not reached, yet needed: it makes the lambda a coroutine, so the exception is kept in the
    // returned task and surfaces where that task is awaited, instead of leaving the call itself.
    co_return;
  }});
  // The round at 0 s fails as well, hence 120 failures in 119 s.
  clock_.advance(119s);  // 120 failures
  EXPECT_EQ(logs_.count("[update-tasks] failed revision=1 task=0"), 3);  // 1, 60 and 120
  EXPECT_EQ(logs_.count("(no stack)"), 1);
  EXPECT_TRUE(logs_.contains("state=current count=120: down"));
}

// A completer holds the start call open so that a stop can overtake it. The caller of the late
// start still gets its true answer, but that answer must not count as listeners being up.
TEST_F(UpdateTasksTest, AListenerStartThatAnswersAfterAStopLeavesNoReceipt) {
  ListenerSequencer sequencer({}, &clock_);
  auto starting = std::make_shared<Completer<bool>>();
  sequencer.setCalls(
      [starting]() -> QCoro::Task<bool> {
        SharedTask<bool> answer = starting->task();
        co_return co_await answer;
      },
      []() -> QCoro::Task<bool> { co_return true; });
  QList<ListenerSequencer::Event> events;
  sequencer.addListener([&](ListenerSequencer::Event e) { events << e; });
  // Kept in a variable instead of waited for: the start stays suspended until the completer is
  // answered further down, so waiting here would never finish.
  QCoro::Task<bool> start = sequencer.startListeners();
  EXPECT_TRUE(sequencer.startInFlight());
  EXPECT_TRUE(waitRethrow(sequencer.stopListeners()));
  starting->complete(true);
  EXPECT_TRUE(waitRethrow(std::move(start)));
  EXPECT_FALSE(sequencer.hasValidReceipt());
  EXPECT_FALSE(sequencer.startInFlight());
  using E = ListenerSequencer::Event;
  // One settled event closes both overlapping calls. The outer parentheses keep the macro from
  // splitting its arguments at the commas inside the braces.
  EXPECT_EQ(events, (QList<E>{E::starting, E::stopping, E::settled}));
}

// The throttle answers true when it dropped the call. With the third argument true the function
// runs at once and the window follows; with false it runs when the window ends. The tags are
// throttled apart: the open updateStatus window does not block renderPause.
TEST_F(UpdateTasksTest, AThrottledCallIsDroppedNotDeferred) {
  KeyedThrottle throttle(&clock_);
  int leading = 0;
  int trailing = 0;
  EXPECT_FALSE(throttle.call(
      FunctionTag::updateStatus, [&] { ++leading; }, true, 1s));
  EXPECT_TRUE(throttle.call(
      FunctionTag::updateStatus, [&] { ++leading; }, true, 1s));
  EXPECT_EQ(leading, 1);
  EXPECT_FALSE(throttle.call(
      FunctionTag::renderPause, [&] { ++trailing; }, false, 5s));
  EXPECT_TRUE(throttle.call(
      FunctionTag::renderPause, [&] { ++trailing; }, false, 5s));
  // Ends the 5 s trailing window and outlasts the 1 s leading one, so the next updateStatus call
  // is accepted again.
  clock_.advance(5s);
  EXPECT_EQ(trailing, 1);
  EXPECT_FALSE(throttle.call(
      FunctionTag::updateStatus, [&] { ++leading; }, true, 1s));
  // Had the second call been deferred instead of dropped, it would have run during the advance and
  // made this 3.
  EXPECT_EQ(leading, 2);
}

// Two waits follow each other: every delay event restarts a 5 s window, and only when that runs
// out does a 600 ms one begin, after which the groups are refreshed once.
TEST_F(UpdateTasksTest, DelayEventsLeadToOneGroupsRefreshAfterBothDebounces) {
  ControllerPorts ports;
  ports.clock = &clock_;
  auto controller = AppController::create(home_.context(), initialAppState(Brightness::dark, 1),
                                          Config{}, test::standaloneControllerPorts(home_.context(), std::move(ports)));
  controller->attach();
  // The events come at 0 to 9 s, each inside the 5 s window of the one before, so no window runs
  // out in the loop. It leaves the clock at 10 s.
  for (int i = 0; i < 10; ++i) {
    controller->onDelay(Delay{QStringLiteral("hk"), QStringLiteral("u"), 100 + i});
    clock_.advance(1s);
  }
  // The last event was 1 s ago; its window ends 4 s from now, then 600 ms.
  clock_.advance(4599ms);
  EXPECT_EQ(logs_.count("[APP] updateGroups"), 0);
  // The last event at 9 s plus 5 s plus 600 ms gives 14.6 s. The clock stood at 14.599 s, so this
  // single millisecond reaches it.
  clock_.advance(1ms);
  EXPECT_EQ(logs_.count("[APP] updateGroups"), 1);
  // Of the values 100 to 109 sent for the same proxy and URL, the last one stays.
  EXPECT_EQ(controller->state().delayDataSourceProvider.value().value("u").value("hk"), 109);
  // A passive failure is never stored.
  controller->onDelay(Delay{QStringLiteral("hk"), QStringLiteral("u"), -1});
  EXPECT_EQ(controller->state().delayDataSourceProvider.value().value("u").value("hk"), 109);

  // Once attached, app log lines reach the in-app list.
  const qsizetype before = controller->state().logsProvider.value().size();
  appLog(QStringLiteral("[test] hello"));
  EXPECT_EQ(controller->state().logsProvider.value().size(), before + 1);
  controller->detach();
  appLog(QStringLiteral("[test] after"));
  EXPECT_EQ(controller->state().logsProvider.value().size(), before + 1);
}

// A call still in flight may keep a detached controller alive past its
// client: its rounds must not go on against the context that is going.
TEST_F(UpdateTasksTest, ADetachedControllerRunsNoMoreRounds) {
  ControllerPorts ports;
  ports.clock = &clock_;
  auto controller = AppController::create(home_.context(), initialAppState(Brightness::dark, 1),
                                          Config{}, test::standaloneControllerPorts(home_.context(), std::move(ports)));
  controller->attach();
  // Stays usable after the detach, because the local shared pointer still owns the controller.
  GlobalRuntimeState& runtime = controller->runtime();
  runtime.startTime = clock_.nowMs();
  int runs = 0;
  runtime.startUpdateTasks({[&]() -> QCoro::Task<> {
    ++runs;
    co_return;
  }});
  clock_.advance(2s);
  // Rounds at 0, 1 and 2 s.
  EXPECT_EQ(runs, 3);
  // No explicit stop is called: the detach alone has to end the rounds.
  controller->detach();
  clock_.advance(5s);
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(runtime.active());
}

TEST_F(UpdateTasksTest, RenderingPausesFiveSecondsAfterHidingAndResumesWhenShown) {
  QStringList calls;
  ControllerPorts ports;
  ports.clock = &clock_;
  ports.render = {[&] { calls << "pause"; }, [&] { calls << "resume"; }};
  auto controller = AppController::create(home_.context(), initialAppState(Brightness::dark, 1),
                                          Config{}, test::standaloneControllerPorts(home_.context(), std::move(ports)));

  // Shown again before the pause took effect: nothing paused, nothing logged.
  controller->windowHidden();
  // One millisecond short of the pause.
  clock_.advance(4999ms);
  controller->windowShown();
  clock_.advance(10s);
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_FALSE(controller->renderPause().paused());
  EXPECT_FALSE(logs_.lines().contains("[APP] pause"));
  EXPECT_FALSE(logs_.lines().contains("[APP] resume"));

  // Hidden twice: the pause comes 5 s after the later hide.
  controller->windowHidden();
  clock_.advance(2s);
  controller->windowHidden();
  // Now 5 s after the first hide but only 3 s after the second. If the first one still counted,
  // the pause would come here instead of at 7 s.
  clock_.advance(3s);
  EXPECT_TRUE(calls.isEmpty());
  clock_.advance(2s);
  EXPECT_EQ(calls, QStringList{"pause"});
  EXPECT_TRUE(controller->renderPause().paused());
  EXPECT_TRUE(logs_.lines().contains("[APP] pause"));
  clock_.advance(1min);
  EXPECT_EQ(calls, QStringList{"pause"});

  controller->windowShown();
  EXPECT_EQ(calls, (QStringList{"pause", "resume"}));
  EXPECT_TRUE(logs_.lines().contains("[APP] resume"));
  // Nothing is paused any more, so a repeated show must not call resume again.
  controller->windowShown();
  EXPECT_EQ(calls.size(), 2);

  // Hidden while paused: resumes first, then pauses again later.
  controller->windowHidden();
  clock_.advance(5s);
  controller->windowHidden();
  EXPECT_EQ(calls, (QStringList{"pause", "resume", "pause", "resume"}));
  EXPECT_FALSE(controller->renderPause().paused());
  clock_.advance(5s);
  EXPECT_TRUE(controller->renderPause().paused());
}

// A window hidden for a while shows no figures: its rounds wait, and the
// window's return runs one at once, then every second again.
TEST_F(UpdateTasksTest, AHiddenWindowHoldsTheRoundsAndItsReturnRunsOneAtOnce) {
  ControllerPorts ports;
  ports.clock = &clock_;
  // Pause and resume do nothing here, since the test watches the rounds and not the rendering.
  ports.render = {[] {}, [] {}};
  auto controller = AppController::create(home_.context(), initialAppState(Brightness::dark, 1),
                                          Config{}, test::standaloneControllerPorts(home_.context(), std::move(ports)));
  GlobalRuntimeState& runtime = controller->runtime();
  runtime.startTime = clock_.nowMs();
  int runs = 0;
  runtime.startUpdateTasks({[&]() -> QCoro::Task<> {
    ++runs;
    co_return;
  }});
  // The counts below build on this first round, so the test ends here if it did not run.
  ASSERT_EQ(runs, 1);
  controller->windowHidden();
  clock_.advance(5s);
  ASSERT_TRUE(controller->renderPause().paused());
  EXPECT_TRUE(runtime.updateTasksHeld());
  const int beforeHeld = runs;
  clock_.advance(1min);
  EXPECT_LE(runs, beforeHeld + 1) << "at most the round already armed runs";
  // Read after the long wait, so that a round still armed when the pause came is already counted.
  const int held = runs;
  EXPECT_EQ(clock_.activeTimerCount(), 0) << "nothing wakes the hidden client for the figures";

  controller->windowShown();
  EXPECT_EQ(runs, held + 1);
  clock_.advance(3s);
  // One round on the return, then one at each of the next 3 s.
  EXPECT_EQ(runs, held + 4);

  // A stop while held drops the parked round: the return runs nothing.
  controller->windowHidden();
  // Takes 5 s to reach the pause and leaves 2 s more for a round still armed to come due and be
  // parked.
  clock_.advance(7s);
  runtime.stopUpdateTasks();
  const int stopped = runs;
  controller->windowShown();
  clock_.advance(3s);
  EXPECT_EQ(runs, stopped);
}

// The readers take a weak pointer and answer an optional. An empty answer means that the
// controller is gone, which callers can tell from a plain false.
TEST_F(UpdateTasksTest, EnvironmentReadersSeeTheStartWishAndNothingOnceTheControllerIsGone) {
  ControllerPorts ports;
  ports.clock = &clock_;
  auto controller = AppController::create(home_.context(), initialAppState(Brightness::dark, 1),
                                          Config{}, test::standaloneControllerPorts(home_.context(), std::move(ports)));
  std::weak_ptr<AppController> weak = controller;
  EXPECT_EQ(readStartWanted(weak), false);
  EXPECT_EQ(readCoreStatus(weak), controller->state().coreStatusProvider.value());

  // A run time of 0 already counts as running: the presence of a value decides, not its size.
  controller->state().runTimeProvider.set(0);  // running without a latched wish
  EXPECT_EQ(readStartWanted(weak), true);
  // Cleared first, so that the latch alone has to carry the wish.
  controller->state().runTimeProvider.set(std::nullopt);
  controller->startIntentLatch().latched = true;  // wished for, not running yet
  EXPECT_EQ(readStartWanted(weak), true);

  controller.reset();
  EXPECT_EQ(readStartWanted(weak), std::nullopt);
  EXPECT_EQ(readCoreStatus(weak), std::nullopt);
}

}  // namespace
}  // namespace quorvex::test
