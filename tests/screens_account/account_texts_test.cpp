// The wording chosen for confirmations, changed accounts and server lines,
// read in Chinese, the language the texts were written in.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "screens/account/account_texts.h"

namespace quorvex::test {
namespace {

// Calls the text functions directly with made-up accounts and confirmation states and compares
// whole sentences, without building a widget. The functions take a describe callback to learn an
// account's status; here it is the fallback rule run against the fake clock. Day counts in the
// expected texts thus follow from the expiry offsets set in sampleUser() and trafficOut().
// Changing those offsets, or a table entry, changes the sentences expected here.
class AccountTexts : public AccountScreenTest {
 protected:
  std::function<AccountStatusView(const UserInfo&)> describe = [this](const UserInfo& u) {
    return fallbackAccountStatus(u, clock->nowMs() / 1000);
  };
  UserInfo trafficOut(qint64 expireDays) const {
    UserInfo u = sampleUser();
    // Used equals total and the status names the exhaustion, while the plan type stays the
    // personal one from sampleUser().
    u.transferUsed = u.transferTotal;
    u.accountStatus = QStringLiteral("traffic_exhausted");
    // The extra 60 seconds keep the account just above the whole number of days, so trafficOut(32)
    // reads as 32 days left and not 31.
    u.planExpire = clock->nowMs() / 1000 + expireDays * 86400 + 60;
    return u;
  }
};

TEST_F(AccountTexts, ServerLinesBecomeSentences) {
  // Outer spaces go, a trailing comma becomes a full stop, and an existing full stop or question
  // mark stays. A closing quote is looked through: with a full stop inside nothing is added, but
  // with a comma inside the stop goes after the quote. A closing ASCII bracket gets a stop too,
  // and blank input stays empty instead of becoming a lone stop.
  const QList<std::pair<QString, QString>> cases = {
      {"账户已到期", "账户已到期。"},
      {"请续费，", "请续费。"},
      {"请续费。", "请续费。"},
      {"  已到期  ", "已到期。"},
      {"请点「我已支付」", "请点「我已支付」。"},
      {"请点「我已支付。」", "请点「我已支付。」"},
      {"请点「继续，」", "请点「继续，」。"},
      {"(see plan)", "(see plan)。"},
      {"Really?", "Really?"},
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(asSentence(in), out) << in.toStdString();
}

TEST_F(AccountTexts, ConfirmationFeedbackFollowsPhaseReasonAndPlacement) {
  // sampleUser() expires 30 days and 3600 seconds after the clock's default time, which gives the
  // 30 days in the account card's text.
  UserInfo newest = sampleUser();
  struct Case {
    PaymentConfirmStatus phase;
    int attempts;
    std::optional<AccountBlockReason> reason;
    AccountBlockDialogEntry placement;
    bool withNewest;
    QString expected;
  };
  // The same phase reads differently by place and reason. An update is two words in the dialog,
  // but on the account card it adds the days left and a note on the delay. The reason decides
  // which button is named: a disabled account is sent to the refresh button, the expired ones to
  // the "already paid" button. An entitlement that changed but is still blocked gives no text
  // here.
  const QList<Case> cases = {
      {PaymentConfirmStatus::idle, 0, AccountBlockReason::planExpired, AccountBlockDialogEntry::dialog, true, ""},
      {PaymentConfirmStatus::checking, 1, AccountBlockReason::planExpired, AccountBlockDialogEntry::dialog, false,
       "正在查询账户状态…"},
      {PaymentConfirmStatus::checking, 2, AccountBlockReason::planExpired, AccountBlockDialogEntry::dialog, false,
       "账户还没有变化，正在继续确认…（最多查询 8 次，网络较慢时会更久）"},
      {PaymentConfirmStatus::updated, 1, AccountBlockReason::planExpired, AccountBlockDialogEntry::dialog, true,
       "账户已更新"},
      {PaymentConfirmStatus::updated, 1, AccountBlockReason::planExpired, AccountBlockDialogEntry::accountCard, true,
       "账户已更新（剩余 30 天）。如刚续费或刚解除限制，线路可能要一两分钟才生效。"},
      {PaymentConfirmStatus::entitlementUpdatedStillBlocked, 3, AccountBlockReason::planExpired,
       AccountBlockDialogEntry::dialog, false, ""},
      {PaymentConfirmStatus::notChanged, 8, AccountBlockReason::disabled, AccountBlockDialogEntry::dialog, true,
       "账户还没有变化。如刚在官网处理完，请过几分钟再点「刷新状态」；仍未恢复请联系在线客服。"},
      {PaymentConfirmStatus::notChanged, 8, AccountBlockReason::planExpired, AccountBlockDialogEntry::placeholder, true,
       "账户还没有变化。如已付款请勿重复购买，过几分钟再点「我已支付」。"},
      {PaymentConfirmStatus::notChanged, 8, AccountBlockReason::planExpired, AccountBlockDialogEntry::dialog, true,
       "账户还没有变化。如刚付完款，到账有时会晚一些，请过几分钟再点「我已支付」；如已付款，请勿重复购买，并确认付款用"
       "的是这个账号；超过 10 分钟仍未变化请联系在线客服。"},
      {PaymentConfirmStatus::failed, 2, AccountBlockReason::disabled, AccountBlockDialogEntry::dialog, false,
       "暂时无法查询。如已连接，请先关闭此窗口，在首页断开连接后再点「刷新状态」；仍不行请检查网络。"},
      {PaymentConfirmStatus::failed, 2, AccountBlockReason::planExpired, AccountBlockDialogEntry::placeholder, false,
       "暂时无法查询，请检查网络后再点「我已支付」。"},
      {PaymentConfirmStatus::failed, 2, AccountBlockReason::trialExpired, AccountBlockDialogEntry::accountCard, false,
       "暂时无法查询。如已连接，请先断开连接再点「我已支付」；仍不行请检查网络。"},
      {PaymentConfirmStatus::paused, 2, AccountBlockReason::disabled, AccountBlockDialogEntry::dialog, false,
       "确认已暂停，回来后点「刷新状态」继续。"},
  };
  for (const Case& c : cases) {
    // The state is filled by position: phase, attempts, the account before, and the newest
    // account, which stays empty unless the case asks for it.
    PaymentConfirmState state{c.phase, c.attempts, sampleUser(), c.withNewest ? std::optional(newest) : std::nullopt};
    EXPECT_EQ(paymentConfirmFeedbackText(state, c.reason, c.placement, describe), c.expected)
        << int(c.phase) << " " << int(c.placement);
  }
}

TEST_F(AccountTexts, PersonalTrafficRenewalIsToldApartFromOtherChanges) {
  // Both accounts have used up their traffic and differ only in expiry, 2 against 32 days, so the
  // extension is the single change to be told.
  UserInfo before = trafficOut(2);
  UserInfo after = trafficOut(32);
  EXPECT_TRUE(isPersonalTrafficExhausted(after, describe(after)));
  EXPECT_EQ(entitlementChangeText(before, after, describe, true),
            "套餐有效期已延长（剩余 32 天），当前流量仍已用完。同档续费不会立即补发本周期流量，请勿重复购买。");
  // With false as the last argument the text is longer: it names the personal plan and adds the
  // ways to get traffic back, by an upgrade or by waiting for the reset.
  EXPECT_EQ(entitlementChangeText(before, after, describe, false),
            "套餐有效期已延长（剩余 32 天），当前流量仍已用完。个人套餐同档续费不会立即补发本周期流量，请勿重复购买。"
            "想马上恢复请升级套餐，或等下次流量重置。");
  // Same expiry: nothing was extended, the account is just still blocked.
  EXPECT_EQ(entitlementChangeText(after, after, describe, true),
            "账户资料已更新（剩余 32 天），但当前仍是「流量已用完」。请勿重复购买。");
  // Without an earlier account there is nothing to compare, so the text claims no extension,
  // leaves out the days and points to support.
  EXPECT_EQ(entitlementChangeText(std::nullopt, after, describe, false),
            "账户资料已更新，但当前仍是「流量已用完」。请勿重复购买，如有疑问请联系在线客服。");
  // An enterprise plan is not a personal one.
  UserInfo business = after;
  // Only the plan type differs from the account above, so the false result can come from nothing
  // else.
  business.planType = QStringLiteral("E");
  EXPECT_FALSE(isPersonalTrafficExhausted(business, describe(business)));
  // Here the caller names the kind of improvement and no earlier account is passed, yet the
  // sentence must equal the short form checked above.
  EXPECT_EQ(accountUpdatedText(AccountImprovementKind::extendedStillBlocked, after, describe),
            "套餐有效期已延长（剩余 32 天），当前流量仍已用完。同档续费不会立即补发本周期流量，请勿重复购买。");
  // A plain extension gives the days left without the note on delayed lines that the account card
  // adds in the confirmation text.
  EXPECT_EQ(accountUpdatedText(AccountImprovementKind::extended, sampleUser(), describe), "账户已更新（剩余 30 天）。");
}

TEST_F(AccountTexts, HintsNameThePlatformsWayToRestart) {
  EXPECT_EQ(missingLineConfigText(TextPlatform::desktop),
            "如已完成付款，无需再次购买。线路配置还没拿到；如果一直没有，请在「设置」页选「关闭软件」后重新打开，App "
            "会重新获取。");
  // Only the ending is compared, since that is where the way to restart on a phone stands.
  EXPECT_TRUE(linePropagationText(TextPlatform::mobile).endsWith("（没有「线路」页请在最近任务里把 App 划掉后重新打开）。"));
  // The last argument decides whether the advice to confirm a payment first is put in front; the
  // hint about disconnecting is there in both cases.
  EXPECT_EQ(blockedPurchaseHint(AccountBlockReason::planExpired, false), "如已连接且页面打不开，可先在首页断开连接再试。");
  EXPECT_EQ(blockedPurchaseHint(AccountBlockReason::trialExpired, true),
            "刚付过款？先点「我已支付」确认，避免重复购买。如已连接且页面打不开，可先在首页断开连接再试。");
}

}  // namespace
}  // namespace quorvex::test
