// The bounded retry on a fake clock.
#include "core/core_retry.h"

#include <gtest/gtest.h>

#include "core/core_test_support.h"
#include "support/fake_clock.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

struct Runs {
  std::vector<qint64> atMs;
  int succeedOn = 0;  // 0: never
  bool throwOnSecond = false;
};

QCoro::Task<bool> attempt(Runs* runs) {
  runs->atMs.push_back(appClock().monotonicMs());
  if (runs->throwOnSecond && runs->atMs.size() == 2) throw std::runtime_error("body failed");
  co_return static_cast<int>(runs->atMs.size()) == runs->succeedOn;
}

struct Outcome {
  bool done = false;
  std::optional<bool> value;
  QString error;
};

QCoro::Task<> runRetry(Runs* runs, Outcome* out, std::chrono::milliseconds delay,
                       std::chrono::milliseconds jitter, double multiplier) {
  std::function<QCoro::Task<bool>()> body = [runs] { return attempt(runs); };
  std::function<bool(const bool&)> again = [](const bool& ok) { return !ok; };
  try {
    auto retry =
        retryWithBackoff<bool>(std::move(body), std::move(again), delay, jitter, multiplier);
    out->value = co_await retry;
  } catch (const std::exception& e) {
    out->error = QString::fromUtf8(e.what());
  }
  out->done = true;
}

TEST_F(TempHomeTest, RetryWaitsGrowWithJitterAndGiveUpAfterThree) {
  auto& clock = FakeClock::install();
  for (int round = 0; round < 20; ++round) {
    Runs runs;
    Outcome out;
    auto task = runRetry(&runs, &out, 250ms, 100ms, 2.0);
    clock.advance(2s);
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.error, "retry error");
    ASSERT_EQ(runs.atMs.size(), 3u);
    const qint64 first = runs.atMs[1] - runs.atMs[0];
    const qint64 second = runs.atMs[2] - runs.atMs[1];
    EXPECT_TRUE(first >= 250 && first <= 350) << first;
    EXPECT_TRUE(second >= 500 && second <= 600) << second;
  }
}

TEST_F(TempHomeTest, RetryStopsAtTheFirstGoodValueOrAtAFailure) {
  auto& clock = FakeClock::install();
  Runs good{{}, 2, false};
  Outcome goodOut;
  auto a = runRetry(&good, &goodOut, 200ms, 0ms, 1.0);
  clock.advance(1s);
  ASSERT_TRUE(goodOut.done);
  EXPECT_EQ(goodOut.value, true);
  EXPECT_EQ(good.atMs.size(), 2u);
  EXPECT_EQ(good.atMs[1] - good.atMs[0], 200);

  Runs failing{{}, 0, true};
  Outcome failOut;
  auto b = runRetry(&failing, &failOut, 200ms, 0ms, 1.0);
  clock.advance(1s);
  ASSERT_TRUE(failOut.done);
  EXPECT_EQ(failOut.error, "body failed");
  EXPECT_EQ(failing.atMs.size(), 2u);
}

}  // namespace
}  // namespace quorvex::test
