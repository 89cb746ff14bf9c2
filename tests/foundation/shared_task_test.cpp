/*
 * Checks results that many coroutines can await: one completed by hand, one fed by a started task,
 * and one that callers share while a run is in flight. awaitInto() writes what an awaiter
 * received, value or error text, into a vector that the tests compare. Timed work sleeps on a fake
 * clock, so a run stays unfinished until the test advances it by 100 ms.
 */
#include "foundation/async/shared_task.h"

#include <gtest/gtest.h>

#include <QString>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;

// Awaits `shared` and writes down what it got.
template <class T>
QCoro::Task<> awaitInto(SharedTask<T> shared, std::vector<std::string>* seen) {
  try {
    // A void result has no value to write, so "done" stands for it; any other T must convert to
    // QString.
    if constexpr (std::is_void_v<T>) {
      co_await shared;
      seen->push_back("done");
    } else {
      seen->push_back(QString(co_await shared).toStdString());
    }
  } catch (const std::exception& e) {
    seen->push_back(std::string("error:") + e.what());
  }
}

TEST(CompleterTest, EveryAwaiterGetsTheOneValueAndLaterCompletesAreIgnored) {
  Completer<QString> completer;
  std::vector<std::string> seen;
  auto a = awaitInto(completer.task(), &seen);
  auto b = awaitInto(completer.task(), &seen);
  auto c = awaitInto(completer.task(), &seen);
  EXPECT_TRUE(seen.empty());

  EXPECT_TRUE(completer.complete("first"));
  EXPECT_FALSE(completer.complete("second"));
  EXPECT_FALSE(completer.failWith(std::runtime_error("late")));
  // No event loop ran in between, so complete() itself resumed the three awaiters before it
  // returned.
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "first", "first"}));

  // Awaiting after completion answers at once.
  auto after = awaitInto(completer.task(), &seen);
  EXPECT_TRUE(after.isReady());
  EXPECT_EQ(seen.back(), "first");
}

TEST(CompleterTest, EveryAwaiterGetsTheOneFailure) {
  Completer<QString> completer;
  std::vector<std::string> seen;
  auto a = awaitInto(completer.task(), &seen);
  auto b = awaitInto(completer.task(), &seen);
  EXPECT_TRUE(completer.failWith(std::runtime_error("no route")));
  EXPECT_FALSE(completer.complete("value"));
  auto c = awaitInto(completer.task(), &seen);
  // The third entry comes from c, which began to await after the failure was already set.
  EXPECT_EQ(seen, (std::vector<std::string>(3, "error:no route")));
  EXPECT_TRUE(completer.task().hasFailed());
}

TEST(CompleterTest, AbandonedCompleterFailsItsAwaitersInsteadOfHangingThem) {
  std::vector<std::string> seen;
  QCoro::Task<> waiting;
  SharedTask<> shared;
  {
    Completer<> completer;
    shared = completer.task();
    auto copy = completer;  // copies share one result; the last one decides
    waiting = awaitInto(shared, &seen);
    // This lets go of one of the two holders of the result. The copy still holds it, so nothing is
    // written until the copy dies at the end of the block, which fails the awaiter.
    completer = Completer<>();
    EXPECT_TRUE(seen.empty());
  }
  ASSERT_TRUE(waiting.isReady());
  EXPECT_EQ(seen, (std::vector<std::string>{"error:result abandoned before completion"}));

  // A default-made task has no result behind it; waiting on it throws instead of never ending.
  SharedTask<int> invalid;
  EXPECT_FALSE(invalid.isValid());
  EXPECT_THROW(test::waitRethrow(invalid.wait()), BrokenPromiseError);
}

TEST(CompleterTest, VoidResults) {
  Completer<> completer;
  std::vector<std::string> seen;
  auto a = awaitInto(completer.task(), &seen);
  EXPECT_TRUE(completer.complete());
  EXPECT_FALSE(completer.complete());
  EXPECT_EQ(seen, (std::vector<std::string>{"done"}));
}

class SharedTaskTest : public test::TempHomeTest {
 protected:
  FakeClock& clock_ = FakeClock::install();
};

QCoro::Task<QString> slowText(Clock& clock, int* runs, QString text, bool fail = false) {
  // Counted before the first suspension, so runs tells how many times the work was started, not
  // how many times it finished.
  ++*runs;
  co_await clock.sleep(100ms);
  if (fail) throw std::runtime_error(text.toStdString());
  co_return text;
}

TEST_F(SharedTaskTest, StartedTaskRunsWithoutAwaitersAndServesLateComers) {
  int runs = 0;
  auto shared = SharedTask<QString>::start(slowText(clock_, &runs, "ready"));
  // The task runs up to its sleep as soon as it is called, so the count is 1 before anyone awaits
  // it.
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(shared.isRunning());
  clock_.advance(100ms);
  EXPECT_TRUE(shared.isReady());
  EXPECT_EQ(QCoro::waitFor(shared.wait()), "ready");
  // The second wait reads the stored result again; the run count stays 1.
  EXPECT_EQ(QCoro::waitFor(shared.wait()), "ready");
  EXPECT_EQ(runs, 1);
}

TEST_F(SharedTaskTest, SingleFlightJoinersGetTheRealResult) {
  struct Case {
    bool fail;
    std::string expected;
  };
  for (const Case& c : {Case{false, "fetched"}, Case{true, "error:fetched"}}) {
    SCOPED_TRACE(c.expected);
    SingleFlight<QString> flight;
    int runs = 0;
    std::vector<std::string> seen;
    auto start = [&] { return slowText(clock_, &runs, "fetched", c.fail); };
    auto first = flight.run(start);
    // The first run is still asleep on the clock, so this call joins it without calling start, and
    // runs stays 1 below.
    auto joined = flight.run(start);
    EXPECT_TRUE(first.sameAs(joined));
    EXPECT_TRUE(flight.isRunning());
    auto a = awaitInto(first, &seen);
    auto b = awaitInto(joined, &seen);
    clock_.advance(100ms);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, (std::vector<std::string>(2, c.expected)));

    // Once it ended, the next call is a new run.
    EXPECT_FALSE(flight.isRunning());
    auto again = flight.run(start);
    EXPECT_FALSE(again.sameAs(first));
    EXPECT_EQ(runs, 2);
    // Ends the second run within its own pass, so that no sleeper is left on the clock both cases
    // share.
    clock_.advance(100ms);
  }
}

TEST_F(SharedTaskTest, SingleFlightTurnsAThrowingStarterIntoAFailure) {
  SingleFlight<int> flight;
  // The lambda is no coroutine, so the throw leaves the call itself. The flight must hand it on as
  // a failed result and not stay marked as running.
  auto shared = flight.run([]() -> QCoro::Task<int> { throw std::runtime_error("bad start"); });
  EXPECT_TRUE(shared.hasFailed());
  EXPECT_FALSE(flight.isRunning());
  EXPECT_THROW(test::waitRethrow(shared.wait()), std::runtime_error);
}

}  // namespace
}  // namespace quorvex
