// The placeholder that stands in for the start controls: its wording per
// block reason, the server's notice over it, its call to action, and the
// "账户已更新" title once the account it saw blocked became usable.
#include <QPushButton>

#include "home_fixture.h"
#include "screens/home/account/blocked_account_placeholder.h"
#include "screens/home/dashboard_page.h"
#include "screens/home/mode_cards.h"
#include "screens/home/start_button.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

const QString kMissing = QStringLiteral("线路配置还在路上。");

StatusCardView viewWith(std::optional<PurchaseMode> mode, std::optional<StatusNotice> primary = std::nullopt) {
  StatusCardView view;
  view.active = true;
  view.mode = mode;
  view.primary = std::move(primary);
  return view;
}

StatusNotice notice(QList<StatusAction> actions) {
  StatusNotice n;
  n.tone = NoticeTone::error;
  n.title = QStringLiteral("账户受限");
  n.lines = {QStringLiteral("请续费后使用"), QStringLiteral("第二行")};
  n.actions = std::move(actions);
  return n;
}

QString sentence(QString text) { return text + QStringLiteral("。"); }

class PlaceholderTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    home.ports.missingLineConfigText = [] { return kMissing; };
    home.ports.asSentence = sentence;
  }
  static UserInfo blockedUser(qint64 id = 42) {
    UserInfo u = user();
    u.id = id;
    u.accountStatus = QStringLiteral("expired");
    return u;
  }
  static UserInfo usableUser(qint64 id = 42) {
    UserInfo u = user();
    u.id = id;
    u.accountStatus = QStringLiteral("active");
    return u;
  }
};

TEST_F(PlaceholderTest, WordingPerReason) {
  struct Case {
    std::optional<AccountBlockReason> reason;
    const char* title;
    const char* body;
    const char* action;  // null: none
  };
  const Case cases[] = {
      {AccountBlockReason::trialExpired, "试用已结束",
       "购买套餐即可解锁全部线路并立即开始连接。刚付过款？先点「我已支付」确认，避免重复购买。", "前往商店"},
      {AccountBlockReason::planExpired, "套餐已到期", "续费后即可继续使用。刚付过款？先点「我已支付」确认，避免重复购买。",
       "立即续费"},
      {AccountBlockReason::trafficExhausted, "流量已用完",
       "升级套餐即可立即解除限制；按月发放流量的套餐，也可等下次流量重置。刚付过款？先点「我已支付」确认，避免重复购买。",
       "查看套餐"},
      {AccountBlockReason::disabled, "账户已停用",
       "当前账户无法使用客户端服务。请前往官网查看账户状态或联系客服。如已在官网完成升级或解封，请点「刷新状态」确认。",
       "前往官网"},
      {std::nullopt, "尚未获取到线路配置", "线路配置还在路上。", nullptr},
  };
  for (const Case& c : cases) {
    const PlaceholderContent content = placeholderContent(c.reason, kMissing);
    EXPECT_EQ(content.title, QString::fromUtf8(c.title));
    EXPECT_EQ(content.body, QString::fromUtf8(c.body));
    EXPECT_EQ(content.callToAction, c.action ? std::optional(QString::fromUtf8(c.action)) : std::nullopt) << c.title;
  }
}

TEST_F(PlaceholderTest, TheServersNoticeReplacesTheWording) {
  const auto reason = AccountBlockReason::planExpired;
  const PlaceholderContent base = placeholderContent(reason, kMissing);
  const StatusAction web = WebAction{QStringLiteral("去官网续费"), QStringLiteral("/pay")};

  PlaceholderContent withAction =
      applyServerNoticeToPlaceholder(base, viewWith(PurchaseMode::inApp, notice({web})), reason, sentence);
  EXPECT_EQ(withAction.title, QStringLiteral("账户受限"));
  EXPECT_EQ(withAction.body, QStringLiteral("请续费后使用。刚付过款？先点「我已支付」确认，避免重复购买。"));
  EXPECT_EQ(withAction.callToAction, QStringLiteral("去官网续费"));
  EXPECT_EQ(withAction.serverAction, web);

  PlaceholderContent disabled = applyServerNoticeToPlaceholder(
      placeholderContent(AccountBlockReason::disabled, kMissing), viewWith(PurchaseMode::none, notice({})),
      AccountBlockReason::disabled, sentence);
  EXPECT_EQ(disabled.body, QStringLiteral("请续费后使用。如已在官网完成升级或解封，请点「刷新状态」确认。"));
  EXPECT_EQ(disabled.callToAction, std::nullopt) << "a notice without actions leaves no call to action";

  PlaceholderContent noPurchase =
      applyServerNoticeToPlaceholder(base, viewWith(PurchaseMode::none, notice({web})), reason, sentence);
  EXPECT_EQ(noPurchase.body, QStringLiteral("请续费后使用。"));

  // Without a notice: only the purchase rule none takes the button away, and not from a disabled account.
  EXPECT_EQ(applyServerNoticeToPlaceholder(base, viewWith(PurchaseMode::none), reason, sentence).callToAction,
            std::nullopt);
  EXPECT_EQ(applyServerNoticeToPlaceholder(base, viewWith(PurchaseMode::web), reason, sentence), base);
  const PlaceholderContent disabledBase = placeholderContent(AccountBlockReason::disabled, kMissing);
  EXPECT_EQ(applyServerNoticeToPlaceholder(disabledBase, viewWith(PurchaseMode::none), AccountBlockReason::disabled,
                                           sentence),
            disabledBase);
  // Without a reason the notice does not apply.
  const PlaceholderContent missing = placeholderContent(std::nullopt, kMissing);
  EXPECT_EQ(applyServerNoticeToPlaceholder(missing, viewWith(PurchaseMode::inApp, notice({web})), std::nullopt,
                                           sentence),
            missing);
}

