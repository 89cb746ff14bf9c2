// The block notice: a notice raised at start-up is withdrawn by the next
// sign-in only while nothing has changed it since.
#include <gtest/gtest.h>

#include <functional>

#include "account/block_notice.h"
#include "support/printing.h"

namespace quorvex {
namespace {

using R = AccountBlockReason;

TEST(BlockNoticeTest, AWithdrawalTakesBackOnlyTheRaisedNoticeUnchanged) {
  const struct {
    const char* name;
    std::function<void(BlockNotice&)> between;  // after the raise, before the withdrawal
    std::optional<R> after;
  } cases[] = {
      {"nothing between", [](BlockNotice&) {}, std::nullopt},
      {"the same reason set again", [](BlockNotice& n) { n.set(R::disabled); }, std::nullopt},
      {"another reason", [](BlockNotice& n) { n.set(R::planExpired); }, R::planExpired},
      {"cleared and set again", [](BlockNotice& n) { n.set(std::nullopt); n.set(R::disabled); }, R::disabled},
  };
  for (const auto& c : cases) {
    BlockNotice notice;
    notice.raise(R::disabled);
    c.between(notice);
    notice.withdraw();
    EXPECT_EQ(notice.current(), c.after) << c.name;
  }
}

TEST(BlockNoticeTest, ANoticeNeverRaisedIsNotWithdrawn) {
  BlockNotice notice;
  notice.set(R::trafficExhausted);
  notice.withdraw();
  EXPECT_EQ(notice.current(), R::trafficExhausted);
  // A second withdrawal after the raise's own does nothing either.
  notice.raise(R::disabled);
  notice.withdraw();
  notice.set(R::trialExpired);
  notice.withdraw();
  EXPECT_EQ(notice.current(), R::trialExpired);
}

}  // namespace
}  // namespace quorvex
