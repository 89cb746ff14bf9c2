// The account status view and block, in the Chinese the service's own
// screens use, over records that each pin one rule of precedence.
#include "lines/account_status.h"

#include <gtest/gtest.h>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"

namespace quorvex::test {
namespace {

// The present is a fixed number of seconds handed to each call, so results do not depend on the
// day the tests run.
constexpr qint64 kNow = 1'800'000'000;
constexpr qint64 kDay = 86400;

// The defaults describe a bought, active account. Class 0 would count as expired, and an unbought
// personal plan would get the wording of a trial. An expiry of 0 means that the plan has none.
UserInfo record(QString type, qint64 expire, qint64 userClass = 1) {
  UserInfo u;
  u.planType = std::move(type);
  u.planExpire = expire;
  u.userClass = userClass;
  u.hasBought = true;
  return u;
}

class AccountStatusTest : public ::testing::Test {
 protected:
  // The expected texts are Chinese, so the table must be loaded before each test. The country is
  // needed: "zh" alone matches no table and would show English.
  void SetUp() override { loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")}); }
  // TearDown runs before the fixture's members are destroyed, so the context still exists for this
  // load.
  void TearDown() override { loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt}); }
  AppContext context;
};

TEST_F(AccountStatusTest, ViewsFollowThePrecedenceOfDisabledExpiredAndUsedUp) {
  struct Case {
    const char* what;
    UserInfo user;
    const char* title;
    // No value means that the view must have no hint at all, which is not the same as an empty
    // one.
    std::optional<const char*> hint;
    AccountDisplayIssue kind;
    const char* remaining;
  };
  UserInfo disabledAndExpired = record("P", kNow - kDay);
  disabledAndExpired.accountStatus = QStringLiteral("disabled");
  // One second past the expiry is enough to be expired, and usage equal to the total is enough to
  // be used up, so both conditions hold and only their precedence decides.
  UserInfo expiredAndUsedUp = record("EF", kNow - 1);
  expiredAndUsedUp.transferTotal = 100;
  expiredAndUsedUp.transferUsed = 100;
  UserInfo usedUp = record("EF", kNow + 10 * kDay);
  // Usage may run past the total; 150 of 100 still counts as used up.
  usedUp.transferTotal = 100;
  usedUp.transferUsed = 150;
  UserInfo trialUsedUp = record("P", kNow + 3 * kDay);
  trialUsedUp.hasBought = false;
  // The status alone marks the traffic as used up here, as no totals are set.
  trialUsedUp.accountStatus = QStringLiteral("traffic_exhausted");
  // Usage equals the total as in the rows above, yet with this class and total the account is
  // shown as suspended rather than out of traffic, and the suspend reason, trimmed, becomes the
  // hint.
  UserInfo largeUsedUp = record("", kNow + 30 * kDay, 3);
  largeUsedUp.transferTotal = 214748364800;
  largeUsedUp.transferUsed = 214748364800;
  largeUsedUp.suspendReason = QStringLiteral("  超出公平使用  ");
  UserInfo liveUsedUp = record("EL", kNow + 30 * kDay);
  liveUsedUp.accountStatus = QStringLiteral("traffic_exhausted");
  // Title and remaining time are worked out separately: a disabled account keeps its own title
  // while the remaining text says expired. Class 0 reads as expired with 90 days left. Ten times
  // kDay ahead gives 10 days, and half a day gives "today" instead of a count.
  const Case cases[] = {
      {"disabled wins over expired", disabledAndExpired, "账户停用", "请联系Quorvex在线客服处理",
       AccountDisplayIssue::suspended, "已到期"},
      {"expired wins over used-up traffic", expiredAndUsedUp, "流量套餐已到期", "联系客服续费后即可继续使用",
       AccountDisplayIssue::expired, "已到期"},
      {"class 0 is expired whatever its expiry", record("P", kNow + 90 * kDay, 0), "套餐已到期",
       "续费后即可继续使用", AccountDisplayIssue::expired, "已到期"},
      {"a trial that ended", record("T", kNow - 5), "试用已结束", "开通套餐即可继续使用",
       AccountDisplayIssue::expired, "已到期"},
      {"a data plan used up", usedUp, "流量套餐已用完", "联系客服续费或增购流量套餐",
       AccountDisplayIssue::trafficDepleted, "剩余 10 天"},
      {"an unbought personal plan used up is a trial", trialUsedUp, "试用流量已用完", "开通套餐即可继续使用",
       AccountDisplayIssue::trafficDepleted, "剩余 3 天"},
      {"a large personal plan used up shows the trimmed reason", largeUsedUp, "账户停用", "超出公平使用",
       AccountDisplayIssue::suspended, "剩余 30 天"},
      {"a live line used up is abnormal", liveUsedUp, "账户状态异常", "请联系客服协助处理",
       AccountDisplayIssue::suspended, "剩余 30 天"},
      {"an enterprise plan in good standing", record("ES", kNow + kDay / 2), "今天到期",
       "企业客户可联系客服续费或调整服务", AccountDisplayIssue::none, "今天到期"},
      {"a good plan without expiry", record("P", 0), "长期可用", std::nullopt, AccountDisplayIssue::none, "长期可用"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AccountStatusView view = describeAccountStatus(c.user, kNow);
    EXPECT_EQ(view.title, QString::fromUtf8(c.title));
    EXPECT_EQ(view.hint, c.hint ? std::optional<QString>(QString::fromUtf8(*c.hint)) : std::nullopt);
    EXPECT_EQ(view.blockKind, c.kind);
    // Any kind other than none blocks the account, so the two fields must not disagree.
    EXPECT_EQ(view.blocked, c.kind != AccountDisplayIssue::none);
    EXPECT_EQ(view.remainingText, QString::fromUtf8(c.remaining));
  }
}

TEST_F(AccountStatusTest, PlanLabelsLineKindsAndTrafficFlags) {
  struct Case {
    const char* type;
    bool bought;
    qint64 userClass;
    qint64 total;
    const char* label;
    const char* lineKind;
    int lineClass;
    bool traffic;
  };
  // The type is read without regard to case or outer spaces: "p" and " ef " work like "P" and
  // "EF". A total of 1000 limits traffic for P and EF but not for ES. Class 0 replaces the label
  // of the type with the one for an inactive account.
  const Case cases[] = {
      {"p", true, 1, 1000, "个人套餐", "个人线路", 0, true},
      {"P", false, 1, 1000, "注册试用", "个人线路", 0, true},
      {" ef ", true, 1, 1000, "流量套餐", "企业线路", 1, true},
      {"ES", true, 1, 1000, "企业套餐", "企业线路", 2, false},
      {"CO", true, 1, 0, "定制出口", "企业线路", 2, false},
      {"T", false, 1, 0, "试用服务", "个人线路", 0, false},
      {"", true, 3, 214748364800, "当前服务", "个人线路", 0, false},
      {"X", true, 0, 1000, "未激活", "个人线路", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // An expiry 40 days ahead keeps the date from deciding any row.
    UserInfo u = record(QString::fromUtf8(c.type), kNow + 40 * kDay, c.userClass);
    u.hasBought = c.bought;
    u.transferTotal = c.total;
    const AccountStatusView view = buildAccountStatusView(u, kNow);
    EXPECT_EQ(view.planLabel, QString::fromUtf8(c.label));
    EXPECT_EQ(view.lineKind, QString::fromUtf8(c.lineKind));
    EXPECT_EQ(view.lineClass, c.lineClass);
    EXPECT_EQ(view.trafficLimited, c.traffic);
    // Shown only while usable.
    EXPECT_EQ(view.showTraffic, c.traffic && !view.blocked);
  }
  UserInfo named = record("Z", kNow + kDay * 2);
  // A plan name, once trimmed, takes the place of the label derived from the type.
  named.planName = QStringLiteral(" 黄金会员 ");
  EXPECT_EQ(buildAccountStatusView(named, kNow).planLabel, QStringLiteral("黄金会员"));
  // Without an expiry the given remaining time counts.
  EXPECT_EQ(buildAccountStatusView(record("P", 0), kNow, 5 * kDay).remainingText, QStringLiteral("剩余 5 天"));
}

TEST_F(AccountStatusTest, BlocksForTheLineServices) {
  struct Case {
    const char* what;
    std::optional<UserInfo> user;
    // This counts only when there is no record. The good record below stays usable although the
    // state says disabled.
    std::optional<QString> stateStatus;
    // No value means that the account is usable; title and hint are then empty.
    std::optional<AccountBlockKind> kind;
    const char* title;
    const char* hint;
  };
  // Nine days ahead rules out expiry, so the status alone decides.
  UserInfo disabled = record("P", kNow + kDay * 9);
  disabled.accountStatus = QStringLiteral("disabled");
  UserInfo usedUp = record("P", kNow + kDay * 9);
  usedUp.transferTotal = 10;
  usedUp.transferUsed = 10;
  // Without a record, only the known states block; "odd" and a missing state leave the account
  // usable, so an unfamiliar value does not shut anyone out. With a record, a suspended account is
  // reported as disabled and depleted traffic as trafficExhausted.
  const Case cases[] = {
      {"no record, disabled state", std::nullopt, QStringLiteral("disabled"), AccountBlockKind::disabled,
       "账户状态暂不可用", "当前账户已停用，请联系客服处理后再检测。"},
      {"no record, expired state", std::nullopt, QStringLiteral("expired"), AccountBlockKind::expired,
       "套餐状态暂不可用", "当前套餐已到期，请续费后再检测线路。"},
      {"no record, used up", std::nullopt, QStringLiteral("traffic_exhausted"), AccountBlockKind::trafficExhausted,
       "流量状态暂不可用", "当前流量已用完，请升级套餐或等待重置后再检测线路。"},
      {"no record, unknown state", std::nullopt, QStringLiteral("odd"), std::nullopt, "", ""},
      {"no record, no state", std::nullopt, std::nullopt, std::nullopt, "", ""},
      {"a good record", record("P", kNow + kDay * 9), QStringLiteral("disabled"), std::nullopt, "", ""},
      {"a suspended record maps to disabled", disabled, std::nullopt, AccountBlockKind::disabled, "账户停用",
       "请联系Quorvex在线客服处理"},
      {"used up", usedUp, std::nullopt, AccountBlockKind::trafficExhausted, "流量已用完", "升级套餐或等待流量重置"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AccountBlock block = describeAccountBlock(c.user, c.stateStatus, kNow);
    // Usable and a block kind exclude each other, and one of the two must hold.
    EXPECT_EQ(block.usable, !c.kind);
    EXPECT_EQ(block.kind, c.kind);
    EXPECT_EQ(block.title, QString::fromUtf8(c.title));
    EXPECT_EQ(block.hint, QString::fromUtf8(c.hint));
  }
}

}  // namespace
}  // namespace quorvex::test
