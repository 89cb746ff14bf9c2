// The plan summary card: the traffic figure and the time left.
#include "home_fixture.h"
#include "screens/home/account/plan_summary_card.h"
#include "screens/home/account_status_view.h"

namespace quorvex::test {
namespace {

class PlanSummaryTest : public HomeTest {};

TEST_F(PlanSummaryTest, TrafficFigure) {
  struct Case {
    const char* what;
    QString planType;
    qint64 total;
    const char* shown;
  };
  const Case cases[] = {
      {"1 GB", QStringLiteral("T"), 1073741824LL, "1 GB"},
      {"1.5 GB", QStringLiteral("T"), 1610612736LL, "1.5 GB"},
      {"1023 B", QStringLiteral("T"), 1023, "1023 B"},
      {"stays in TB", QStringLiteral("T"), 1125899906842624LL, "1024 TB"},
      {"figure but no allowance", QStringLiteral("T"), 0, "请见套餐说明"},
      {"no figure for a large personal plan", QStringLiteral("P"), 500LL << 30, "请见套餐说明"},
      {"no figure for another plan code", QStringLiteral("X"), 500LL << 30, "请见套餐说明"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UserInfo u = user(c.planType);
    u.userClass = 3;
    u.transferTotal = c.total;
    EXPECT_EQ(planTrafficValue(u), QString::fromUtf8(c.shown));
  }
}

TEST_F(PlanSummaryTest, TimeLeft) {
  const qint64 now = clock->nowMs() / 1000;
  struct Case {
    const char* what;
    qint64 expire;
    const char* status;
    const char* shown;
  };
  const Case cases[] = {
      {"no expiry", 0, "active", "长期可用"},
      {"past", now - 10, "active", "已到期"},
      {"under a day", now + 3600, "active", "今天到期"},
      {"days", now + 3 * 86400 + 5, "active", "剩余 3 天"},
      {"expired status", now + 3 * 86400, "expired", "已到期"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UserInfo u = user();
    u.planExpire = c.expire;
    u.accountStatus = QString::fromLatin1(c.status);
    PlanSummaryCard card(u);
    EXPECT_EQ(card.remainingValue(), QString::fromUtf8(c.shown));
    EXPECT_EQ(card.planLabel(), QStringLiteral("个人套餐"));
  }
}

}  // namespace
}  // namespace quorvex::test
