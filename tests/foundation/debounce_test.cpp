/*
 * Checks the keyed debouncer and the throttle by comparing complete timelines of what ran and
 * when. Tests move a fake clock to given times, make calls whose callbacks record a label and the
 * current time, then advance far past the last deadline so that stray runs show up too. The
 * debouncer waits until a key has been quiet for its delay and runs the latest call; the throttle
 * runs the first call at once and holds later ones back until its interval ends.
 */
#include "foundation/async/debounce.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;

// What ran, and when (ms since the test started).
struct Fired {
  std::string what;
  qint64 atMs;
  bool operator==(const Fired&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it in failure messages, so a wrong
// timeline prints as "k=1@300" and not as raw bytes.
void PrintTo(const Fired& run, std::ostream* os) {
  *os << run.what << "@" << run.atMs;
}

// Shared by the debounce and throttle tests. start_ is read from clock_, so clock_ must stay
// declared above it.
class TimelineTest : public test::TempHomeTest {
 protected:
  qint64 elapsed() const { return clock_.monotonicMs() - start_; }
  // Takes a time since the start of the test, not a step, so the times given to it must not go
  // backwards.
  void advanceTo(qint64 atMs) { clock_.advance(std::chrono::milliseconds(atMs - elapsed())); }
  // The time is read when the callback runs, not when it is made. The label is copied in, but the
  // fixture is captured by pointer.
  std::function<void()> recorder(std::string what) {
    return [this, what] { runs_.push_back({what, elapsed()}); };
  }

  FakeClock& clock_ = FakeClock::install();
  const qint64 start_ = clock_.monotonicMs();
  std::vector<Fired> runs_;
};

struct DebounceCall {
  qint64 atMs;
  const char* key;
  const char* value;
  int delayMs;
};

// A list of calls in ascending time and the complete list of runs they must lead to.
struct DebounceCase {
  const char* name;
  std::vector<DebounceCall> calls;
  std::vector<Fired> expected;
};

class DebounceTimelineTest : public TimelineTest,
                             public ::testing::WithParamInterface<DebounceCase> {};

TEST_P(DebounceTimelineTest, RunsTheLatestCallOnceTheKeyIsQuiet) {
  KeyedDebouncer debouncer;
  for (const auto& call : GetParam().calls) {
    // Moving to the call's time first also runs whatever is due by then. In
    // "quiet_gap_gives_two_runs" the first call is due at 300 and runs before the second one is
    // made at 300.
    advanceTo(call.atMs);
    debouncer.call(call.key, recorder(std::string(call.key) + "=" + call.value),
                   std::chrono::milliseconds(call.delayMs));
  }
  advanceTo(10000);
  EXPECT_EQ(runs_, GetParam().expected);
  EXPECT_EQ(debouncer.pendingCount(), 0);
}

// In the burst, calls at 0, 200 and 400 each restart the 300 ms wait, so one run comes at 700. In
// "latest_delay_counts" the second call replaces the 1000 ms wait as well as the callback and runs
// at 100 + 50 = 150.
INSTANTIATE_TEST_SUITE_P(
    Timelines, DebounceTimelineTest,
    ::testing::Values(DebounceCase{"single", {{0, "k", "1", 300}}, {{"k=1", 300}}},
                      DebounceCase{"burst_restarts_the_wait",
                                   {{0, "k", "1", 300}, {200, "k", "2", 300}, {400, "k", "3", 300}},
                                   {{"k=3", 700}}},
                      DebounceCase{"quiet_gap_gives_two_runs",
                                   {{0, "k", "1", 300}, {300, "k", "2", 300}},
                                   {{"k=1", 300}, {"k=2", 600}}},
                      DebounceCase{"keys_are_independent",
                                   {{0, "a", "1", 300}, {100, "b", "1", 100}, {250, "a", "2", 300}},
                                   {{"b=1", 200}, {"a=2", 550}}},
                      DebounceCase{"latest_delay_counts",
                                   {{0, "k", "1", 1000}, {100, "k", "2", 50}},
                                   {{"k=2", 150}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancel and flush report whether something was pending, so repeating either gives false. The
// flushed callback runs at time 0 and must not run again when its old deadline passes.
TEST_F(TimelineTest, DebouncerCancelFlushAndReentry) {
  KeyedDebouncer debouncer;
  debouncer.call("cancelled", recorder("cancelled"), 100ms);
  debouncer.call("flushed", recorder("flushed"), 100ms);
  EXPECT_TRUE(debouncer.cancel("cancelled"));
  EXPECT_FALSE(debouncer.cancel("cancelled"));
  EXPECT_TRUE(debouncer.flush("flushed"));
  EXPECT_FALSE(debouncer.flush("flushed"));
  EXPECT_FALSE(debouncer.isPending("flushed"));
  advanceTo(1000);
  EXPECT_EQ(runs_, (std::vector<Fired>{{"flushed", 0}}));

  // A callback that schedules its own key again gets a fresh run later.
  runs_.clear();
  int rounds = 0;
  // The function captures itself by reference so that it can reschedule itself, and has to outlive
  // the pending calls. From 1000 the three rounds land at 1100, 1200 and 1300.
  std::function<void()> again = [&] {
    runs_.push_back({"round", elapsed()});
    if (++rounds < 3) debouncer.call("self", again, 100ms);
  };
  debouncer.call("self", again, 100ms);
  advanceTo(2000);
  EXPECT_EQ(runs_, (std::vector<Fired>{{"round", 1100}, {"round", 1200}, {"round", 1300}}));
}

// The order comes from when a key was first scheduled, not from the delays: "b" has the longest
// first delay and still goes first, with its replaced callback. The advance afterwards shows that
// nothing runs a second time.
TEST_F(TimelineTest, DebouncerFlushAllRunsInFirstScheduledOrder) {
  KeyedDebouncer debouncer;
  debouncer.call("b", recorder("b"), 500ms);
  debouncer.call("a", recorder("a"), 100ms);
  debouncer.call("b", recorder("b2"), 50ms);  // replaces, keeps its place
  debouncer.call("c", recorder("c"), 10ms);
  debouncer.flushAll();
  advanceTo(1000);
  EXPECT_EQ(runs_, (std::vector<Fired>{{"b2", 0}, {"a", 0}, {"c", 0}}));
}

// The first callback destroys the debouncer at 10 ms, so the call due at 20 must vanish and leave
// no timer behind.
TEST_F(TimelineTest, DebouncerMayBeDestroyedByItsCallbackAndDropsPendingWhenGone) {
  auto debouncer = std::make_unique<KeyedDebouncer>();
  debouncer->call(
      "suicide",
      [&] {
        // The line after this one still uses the captures, so the running callback must not be
        // destroyed together with the debouncer.
        debouncer.reset();
        runs_.push_back({"ran", elapsed()});
      },
      10ms);
  debouncer->call("later", recorder("later"), 20ms);
  advanceTo(100);
  EXPECT_EQ(runs_, (std::vector<Fired>{{"ran", 10}}));
  EXPECT_EQ(clock_.activeTimerCount(), 0);
}

// The trailing flag decides whether the latest call made inside an interval is kept for its end or
// dropped.
struct ThrottleCase {
  const char* name;
  bool trailing;
  std::vector<qint64> callsAtMs;
  std::vector<Fired> expected;
};

class ThrottleTimelineTest : public TimelineTest,
                             public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(ThrottleTimelineTest, RunsAtMostOncePerInterval) {
  Throttle throttle(1000ms, GetParam().trailing);
  for (qint64 at : GetParam().callsAtMs) {
    advanceTo(at);
    throttle.call(recorder("call@" + std::to_string(at)));
  }
  advanceTo(20000);
  EXPECT_EQ(runs_, GetParam().expected);
  EXPECT_FALSE(throttle.isPending());
}

// In "trailing_run_starts_a_new_interval" the call at 100 runs at 1000 and opens the next
// interval, so 1200 is held, replaced by 1500 and run at 2000. The boundary belongs to the new
// interval: without trailing, 999 is dropped and 1000 runs at once.
INSTANTIATE_TEST_SUITE_P(
    Timelines, ThrottleTimelineTest,
    ::testing::Values(ThrottleCase{"first_call_runs_at_once", true, {0}, {{"call@0", 0}}},
                      ThrottleCase{"trailing_keeps_the_latest",
                                   true,
                                   {0, 100, 500},
                                   {{"call@0", 0}, {"call@500", 1000}}},
                      ThrottleCase{"trailing_run_starts_a_new_interval",
                                   true,
                                   {0, 100, 1200, 1500},
                                   {{"call@0", 0}, {"call@100", 1000}, {"call@1500", 2000}}},
                      ThrottleCase{"calls_after_a_quiet_interval_run_at_once",
                                   true,
                                   {0, 1000, 3000},
                                   {{"call@0", 0}, {"call@1000", 1000}, {"call@3000", 3000}}},
                      ThrottleCase{"without_trailing_calls_inside_are_dropped",
                                   false,
                                   {0, 100, 999, 1000, 1500},
                                   {{"call@0", 0}, {"call@1000", 1000}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancelling drops the waiting call but does not reset the interval. The call at 500 still counts
// as inside the one begun at 0 and runs at 1000.
TEST_F(TimelineTest, ThrottleCancelDropsOnlyTheTrailingCall) {
  Throttle throttle(1000ms);
  throttle.call(recorder("first"));
  throttle.call(recorder("dropped"));
  EXPECT_TRUE(throttle.isPending());
  throttle.cancel();
  advanceTo(500);
  throttle.call(recorder("still inside"));
  advanceTo(5000);
  EXPECT_EQ(runs_, (std::vector<Fired>{{"first", 0}, {"still inside", 1000}}));
}

}  // namespace
}  // namespace quorvex
