// The line chart's point scaling and the once-a-second value view.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/app_context.h"
#include "support/fake_clock.h"
#include "ui_common/views/chart_points.h"
#include "ui_common/views/throttled_value.h"

namespace quorvex::test {
namespace {

TEST(ChartPointsTest, ScalesIntoTheUnitSquare) {
  const struct {
    const char* what;
    QList<QPointF> points;
    QList<QPointF> expected;
  } cases[] = {
      {"empty", {}, {}},
      {"one point", {{5, 7}}, {{0, 0}}},
      {"flat line", {{0, 3}, {10, 3}, {20, 3}}, {{0, 0}, {0.5, 0}, {1, 0}}},
      {"spread", {{10, 100}, {20, 300}, {30, 200}}, {{0, 0}, {0.5, 1}, {1, 0.5}}},
      {"negative and unordered", {{4, -2}, {-4, 2}, {0, 0}}, {{1, 0}, {0, 1}, {0.5, 0.5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeChartPoints(c.points), c.expected) << c.what;
}

TEST(ChartPointsTest, NonFiniteSpansFallToZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const QList<QPointF> out = normalizeChartPoints({{0, 1}, {inf, 2}});
  ASSERT_EQ(out.size(), 2);
  for (const QPointF& p : out) EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
  EXPECT_EQ(out[0], QPointF(0, 0));
  EXPECT_EQ(out[1].y(), 1.0);
}

class ThrottledValueTest : public ::testing::Test {
 protected:
  AppContext context_;
  FakeClock& clock_ = FakeClock::install(context_);
  QList<int> shown_;
  ThrottledValue<int> view_{[this](const int& v) { shown_ << v; }, &clock_};
};

TEST_F(ThrottledValueTest, FiveNotificationsInOneSecondShowTheFirstAtOnceAndTheLastOnTheTimer) {
  view_.reset(0);
  for (int v = 1; v <= 5; ++v) {
    view_.notify(v);
    clock_.advance(std::chrono::milliseconds(150));
  }
  EXPECT_EQ(shown_, (QList<int>{0, 1}));
  clock_.advance(std::chrono::milliseconds(250));  // one second after the first
  EXPECT_EQ(shown_, (QList<int>{0, 1, 5}));
  EXPECT_FALSE(view_.timerRunning());
  // A change right after waits for the rest of that second.
  clock_.advance(std::chrono::milliseconds(200));
  view_.notify(6);
  EXPECT_EQ(shown_, (QList<int>{0, 1, 5}));
  clock_.advance(std::chrono::milliseconds(800));
  EXPECT_EQ(shown_, (QList<int>{0, 1, 5, 6}));
  // After a quiet second a change shows at once again.
  clock_.advance(std::chrono::seconds(1));
  view_.notify(7);
  EXPECT_EQ(shown_, (QList<int>{0, 1, 5, 6, 7}));
}

// The traffic readout's source changes once a second, a little early or
// late each time: every value shows as it comes and no timer of the view's
// own wakes the client in between.
TEST_F(ThrottledValueTest, AOnceASecondSourceShowsEachValueAsItComesWithNoTimer) {
  view_.reset(0);
  QList<int> expected{0};
  const int gaps[] = {1000, 960, 1030, 995, 1000, 920};
  for (int v = 1; v <= 6; ++v) {
    clock_.advance(std::chrono::milliseconds(gaps[v - 1]));
    view_.notify(v);
    expected << v;
    EXPECT_EQ(shown_, expected) << "after a gap of " << gaps[v - 1] << " ms";
    EXPECT_FALSE(view_.timerRunning()) << "after a gap of " << gaps[v - 1] << " ms";
  }
}

TEST_F(ThrottledValueTest, ANewHolderDropsTheWaitingValueAndShowsItsOwn) {
  view_.notify(1);
  view_.notify(2);  // waits for the timer
  view_.reset(10);
  EXPECT_FALSE(view_.timerRunning());
  clock_.advance(std::chrono::seconds(2));
  EXPECT_EQ(shown_, (QList<int>{1, 10}));
  view_.notify(11);
  EXPECT_EQ(shown_, (QList<int>{1, 10, 11}));
}

}  // namespace
}  // namespace quorvex::test
