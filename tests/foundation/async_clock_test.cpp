/*
 * Checks the clock, its timers and its sleeps, first on a fake clock and then on the real one.
 * Fake time moves when a test calls advance(), which runs due timers on the way and resumes
 * sleeping coroutines inside the call, so those tests can expect exact milliseconds. The
 * real-clock tests have to turn the Qt event loop and therefore check lower bounds and use time
 * limits. The last test ties a sleep to the life of the context it began in.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <string>
#include <vector>

#include "foundation/async/clock.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;

class FakeClockTest : public test::TempHomeTest {
 protected:
  FakeClock& clock_ = FakeClock::install();
};

TEST_F(FakeClockTest, IsTheAppClockOnceInstalled) {
  EXPECT_EQ(&appClock(), &clock_);
  EXPECT_EQ(appClock().nowMs(), FakeClock::kDefaultWallMs);
}

// The timers are started out of order on purpose: "late" comes first but is due last. The two at
// 100 ms must fire in the order they were started.
TEST_F(FakeClockTest, FiresDueTimersInTimeOrderIncludingOnesStartedOnTheWay) {
  std::vector<std::pair<std::string, qint64>> fired;
  const qint64 start = clock_.monotonicMs();
  auto record = [&](std::string name) {
    return [&fired, &clock = clock_, name, start] {
      fired.emplace_back(name, clock.monotonicMs() - start);
    };
  };
  auto late = clock_.startSingleShot(300ms, record("late"));
  auto tieA = clock_.startSingleShot(100ms, record("tieA"));
  auto tieB = clock_.startSingleShot(100ms, record("tieB"));
  std::unique_ptr<Timer> chained;
  auto early = clock_.startSingleShot(50ms, [&] {
    record("early")();
    // Started at 50 ms, due at 250 ms: inside this same advance.
    chained = clock_.startSingleShot(200ms, record("chained"));
  });
  // Due one millisecond past the advance, to show that the end point is included (300 fires) and
  // nothing beyond it is.
  auto outside = clock_.startSingleShot(301ms, record("outside"));

  clock_.advance(300ms);

  const std::vector<std::pair<std::string, qint64>> expected{
      {"early", 50}, {"tieA", 100}, {"tieB", 100}, {"chained", 250}, {"late", 300}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(clock_.monotonicMs() - start, 300);
  EXPECT_TRUE(outside->isActive());
  clock_.advance(1ms);
  EXPECT_EQ(fired.back().first, "outside");
}

// With a 10 ms interval, 25 ms covers the ticks at 10 and 20. The next 100 ms would hold ten more,
// but the callback stops the timer at the third, and the rest of that advance must respect it.
TEST_F(FakeClockTest, RepeatingTimerFiresEachIntervalUntilStoppedFromItsCallback) {
  int count = 0;
  auto timer = clock_.createTimer();
  timer->setSingleShot(false);
  timer->setCallback([&] {
    if (++count == 3) timer->stop();
  });
  timer->start(10ms);
  clock_.advance(25ms);
  EXPECT_EQ(count, 2);
  clock_.advance(100ms);
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(timer->isActive());
}

TEST_F(FakeClockTest, StoppedRestartedAndDestroyedTimersBehave) {
  int fired = 0;
  auto timer = clock_.startSingleShot(100ms, [&] { ++fired; });
  clock_.advance(60ms);
  timer->start(100ms);  // restart: due at 160 now
  // Time is now 120, past the first due time of 100, so a restart that left the old deadline in
  // place would show up here.
  clock_.advance(60ms);
  EXPECT_EQ(fired, 0);
  clock_.advance(40ms);
  EXPECT_EQ(fired, 1);

  timer->start(10ms);
  timer->stop();
  clock_.advance(20ms);
  EXPECT_EQ(fired, 1);

  timer->start(10ms);
  // Destroys the timer while it is running; the pending shot must go with it and leave no active
  // timer in the clock.
  timer.reset();
  clock_.advance(20ms);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(clock_.activeTimerCount(), 0);
}

// The callback destroys the timer that is calling it, so the clock must not touch that timer once
// the callback returns.
TEST_F(FakeClockTest, TimerDestroyedInsideItsOwnCallbackIsSafe) {
  std::unique_ptr<Timer> timer;
  int fired = 0;
  timer = clock_.startSingleShot(5ms, [&] {
    ++fired;
    timer.reset();
  });
  clock_.advance(10ms);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(timer.get(), nullptr);
}

// Sets the wall clock one hour back. Monotonic time must not notice, while a later advance moves
// both by the same 1500 ms.
TEST_F(FakeClockTest, WallClockStepsWithoutMovingMonotonicTime) {
  const qint64 mono = clock_.monotonicMs();
  clock_.setWallMs(FakeClock::kDefaultWallMs - 3600000);
  EXPECT_EQ(clock_.nowMs(), FakeClock::kDefaultWallMs - 3600000);
  EXPECT_EQ(clock_.monotonicMs(), mono);
  EXPECT_EQ(clock_.now().toMSecsSinceEpoch(), clock_.nowMs());
  EXPECT_EQ(clock_.now().timeSpec(), Qt::LocalTime);

  clock_.advance(1500ms);
  EXPECT_EQ(clock_.nowMs(), FakeClock::kDefaultWallMs - 3600000 + 1500);
  EXPECT_EQ(clock_.monotonicMs(), mono + 1500);
}

// Notes the monotonic time after each of two sleeps. The clock is held by reference across the
// suspensions, so it must outlive the task.
QCoro::Task<std::vector<qint64>> sleepTwice(Clock& clock, std::chrono::milliseconds a,
                                            std::chrono::milliseconds b) {
  std::vector<qint64> at;
  co_await clock.sleep(a);
  at.push_back(clock.monotonicMs());
  co_await clock.sleep(b);
  at.push_back(clock.monotonicMs());
  co_return at;
}

TEST_F(FakeClockTest, SleepingCoroutinesResumeInsideAdvance) {
  const qint64 start = clock_.monotonicMs();
  // A QCoro task runs at once up to its first suspension, so the 1000 ms sleep is already
  // registered before time moves.
  auto task = sleepTwice(clock_, 1000ms, 500ms);
  clock_.advance(999ms);
  EXPECT_FALSE(task.isReady());
  // One advance from 999 to 2999 finishes both sleeps: the first wakes at 1000 and starts the
  // second, which is due at 1500 and so falls inside the same call.
  clock_.advance(2000ms);
  ASSERT_TRUE(task.isReady());
  const auto at = QCoro::waitFor(task);
  EXPECT_EQ(at, (std::vector<qint64>{start + 1000, start + 1500}));
}

// Even a zero sleep suspends first; it finishes when due timers are run, without time moving.
TEST_F(FakeClockTest, ZeroDelaySleepNeedsOnlyRunDue) {
  auto task = clock_.sleep(0ms);
  EXPECT_FALSE(task.isReady());
  clock_.runDue();
  EXPECT_TRUE(task.isReady());
}

class SystemClockTest : public test::TempHomeTest {};

TEST_F(SystemClockTest, SleepWaitsOnTheEventLoop) {
  Clock& clock = appClock();
  const qint64 mono = clock.monotonicMs();
  const qint64 wall = clock.nowMs();
  QCoro::waitFor(clock.sleep(30ms));
  EXPECT_GE(clock.monotonicMs() - mono, 30);
  EXPECT_GE(clock.nowMs() - wall, 25);  // wall time may be coarser
}

TEST_F(SystemClockTest, TimerMayBeDestroyedInItsCallbackAndRepeatingTimersRepeat) {
  Clock& clock = appClock();
  std::unique_ptr<Timer> once;
  bool onceFired = false;
  once = clock.startSingleShot(1ms, [&] {
    onceFired = true;
    once.reset();
  });

  int ticks = 0;
  auto repeating = clock.createTimer();
  repeating->setSingleShot(false);
  repeating->setCallback([&] {
    // Destroys a repeating timer from its own callback, so a fourth tick would mean it had stayed
    // armed.
    if (++ticks == 3) repeating.reset();
  });
  repeating->start(2ms);

  QElapsedTimer guard;
  guard.start();
  // Turns the event loop until both timers are done, but for five seconds at most, so a timer that
  // fails to fire ends in failed checks and not in a hang.
  while ((!onceFired || repeating) && guard.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  // Let the deferred deletions run while the test still watches.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(onceFired);
  EXPECT_EQ(once.get(), nullptr);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(repeating.get(), nullptr);
}

// Writes through a plain pointer after the sleep, so the flag must still exist if the coroutine
// wakes.
QCoro::Task<> sleepThenMark(Clock* clock, std::chrono::milliseconds delay, bool* woke) {
  co_await clock->sleep(delay);
  *woke = true;
}

// A sleep its context outlives wakes as before; one whose context ended
// meanwhile sleeps for good instead of resuming into services that are gone.
TEST(ClockLifetimeTest, ASleepWakesOnlyWhileItsContextStands) {
  for (const bool contextEnds : {false, true}) {
    SCOPED_TRACE(contextEnds ? "context ends" : "context stands");
    // Held by pointer so that one round can end the context while the 20 ms sleep is still
    // pending.
    auto home = std::make_unique<test::TempHome>();
    bool woke = false;
    QCoro::Task<> sleeping = sleepThenMark(&appClock(), 20ms, &woke);
    if (contextEnds) home.reset();
    QElapsedTimer waited;
    waited.start();
    // Leaves early once the sleep wakes. When the context has ended it waits the full 300 ms, far
    // beyond the 20 ms at which a wrong wake would come.
    while (!woke && waited.elapsed() < 300)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_EQ(woke, !contextEnds);
  }
}

}  // namespace
}  // namespace quorvex
