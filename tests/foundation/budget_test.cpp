/*
 * Checks how withBudget races a task against a time limit. The caller gets done, failed or timed
 * out by the end of the budget at the latest; a task that ends after that reports to the late
 * handler instead. A Budget holds one deadline that nested steps can share or cap. Everything runs
 * on the fake clock, so a test starts the race, advances to the deadline, reads the answer and
 * then advances again to let late tasks end.
 */
#include "foundation/async/budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;

class BudgetTest : public test::TempHomeTest {
 protected:
  FakeClock& clock_ = FakeClock::install();
};

// Ends after `after` on the fake clock with `value`, or throws `error`.
QCoro::Task<int> finishAfter(Clock& clock, std::chrono::milliseconds after, int value,
                             std::string error = {}) {
  // With zero there is no suspension, so the task has finished or failed before withBudget
  // receives it. The error text is taken by value because it has to survive the sleep.
  if (after.count() > 0) co_await clock.sleep(after);
  if (!error.empty()) throw std::runtime_error(error);
  co_return value;
}

// Keeps the late results together with the time they arrived, counted from the start of the race.
struct LateLog {
  std::vector<BudgetResult<int>> calls;
  std::vector<qint64> atMs;
};

// One race: how long the task takes, how long it may take, how it ends, what the caller must be
// told and whether the late handler must run.
struct RaceCase {
  const char* name;
  int taskMs;  // 0: ends before withBudget looks
  int budgetMs;
  bool taskFails;
  BudgetOutcome answer;
  bool lateCall;
};

class BudgetRaceTest : public BudgetTest, public ::testing::WithParamInterface<RaceCase> {};

// Goes in two steps. The first advance stops exactly at the budget, where the answer must be there
// and the late handler must still be silent. The second goes past the end of the task, where a
// late end must have been reported exactly once.
TEST_P(BudgetRaceTest, AnswersOnTimeAndOnlyLateEndsReachTheLateHandler) {
  const RaceCase& c = GetParam();
  LateLog late;
  const qint64 start = clock_.monotonicMs();
  auto race = withBudget(
      finishAfter(clock_, std::chrono::milliseconds(c.taskMs), 7, c.taskFails ? "disk gone" : ""),
      std::chrono::milliseconds(c.budgetMs), [&](BudgetResult<int> end) {
        late.calls.push_back(std::move(end));
        late.atMs.push_back(clock_.monotonicMs() - start);
      });
  clock_.advance(std::chrono::milliseconds(c.budgetMs));
  ASSERT_TRUE(race.isReady()) << "answer must come by the end of the budget";
  const BudgetResult<int> answer = QCoro::waitFor(race);
  EXPECT_EQ(answer.outcome, c.answer);
  if (c.answer == BudgetOutcome::done) {
    EXPECT_EQ(answer.value, 7);
  }
  if (c.answer == BudgetOutcome::failed) {
    EXPECT_EQ(answer.errorMessage, "disk gone");
    EXPECT_THROW(answer.rethrowIfFailed(), std::runtime_error);
  }
  if (c.answer == BudgetOutcome::timedOut) {
    EXPECT_FALSE(answer.value.has_value());
    EXPECT_FALSE(answer.error);
  }
  EXPECT_TRUE(late.calls.empty()) << "the late handler ran before the task ended";

  // For "done_late" this adds 251 ms to the 100 already passed, well beyond the task's end at 250.
  // The handler must have been called at 250, not when the advance finished.
  clock_.advance(std::chrono::milliseconds(std::max(c.taskMs, c.budgetMs) + 1));
  ASSERT_EQ(late.calls.size(), c.lateCall ? 1u : 0u);
  if (c.lateCall) {
    EXPECT_EQ(late.atMs[0], c.taskMs);
    const auto& end = late.calls[0];
    if (c.taskFails) {
      EXPECT_TRUE(end.failed());
      EXPECT_EQ(end.errorMessage, "disk gone");
    } else {
      EXPECT_TRUE(end.ok());
      EXPECT_EQ(end.value, 7);
    }
  }
}

// The cases pair success and failure for a task that ended beforehand, one that ends in time and
// one that ends late. The last has no budget at all, so advancing by 0 ms must already bring the
// timeout.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BudgetRaceTest,
    ::testing::Values(RaceCase{"already_done", 0, 100, false, BudgetOutcome::done, false},
                      RaceCase{"already_failed", 0, 100, true, BudgetOutcome::failed, false},
                      RaceCase{"done_in_time", 40, 100, false, BudgetOutcome::done, false},
                      RaceCase{"failed_in_time", 40, 100, true, BudgetOutcome::failed, false},
                      RaceCase{"done_late", 250, 100, false, BudgetOutcome::timedOut, true},
                      RaceCase{"failed_late", 250, 100, true, BudgetOutcome::timedOut, true},
                      RaceCase{"zero_budget_for_running_task", 10, 0, false,
                               BudgetOutcome::timedOut, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BudgetTest, LateHandlerRunsEvenWhenTheCallerDroppedItsTask) {
  std::optional<BudgetResult<int>> seen;
  {
    // The returned task is destroyed at the end of this block, before any time has passed. The
    // race must go on without it: timeout at 100 ms, task end at 500 ms.
    auto dropped = withBudget(finishAfter(clock_, 500ms, 3), 100ms,
                              [&](BudgetResult<int> end) { seen = std::move(end); });
  }
  clock_.advance(100ms);
  EXPECT_FALSE(seen);
  clock_.advance(400ms);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->value, 3);
}