TEST_F(PlaceholderTest, CallToActionByReason) {
  int siteOpens = 0;
  home.ports.openUserSite = [&] { ++siteOpens; };
  sources.setUser(blockedUser());
  sources.setRestriction(AccountBlockReason::disabled);
  BlockedAccountPlaceholder placeholder(home);
  ASSERT_NE(placeholder.callToActionButton(), nullptr);
  EXPECT_EQ(placeholder.callToActionButton()->text(), QStringLiteral("前往官网"));
  placeholder.pressCallToAction();
  EXPECT_EQ(siteOpens, 1);
  EXPECT_EQ(shopOpens, 0);

  sources.setRestriction(AccountBlockReason::planExpired);
  settle();
  placeholder.evaluateNow();
  placeholder.pressCallToAction();
  EXPECT_EQ(shopOpens, 1) << "the in-app purchase rule opens the shop";
}

TEST_F(PlaceholderTest, ABlockedAccountThatBecomesUsableReadsUpdated) {
  QWidget window;
  sources.setUser(blockedUser());
  sources.setRestriction(AccountBlockReason::planExpired);
  std::vector<bool> feedback;
  home.ports.accountStatusPanel = [&](std::optional<AccountBlockReason>, AccountBlockDialogEntry, bool shows) {
    feedback.push_back(shows);
    return new QWidget;
  };
  auto* placeholder = new BlockedAccountPlaceholder(home, &window);
  window.show();
  settle();
  EXPECT_TRUE(placeholder->wasBlocked());
  EXPECT_EQ(placeholder->titleText(), QStringLiteral("套餐已到期"));

  // Paid: the block goes, the configuration has not come yet.
  sources.setUser(usableUser());
  sources.setRestriction(std::nullopt);
  settle();
  EXPECT_TRUE(placeholder->updated());
  EXPECT_EQ(placeholder->titleText(), QStringLiteral("账户已更新"));
  EXPECT_EQ(placeholder->content().body, kMissing);
  ASSERT_FALSE(feedback.empty());
  EXPECT_FALSE(feedback.back()) << "the panel hides its feedback once updated";

  // Another account: its own state, never blocked, so not updated.
  sources.setUser(usableUser(43));
  settle();
  EXPECT_FALSE(placeholder->wasBlocked());
  EXPECT_FALSE(placeholder->updated());
  EXPECT_EQ(placeholder->titleText(), QStringLiteral("尚未获取到线路配置"));

  // A payment confirmation that ended updated counts for a never-blocked account.
  sources.setPaymentConfirmUpdated(true);
  settle();
  EXPECT_TRUE(placeholder->updated());
}

TEST_F(PlaceholderTest, ReplacesTheStartControlsWhileNoProfileIsCurrent) {
  DashboardPage page(home);
  page.resize(700, 900);
  page.show();
  settle();
  EXPECT_FALSE(page.placeholder()->isVisible());
  EXPECT_TRUE(page.startButton()->isVisible());
  state.currentProfileIdProvider.set(std::nullopt);
  settle();
  EXPECT_TRUE(page.placeholder()->isVisible());
  EXPECT_FALSE(page.startButton()->isVisible());
  EXPECT_FALSE(page.modeCard()->isVisible());
  EXPECT_FALSE(page.tunTile()->isVisible());
}

}  // namespace
}  // namespace quorvex::test
