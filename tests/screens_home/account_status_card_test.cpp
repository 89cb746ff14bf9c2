// The account card while the service's status card is shown: the card's
// title, folding body and buttons, the whole-card tap, and the quick
// actions following the purchase rule.
#include <QPushButton>
#include <QVBoxLayout>

#include "home_fixture.h"
#include "screens/home/account_card.h"
#include "screens/home/quick_actions.h"
#include "screens/home/status_card/status_card_controller.h"
#include "status_card_fixture.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

using Json = nlohmann::ordered_json;

class AccountStatusCardTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    sources.setUser(user());
    freshController();
    card = statusCardFor(*sources.user(), 600,
                         {{"key", "plan"},
                          {"title", "套餐有效"},
                          {"lines", {"个人套餐"}},
                          {"actions", {{{"label", "续费"}, {"kind", "shop"}, {"category", "personal"}},
                                       {{"label", "客服"}, {"kind", "cs"}}}}});
  }
  void freshController() {
    session.userAt = &sources.user();
    StatusCardPorts p;
    p.fetch = [this]() -> QCoro::Task<ApiOutcome> {
      ApiOutcome o;
      o.kind = ApiOutcomeKind::ok;
      o.data = card;
      co_return o;
    };
    cards = std::make_unique<StatusCardController>(session, p);
    home.statusCards = cards.get();
  }
  void attach() {
    cards->attach();
    settle();
  }
  Json card;
  SessionValues session;
  std::unique_ptr<StatusCardController> cards;
};

TEST_F(AccountStatusCardTest, TheCardsTitleAndButtonsTakeThePlainCardsPlace) {
  int chats = 0;
  home.ports.openChat = [&] { ++chats; };
  AccountCard account(home);
  attach();
  ASSERT_TRUE(account.showsStatusCard());
  EXPECT_EQ(account.titleText(), QStringLiteral("套餐有效"));
  EXPECT_EQ(account.actionLabels(), (QStringList{"续费", "客服"}));
  // The first action is the filled one the theme draws; the others are plain.
  QStringList kinds;
  for (QPushButton* b : account.findChildren<QPushButton*>())
    if (account.actionLabels().contains(b->text())) kinds << b->property("kind").toString();
  EXPECT_EQ(kinds, (QStringList{"filled", ""}));
  LogCapture logs;
  account.pressAction(QStringLiteral("续费"));
  settle();
  EXPECT_EQ(shopOpens, 1);
  EXPECT_TRUE(logs.contains("[status-card] action \"续费\" (shop) on account_card"));
  account.pressAction(QStringLiteral("客服"));
  settle();
  EXPECT_EQ(chats, 1);
  // A card with its own buttons does not open the shop on a free tap.
  account.tap();
  EXPECT_EQ(shopOpens, 1);
  EXPECT_TRUE(logs.contains("[status-card] whole-card tap ignored: the current card does not open the shop"));
}

TEST_F(AccountStatusCardTest, TheCardKeepsItsHeightWhenTheServicesCardArrivesAndGoes) {
  // In a column of the dashboard's width, as the start button below sees it.
  QWidget column;
  column.setFixedWidth(560);
  auto* layout = new QVBoxLayout(&column);
  auto* account = new AccountCard(home, &column);
  layout->addWidget(account);
  auto* below = new QWidget(&column);
  below->setFixedHeight(40);
  layout->addWidget(below);
  layout->addStretch(1);
  column.resize(560, 600);
  column.show();
  settle();
  const int waiting = below->y();
  attach();
  ASSERT_TRUE(account->showsStatusCard());
  // The room kept takes the card's buttons; only a body that wraps to a
  // second line may still push by that line (without the room: ~75 px).
  const int arrived = below->y();
  EXPECT_GE(arrived, waiting);
  EXPECT_LE(arrived - waiting, 24);
  // A later plain form (the card no longer shown) gives no height back.
  cards->stop();
  settle();
  ASSERT_FALSE(account->showsStatusCard());
  EXPECT_EQ(below->y(), arrived);
}

TEST_F(AccountStatusCardTest, ABodyOverSeventyCharactersFolds) {
  for (int length : {70, 71}) {
    SCOPED_TRACE(length);
    // Counted in characters: ten Chinese ones count ten.
    card["primary"]["lines"] = {std::string(size_t(length - 10), 'a'), "一二三四五六七八九十"};
    freshController();
    AccountCard account(home);
    attach();
    ASSERT_TRUE(account.showsStatusCard());
    if (length == 70) {
      EXPECT_TRUE(account.foldLinkText().isEmpty());
      continue;
    }
    EXPECT_EQ(account.foldLinkText(), QStringLiteral("展开"));
    account.toggleFold();
    settle();
    EXPECT_EQ(account.foldLinkText(), QStringLiteral("收起"));
  }
}

TEST_F(AccountStatusCardTest, PurchaseRuleNoneHidesTheShopButtonAndTheBuyTile) {
  card["purchase"] = {{"mode", "none"}};
  AccountCard account(home);
  QuickActionsItem actions(home);
  EXPECT_EQ(actions.tileLabels().size(), 3);
  attach();
  EXPECT_EQ(account.actionLabels(), QStringList{"客服"});
  EXPECT_EQ(actions.tileLabels(), (QStringList{"使用帮助", "邀请返利"}));
  LogCapture logs;
  runPurchaseEntry(home, QStringLiteral("quick_actions"));
  EXPECT_EQ(shopOpens, 0);
  EXPECT_TRUE(logs.contains("[status-card] purchase entry on quick_actions clicked while the rule is none → ignored"));
}

TEST_F(AccountStatusCardTest, AButtonOfAReplacedCardOnlyRefreshes) {
  attach();
  const StatusAction gone = ShopAction{QStringLiteral("旧按钮"), QStringLiteral("x")};
  LogCapture logs;
  runStatusCardAction(home, gone, QStringLiteral("account_card"));
  settle();
  EXPECT_EQ(shopOpens, 0);
  EXPECT_TRUE(logs.contains("[status-card] action \"旧按钮\" on account_card no longer offered → refresh only"));
  EXPECT_TRUE(logs.contains("[status-card] user action manualRefresh"));
}

TEST_F(AccountStatusCardTest, UpgradeAndShopActionsOpenTheShopWithTheirWish) {
  card["primary"]["actions"] = {{{"label", "升级"}, {"kind", "upgrade"}, {"shop_ids", {2, 3}}},
                                {{"label", "续费"}, {"kind", "shop"}, {"category", "personal"}}};
  QList<std::pair<QList<qint64>, QString>> wishes;
  home.ports.openShopFor = [&](QList<qint64> ids, QString category) { wishes.append({ids, category}); };
  attach();
  runStatusCardAction(home, UpgradeAction{QStringLiteral("升级"), {2, 3}}, QStringLiteral("account_card"));
  runStatusCardAction(home, ShopAction{QStringLiteral("续费"), QStringLiteral("personal")}, QStringLiteral("account_card"));
  EXPECT_EQ(wishes, (QList<std::pair<QList<qint64>, QString>>{{{2, 3}, QString()}, {{}, QStringLiteral("personal")}}));
  EXPECT_EQ(shopOpens, 0);
}

}  // namespace
}  // namespace quorvex::test