// Both tasks end at 50 ms, after their 10 ms budget. One fails with nobody to tell, the other
// succeeds but its handler throws.
TEST_F(BudgetTest, LateFailuresWithoutHandlerAndThrowingHandlersStayContained) {
  auto noHandler = withBudget(finishAfter(clock_, 50ms, 0, "late failure"), 10ms);
  auto throwing = withBudget(finishAfter(clock_, 50ms, 0), 10ms,
                             [](BudgetResult<int>) { throw std::logic_error("handler bug"); });
  clock_.advance(10ms);
  EXPECT_TRUE(QCoro::waitFor(noHandler).timedOut());
  EXPECT_TRUE(QCoro::waitFor(throwing).timedOut());
  // Neither failure may escape into the advance (the event loop in the app).
  EXPECT_NO_THROW(clock_.advance(100ms));
}

// A void task that succeeds still carries a value, so callers can test the result the same way as
// for other types. A thrown int has no message and gets the fallback text.
TEST_F(BudgetTest, VoidTasksAndNonStandardExceptions) {
  auto slowVoid = [](Clock& clock) -> QCoro::Task<> { co_await clock.sleep(10ms); };
  auto throwsInt = [](Clock& clock) -> QCoro::Task<> {
    co_await clock.sleep(10ms);
    throw 42;
  };
  auto ok = withBudget(slowVoid(clock_), 50ms);
  auto odd = withBudget(throwsInt(clock_), 50ms);
  clock_.advance(10ms);
  const auto okResult = QCoro::waitFor(ok);
  const auto oddResult = QCoro::waitFor(odd);
  EXPECT_TRUE(okResult.ok());
  EXPECT_TRUE(okResult.value.has_value());
  EXPECT_TRUE(oddResult.failed());
  EXPECT_EQ(oddResult.errorMessage, "unknown error");
  // Both tasks ended at 10 ms of 50, so a timer left running would still be counted here.
  EXPECT_EQ(clock_.activeTimerCount(), 0) << "the budget timer outlived a finished race";
}

// Of 10 s, 4 are used and 6 remain, even after the wall clock jumps. A cap can shorten that but
// not extend it: 2 s gives 2 s, and 20 s keeps the outer deadline.
TEST_F(BudgetTest, DeadlineIsSharedByNestedStepsAndIgnoresWallClockSteps) {
  Budget budget = Budget::fromNow(10s);
  EXPECT_EQ(budget.remaining(), 10s);
  clock_.advance(4s);
  clock_.setWallMs(clock_.nowMs() - 24 * 3600 * 1000);  // wall clock jumps back a day
  EXPECT_EQ(budget.remaining(), 6s);
  EXPECT_EQ(budget.elapsed(), 4s);
  EXPECT_EQ(budget.capped(2s).remaining(), 2s);
  EXPECT_EQ(budget.capped(20s).remaining(), 6s);
  EXPECT_EQ(budget.capped(20s).deadlineMs(), budget.deadlineMs());

  // A sub-step under what is left times out at the outer deadline.
  auto step = withBudget(finishAfter(clock_, 8s, 1), budget);
  // The step began at 4 s and needs 8, so it would end at 12 s; the shared deadline at 10 s cuts
  // it off first.
  clock_.advance(6s);
  EXPECT_TRUE(budget.expired());
  EXPECT_EQ(budget.remaining(), 0ms);
  ASSERT_TRUE(step.isReady());
  EXPECT_TRUE(QCoro::waitFor(step).timedOut());

  // An expired budget still takes a result that is already there.
  EXPECT_TRUE(QCoro::waitFor(withBudget(finishAfter(clock_, 0ms, 5), budget)).ok());
  clock_.advance(2s);  // let the timed-out step end
}

// An empty exception pointer gives an empty text, a standard exception its own message and
// anything else the fallback.
TEST(DescribeExceptionTest, TextsForLogs) {
  EXPECT_EQ(describeException({}), "");
  EXPECT_EQ(describeException(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
  EXPECT_EQ(describeException(std::make_exception_ptr(3)), "unknown error");
}

}  // namespace
}  // namespace quorvex
