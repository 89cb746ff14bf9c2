// The rules of the shop list's gestures, without events: when a pull
// refreshes and which tab a swipe ends on.
#include <gtest/gtest.h>

#include "screens/shop/shop_list_gestures.h"

namespace quorvex::test {
namespace {

TEST(ShopListGestureRules, APullRefreshesOncePastTheThresholdAndOnlyFromTheTop) {
  const int past = PullToRefreshState::kThreshold;
  struct Case {
    const char* name;
    bool atTop;
    int distance;
    bool refreshing;
    bool refreshes;
  };
  const Case cases[] = {
      {"past the threshold", true, past, false, true},
      {"one short", true, past - 1, false, false},
      {"not at the top", false, past * 3, false, false},
      {"while a refresh runs", true, past * 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PullToRefreshState pull;
    if (c.refreshing) {
      pull.begin(true);
      pull.moveTo(past);
      ASSERT_TRUE(pull.release());
    }
    pull.begin(c.atTop);
    pull.moveTo(c.distance);
    EXPECT_EQ(pull.armed(), c.atTop && c.distance >= past);
    EXPECT_EQ(pull.release(), c.refreshes);
    // One release, one refresh: a second without a new pull does nothing.
    EXPECT_FALSE(pull.release());
    EXPECT_EQ(pull.distance(), 0);
  }
}

TEST(ShopListGestureRules, TouchpadStepsAddUpAndTheRefreshEndFreesTheNextPull) {
  PullToRefreshState pull;
  pull.begin(true);
  for (int i = 0; i < 3; ++i) pull.add(20);
  EXPECT_FALSE(pull.armed());
  pull.add(-100);  // back up past the start: never below 0
  EXPECT_EQ(pull.distance(), 0);
  pull.add(PullToRefreshState::kThreshold);
  EXPECT_TRUE(pull.release());
  EXPECT_TRUE(pull.refreshing());
  pull.refreshFinished();
  pull.begin(true);
  pull.moveTo(PullToRefreshState::kThreshold + 1);
  EXPECT_TRUE(pull.release());
}

TEST(ShopListGestureRules, ASwipePastHalfMovesOneTabWithinTheTabs) {
  struct Case {
    const char* name;
    int offset;
    int current;
    int to;
  };
  const int width = 400;
  const Case cases[] = {
      {"half is not past", -200, 0, 0},
      {"leftwards past half", -201, 0, 1},
      {"a whole page still one tab", -399, 1, 2},
      {"rightwards past half", 250, 1, 0},
      {"before the first", 250, 0, 0},
      {"after the last", -250, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TabSwipeState swipe;
    swipe.begin(width);
    swipe.moveTo(c.offset);
    EXPECT_EQ(swipe.release(c.current, 3), c.to);
    EXPECT_FALSE(swipe.swiping());
  }
  TabSwipeState none;
  none.begin(0);  // a page not laid out yet takes no swipe
  none.moveTo(-500);
  EXPECT_EQ(none.release(1, 3), 1);
}

TEST(ShopListGestureRules, ATouchpadSwipeMovesOnceAsSoonAsItPassesHalf) {
  TabSwipeState swipe;
  swipe.begin(400);
  swipe.add(-150);
  EXPECT_EQ(swipe.passed(0, 3), 0);
  swipe.add(-100);
  EXPECT_EQ(swipe.passed(0, 3), 1);
  swipe.add(-400);
  EXPECT_EQ(swipe.passed(1, 3), 1);  // the same swipe moves no further
  EXPECT_EQ(swipe.release(1, 3), 1);
}

}  // namespace
}  // namespace quorvex::test
