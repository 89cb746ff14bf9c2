/*
 * Checks how work handed to a pool thread answers the thread that waits for it: results cross by
 * move, exceptions keep their own type, and a time limit is read from a clock. The plain calls are
 * awaited through waitRethrow, which hands back the value or throws what the call threw. The
 * limited calls run against fake clocks that the tests advance by hand, so 249 ms and 250 ms can
 * be told apart without real waiting. A call that has to outlast its limit blocks on a gate, which
 * the test opens before it looks for the late end.
 */
#include "foundation/async/worker.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;

// Counts its copies, so a test sees whether a result crossed by copy.
struct Counted {
  // Held by pointer so that all copies add to one number. A moved-from object holds null here and
  // must not be copied.
  std::shared_ptr<int> copies;
  explicit Counted(std::shared_ptr<int> c) : copies(std::move(c)) {}
  Counted(const Counted& other) : copies(other.copies) { ++*copies; }
  Counted(Counted&&) = default;
  Counted& operator=(const Counted& other) {
    copies = other.copies;
    ++*copies;
    return *this;
  }
  Counted& operator=(Counted&&) = default;
};

// Failures of our own kinds: neither is a std::runtime_error, and the second
// is no std::exception at all.
struct DiskGone : std::exception {
  explicit DiskGone(int code) : code(code) {}
  const char* what() const noexcept override { return "disk gone"; }
  int code;
};
struct NotAnException {
  int code;
};

// A worker's result reaches the awaiting thread by move: a deep result
// copied there would cost its whole size again (and its depth in stack).
TEST(RunOnWorker, ResultIsMovedNotCopied) {
  auto copies = std::make_shared<int>(0);
  Counted out = test::waitRethrow(runOnWorker([copies] { return Counted(copies); }));
  EXPECT_EQ(*copies, 0);
  // A moved-from object would hold null, so equal pointers show that the live value arrived.
  EXPECT_EQ(out.copies, copies);
}

TEST(RunOnWorker, FailuresArriveWithTheirOwnTypeAndContents) {
  QThreadPool pool;
  try {
    // The return type is spelled out because a body with only a throw deduces void; this takes the
    // path with a result, the next call the one without.
    test::waitRethrow(runOnWorker([]() -> int { throw DiskGone(28); }));
    ADD_FAILURE() << "no failure";
  } catch (const DiskGone& e) {
    EXPECT_EQ(e.code, 28);
  }
  try {
    test::waitRethrow(runOnWorker(pool, [] { throw NotAnException{5}; }));
    ADD_FAILURE() << "no failure";
  } catch (const NotAnException& e) {
    EXPECT_EQ(e.code, 5);
  }
  EXPECT_THROW(test::waitRethrow(runOnWorker([] { throw std::runtime_error("void failed"); })),
               std::runtime_error);
}

TEST(RunOnWorker, RunsOnTheGivenPoolAndNeverOnTheCallersThread) {
  // One thread that stays: whatever runs on this pool runs on it.
  QThreadPool pool;
  pool.setMaxThreadCount(1);
  // A negative timeout keeps the idle thread alive; otherwise a later task could run on a new
  // thread with another id.
  pool.setExpiryTimeout(-1);
  std::promise<std::thread::id> first;
  pool.start([&first] { first.set_value(std::this_thread::get_id()); });
  const std::thread::id poolThread = first.get_future().get();

  const std::thread::id onPool =
      test::waitRethrow(runOnWorker(pool, [] { return std::this_thread::get_id(); }));
  EXPECT_EQ(onPool, poolThread);
  const std::thread::id onShared =
      test::waitRethrow(runOnWorker([] { return std::this_thread::get_id(); }));
  EXPECT_NE(onShared, std::this_thread::get_id());
  bool ran = false;
  test::waitRethrow(runOnWorker(pool, [&ran] { ran = true; }));
  EXPECT_TRUE(ran);
}

class OnWorkerWithinTest : public test::TempHomeTest {
 protected:
  FakeClock& clock_ = FakeClock::install();
};

// A call that waits on a gate the test opens.
struct Gate {
  std::promise<void> open;
  // Initialised from the member above, so the order of the two declarations matters.
  std::shared_future<void> opened = open.get_future().share();
};

TEST_F(OnWorkerWithinTest, AnswersTheCallsEndWithinTheLimit) {
  // The fake clock is not advanced in this test, so the limit cannot run out on a slow machine.
  const BudgetResult<int> done = test::waitRethrow(onWorkerWithin(1s, [] { return 7; }));
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(*done.value, 7);

  const BudgetResult<int> failed =
      test::waitRethrow(onWorkerWithin(1s, []() -> int { throw DiskGone(13); }));
  ASSERT_TRUE(failed.failed());
  EXPECT_EQ(failed.errorMessage, "disk gone");
  try {
    failed.rethrowIfFailed();
    ADD_FAILURE() << "no failure";
  } catch (const DiskGone& e) {
    EXPECT_EQ(e.code, 13);
  }
}

TEST_F(OnWorkerWithinTest, TimesOutOnItsClockAndTheLateHandlerSeesTheRealEnd) {
  struct Case {
    const char* name;
    bool fails;
  };
  for (const Case& c : {Case{"late value", false}, Case{"late failure", true}}) {
    // Shared ownership, because the blocked call and its late handler go on after the race has
    // answered.
    auto gate = std::make_shared<Gate>();
    auto late = std::make_shared<std::optional<BudgetResult<int>>>();
    const bool fails = c.fails;
    auto race = onWorkerWithin(
        250ms,
        [gate, fails] {
          gate->opened.wait();
          if (fails) throw DiskGone(5);
          return 9;
        },
        [late](BudgetResult<int> end) { *late = std::move(end); });
    // One millisecond short of 250 leaves the race open; the next step reaches exactly 250 and
    // ends it.
    clock_.advance(249ms);
    EXPECT_FALSE(race.isReady()) << c.name;
    clock_.advance(1ms);
    ASSERT_TRUE(race.isReady()) << c.name;
    EXPECT_TRUE(QCoro::waitFor(race).timedOut()) << c.name;
    EXPECT_FALSE(late->has_value()) << c.name << ": the call has not ended yet";

    gate->open.set_value();
    ASSERT_TRUE(test::eventually([&] { return late->has_value(); })) << c.name;
    EXPECT_EQ((*late)->failed(), c.fails) << c.name;
    if (!c.fails) {
      EXPECT_EQ(*(*late)->value, 9) << c.name;
    }
  }
}

TEST_F(OnWorkerWithinTest, ABudgetCountsOnItsOwnClock) {
  FakeClock own;
  const Budget budget = Budget::fromNow(100ms, own);
  auto gate = std::make_shared<Gate>();
  auto ended = std::make_shared<bool>(false);
  auto race = onWorkerWithin(budget, [gate] { gate->opened.wait(); },
                             [ended](BudgetResult<void>) { *ended = true; });
  // Ten times the budget passes on the installed clock without effect, as the budget was taken
  // from the other one.
  clock_.advance(1s);
  EXPECT_FALSE(race.isReady()) << "the application's clock has no say over this budget";
  own.advance(100ms);
  ASSERT_TRUE(race.isReady());
  EXPECT_TRUE(QCoro::waitFor(race).timedOut());
  // The budget's clock outlives the call.
  gate->open.set_value();
  EXPECT_TRUE(test::eventually([&] { return *ended; }));
}

}  // namespace
}  // namespace quorvex
