// The shop page over a shop data holder whose state the test sets: the
// body it shows, its tabs and cards, the banners after a new catalogue, the
// entry intents and the upgrade-only view as the status card changes.
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>

#include "screens/shop/plan_card.h"
#include "screens/shop/shop_page.h"
#include "screens/shop/shop_header.h"
#include "shop/shop_intent_bus.h"
#include "shop_fixture.h"
#include "support/log_capture.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/views/cards.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Fixture that stands in for everything the page asks of the rest of the client. Each port is a
// lambda that reads a member at the moment it is called, so a test sets `rule`, `card`, `userId`
// or `generation` first and then fires the stored callback that makes the page look again.
class ShopPageTest : public ShopScreenTest {
 protected:
  // The base class goes first, because the context and the clock used below come from it.
  void SetUp() override {
    ShopScreenTest::SetUp();
    data = &context.service<ShopData>();
    intents = std::make_unique<ShopIntentBus>(nullptr, clock);
    card.usable = true;
    // The card offers exactly the list [2]. Tests that post the targets {2} rely on this match to
    // enter the upgrade-only view.
    card.upgradeTargets = {{2}};
  }
  // The page goes before the bus because it holds a raw pointer to it. It also has to go before
  // the base class takes the window down: the window is its QWidget parent, and a parent destroyed
  // first would delete the page that the unique_ptr still owns.
  void TearDown() override {
    page.reset();
    intents.reset();
    ShopScreenTest::TearDown();
  }
  // Builds the page over the current fixture state, so `rule`, `card` and the data are normally
  // set before the call. On a second call the new page is built in full before the assignment
  // destroys the previous one.
  ShopPage& open(bool show = true) {
    ShopPageServices services;
    services.data = data;
    services.intents = intents.get();
    services.clock = clock;
    ShopPagePorts ports;
    ports.purchaseRule = [this] { return rule; };
    ports.statusCard = [this] { return card; };
    // Keeps one callback, the latest. The handle returned is a dummy: releasing it does not clear
    // `cardChanged`, so a test fires the callback while the page that registered it is alive.
    ports.watchStatusCard = [this](std::function<void()> f) -> std::shared_ptr<void> {
      cardChanged = std::move(f);
      return std::make_shared<int>(0);
    };
    ports.userId = [this] { return userId; };
    // Works like the card watch. A test changes `userId` or the card's plan key and then calls
    // `accountChanged` itself.
    ports.watchAccount = [this](std::function<void()> f) -> std::shared_ptr<void> {
      accountChanged = std::move(f);
      return std::make_shared<int>(0);
    };
    ports.authGeneration = [this] { return generation; };
    // Counts the refresh requests and keeps the last host alive past the page, the way a flow
    // still running would.
    ports.visibleRefresh = [this](std::shared_ptr<ShopFlowHost> host) {
      ++visibleRefreshes;
      lastHost = std::move(host);
    };
    ports.openExternal = [this](QString url) { opened << url; };
    // The one host the banner links are measured against.
    ports.webHost = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("www.quorvex.example"); };
    ShopPageViews views;
    // Records the shop id in place of opening a seat page, so a test can tell which way an
    // enterprise tap went.
    views.openEnterprisePlan = [this](QWidget*, std::shared_ptr<ShopFlowHost>, qint64 shopId) {
      seatPagesOpened << shopId;
    };
    page = std::make_unique<ShopPage>(services, std::move(ports), std::move(views), window.get());
    page->resize(900, 700);
    // A test that needs an intent to arrive at a hidden page passes false.
    if (show) page->show();
    settle();
    return *page;
  }
  // The new card is stored before the callback runs, because the page fetches it back through the
  // `statusCard` port. The argument is a copy, so `changeCard(card)` is fine: it changes nothing
  // in the card and just makes the page look again.
  void changeCard(ShopCardView next) {
    card = std::move(next);
    if (cardChanged) cardChanged();
    settle();
  }
  // Has a side effect: the page stays on the tab asked for. The keys are in tab order, 0 for
  // personal, 1 for enterprise_traffic and 2 for enterprise_custom. A tab without a page gives an
  // empty list.
  QStringList planIdsOnTab(int tab) {
    page->switchShopTab(kShopTabKeys[tab]);
    QStringList ids;
    QWidget* stackPage = page->findChild<QWidget*>(QStringLiteral("shopTab-") + kShopTabKeys[tab]);
    if (!stackPage) return ids;
    for (PlanCard* c : stackPage->findChildren<PlanCard*>()) ids << QString::number(c->plan().id);
    return ids;
  }
  // The result follows the fixed order of this key list, not the order on screen, so expected
  // lists are written as expire, traffic, upgrade. A banner counts as soon as it exists in the
  // widget tree, even if hidden.
  QStringList bannerKeys() {
    QStringList keys;
    for (const char* key : {"expire", "traffic", "upgrade"})
      if (page->findChild<QWidget*>(QStringLiteral("banner-") + QLatin1String(key))) keys << QLatin1String(key);
    return keys;
  }
  // The defaults match the fixture's own user 42 and generation 1, so an intent posted without an
  // account is one the page may accept.
  void post(std::optional<QList<qint64>> upgradeOnly, std::optional<QString> category, qint64 account = 42) {
    intents->postShopIntent(account, 1, std::move(upgradeOnly), std::move(category));
  }

  // Borrowed from the context and never deleted here.
  ShopData* data = nullptr;
  std::unique_ptr<ShopIntentBus> intents;
  // Owned here although the window is its Qt parent; see TearDown for the order this needs.
  std::unique_ptr<ShopPage> page;
  ShopPurchaseRule rule;
  ShopCardView card;
  std::function<void()> cardChanged;
  std::function<void()> accountChanged;
  // An empty value means nobody is signed in.
  std::optional<qint64> userId = 42;
  quint64 generation = 1;
  int visibleRefreshes = 0;
  std::shared_ptr<ShopFlowHost> lastHost;
  QStringList opened;
  QList<qint64> seatPagesOpened;
};

// The checks follow `set` with no settle in between, so the page has to change its body within the
// call itself.
TEST_F(ShopPageTest, TheBodyFollowsTheShopData) {
  open();
  ShopDataState s;
  s.loading = true;
  data->state.set(s);
  EXPECT_EQ(page->body(), ShopBody::loading);
  s.loading = false;
  s.errorMessage = QStringLiteral("网络异常，请稍后重试");
  data->state.set(s);
  EXPECT_EQ(page->body(), ShopBody::error);
  EXPECT_EQ(labelTexts(page.get(), QStringLiteral("shopErrorText")), QStringList{QStringLiteral("网络异常，请稍后重试")});
  data->state.set(samples::loaded());
  EXPECT_EQ(page->body(), ShopBody::tabs);
  // A failed refresh after a good load keeps the catalogue, without the error.
  ShopDataState failed = samples::loaded();
  // Errors show differently with and without a catalogue: the same kind of message that gave the
  // error body above now leaves the tabs in place.
  failed.errorMessage = QStringLiteral("网络异常");
  data->state.set(failed);
  EXPECT_EQ(page->body(), ShopBody::tabs);
}

TEST_F(ShopPageTest, TheErrorViewOffersTheSiteOnlyWithTheInAppRule) {
  ShopDataState s;
  s.errorMessage = QStringLiteral("x");
  data->state.set(s);
  // The second value tells whether the site button is expected. The retry button has to be there
  // under both rules.
  for (const auto& [kind, site] : {std::pair{PaymentConfirmSurface::inApp, true}, std::pair{PaymentConfirmSurface::none, false}}) {
    rule.kind = kind;
    // The state was set before the page exists, so the page has to build its first body from what
    // the holder already has, not from a later change.
    open();
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("shopOpenSite")) != nullptr, site);
    EXPECT_NE(page->findChild<QPushButton*>(QStringLiteral("shopRetry")), nullptr);
  }
}

TEST_F(ShopPageTest, PlansSitOnTheTabOfTheirOwnCategoryAndTheRuleDecidesTheButtons) {
  data->state.set(samples::loaded());
  open();
  auto* bar = page->findChild<QTabBar*>(QStringLiteral("shopTabBar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ((QStringList{bar->tabText(0), bar->tabText(1), bar->tabText(2)}),
            (QStringList{QStringLiteral("个人套餐"), QStringLiteral("企业流量"), QStringLiteral("企业套餐")}));
  // Of the sample plans, 4 is the enterprise traffic one and 1, 2, 3 and 5 are personal, which
  // leaves the custom tab empty for the check further down.
  EXPECT_EQ(planIdsOnTab(0), (QStringList{"1", "2", "3", "5"}));
  EXPECT_EQ(planIdsOnTab(1), QStringList{"4"});
  EXPECT_NE(page->findChild<QLabel*>(QStringLiteral("renewalNote")), nullptr);
  // The empty custom tab says so, then points to the others.
  page->switchShopTab(QStringLiteral("enterprise_custom"));
  QWidget* custom = page->findChild<QWidget*>(QStringLiteral("shopTab-enterprise_custom"));
  EXPECT_NE(custom->findChild<QWidget*>(QStringLiteral("noPlans")), nullptr);
  EXPECT_NE(custom->findChild<QWidget*>(QStringLiteral("more-plans-enterprise_custom")), nullptr);
  // Plan 2 has an upgrade option: its card offers both.
  page->switchShopTab(QStringLiteral("personal"));
  PlanCard* yearly = page->findChild<PlanCard*>(QStringLiteral("planCard-2"));
  ASSERT_NE(yearly, nullptr);
  EXPECT_NE(yearly->buyButton(), nullptr);
  ASSERT_NE(yearly->upgradeButton(), nullptr);
  EXPECT_EQ(yearly->upgradeButton()->text(), QStringLiteral("升级 ¥174.40 · 365天"));

  // Changing the rule tells the page nothing. Sending the unchanged card makes it read the rule
  // again.
  rule.kind = PaymentConfirmSurface::none;
  changeCard(card);
  // Looked up again, because the new rule may have replaced the card and left the old pointer
  // dangling.
  yearly = page->findChild<PlanCard*>(QStringLiteral("planCard-2"));
  EXPECT_EQ(yearly->buyButton(), nullptr);
  EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("renewalNote")), nullptr);
  EXPECT_EQ(labelTexts(page.get(), QStringLiteral("purchaseRuleText")),
            QStringList{QStringLiteral("当前账户不能在客户端购买或升级，原因见首页账户卡。")});
  // With no way to pay, the banner that invites an upgrade goes as well.
  EXPECT_FALSE(bannerKeys().contains(QStringLiteral("upgrade")));
}

// A catalogue fetched again keeps the cards of the plans it left as they
// were; a changed plan gets a new card, a withdrawn one loses its card.
TEST_F(ShopPageTest, ARefreshedCatalogueKeepsTheCardsOfUnchangedPlans) {
  data->state.set(samples::loaded());
  open();
  // Filters by visibility, since the widget tree can still hold cards of a tab that was replaced.
  // A card on a tab that is not in front counts as missing, so the personal tab has to be current.
  auto cardOf = [&](qint64 id) -> PlanCard* {
    for (PlanCard* c : page->findChildren<PlanCard*>())
      if (c->plan().id == id && c->isVisibleTo(page.get())) return c;
    return nullptr;
  };
  // Besides checking the start, this call brings the personal tab to the front, which `cardOf`
  // needs.
  ASSERT_EQ(planIdsOnTab(0), (QStringList{"1", "2", "3", "5"}));
  // QPointer turns null when its card is destroyed. That proves the withdrawn card is really
  // deleted, and it keeps a new card at a reused address from passing for the old one.
  QPointer<PlanCard> one = cardOf(1), two = cardOf(2), three = cardOf(3), five = cardOf(5);
  ASSERT_TRUE(one && two && three && five);

  ShopDataState next = samples::loaded();
  qint64 newPrice = 0;
  // Plan 3 becomes 100 fen dearer, plan 5 is withdrawn, and plans 1 and 2 stay equal to what they
  // were.
  for (PlanCategory& category : next.catalog->categories) {
    for (CatalogPlan& plan : category.plans)
      if (plan.id == 3) newPrice = plan.priceFen += 100;
    category.plans.removeIf([](const CatalogPlan& plan) { return plan.id == 5; });
  }
  data->state.set(next);
  settle();
  EXPECT_EQ(planIdsOnTab(0), (QStringList{"1", "2", "3"}));
  EXPECT_EQ(cardOf(1), one.data());
  EXPECT_EQ(cardOf(2), two.data()) << "its upgrade offer is unchanged too";
  ASSERT_NE(cardOf(3), nullptr);
  EXPECT_NE(cardOf(3), three.data());
  EXPECT_EQ(cardOf(3)->plan().priceFen, newPrice);
  EXPECT_TRUE(five.isNull()) << "a withdrawn plan's card goes";
  EXPECT_NE(cardOf(1)->buyButton(), nullptr);
}

// A long tab shows its first cards in the frame that builds it and the
// others over the next turns of the loop, in the catalogue's order and
// before the more-plans section; a catalogue that arrives meanwhile builds
// its own cards and none of the old ones follow.
TEST_F(ShopPageTest, ALongTabsLaterCardsFollowInOrderAndANewCatalogueDropsThem) {
  data->state.set(samples::loaded());
  open();
  // Puts eleven personal plans, 101 to 111, in place of the sample ones. The price is 1000 + id ×
  // step, so plan 101 costs 1101 with step 1, 1202 with step 2 and 1303 with step 3. The ids are
  // the same in each catalogue, and the price tells which one a card came from.
  auto manyPlans = [](qint64 priceStep) {
    ShopDataState s = samples::loaded();
    for (PlanCategory& category : s.catalog->categories) {
      category.plans.removeIf([](const CatalogPlan& p) { return p.category == QStringLiteral("personal"); });
      if (category.key == QStringLiteral("personal"))
        for (qint64 id = 101; id <= 111; ++id)
          category.plans.append(samples::plan(id, QStringLiteral("套餐 %1").arg(id), 1000 + id * priceStep));
    }
    return s;
  };
  // Tab pages that were there before the latest catalogue. They are compared by address and never
  // used through these pointers, as they may be deleted by then.
  QSet<QWidget*> replaced;
  // The old pages have to be noted before `set`, because the new page is already being built when
  // `set` returns.
  auto replace = [&](ShopDataState next) {
    for (QWidget* w : page->findChildren<QWidget*>(QStringLiteral("shopTab-personal"))) replaced.insert(w);
    data->state.set(std::move(next));
  };
  // What the personal tab holds, top to bottom: card ids and the section.
  auto column = [&] {
    QStringList out;
    // The page being built is not shown yet; the one it replaced is.
    QWidget* tab = nullptr;
    for (QWidget* w : page->findChildren<QWidget*>(QStringLiteral("shopTab-personal")))
      if (!replaced.contains(w)) tab = w;
    if (!tab) return out;
    // Walks the layout, not the child list, because the layout gives the order on screen. Items
    // without a widget, such as spacers, are passed over.
    for (int i = 0; i < tab->layout()->count(); ++i) {
      QWidget* w = tab->layout()->itemAt(i)->widget();
      if (auto* card = qobject_cast<PlanCard*>(w))
        out << QStringLiteral("%1@%2").arg(card->plan().id).arg(card->plan().priceFen);
      else if (w && w->objectName().startsWith(QStringLiteral("more-plans")))
        out << QStringLiteral("more");
    }
    return out;
  };
  // For step 1 and two cards this gives 101@1101, 102@1102, more. The section comes last even
  // while cards are still to be added.
  auto expected = [](qint64 priceStep, int cards) {
    QStringList out;
    for (qint64 id = 101; id < 101 + cards; ++id) out << QStringLiteral("%1@%2").arg(id).arg(1000 + id * priceStep);
    return out << QStringLiteral("more");
  };
  replace(manyPlans(1));
  // Read before any settle, so it holds just what was built inside `set`.
  const QStringList first = column();
  // One entry is the more-plans section. An empty column would give -1 here, which the next check
  // refuses.
  const int firstCards = int(first.size()) - 1;
  EXPECT_GE(firstCards, 1);
  EXPECT_LT(firstCards, 11) << "the others wait for the next turns";
  EXPECT_EQ(first, expected(1, firstCards)) << "the first frame's cards";
  // Several turns, because the remaining cards need not come in a single one.
  settle();
  settle();
  settle();
  EXPECT_EQ(column(), expected(1, 11));
  int cards = 0;
  // Counts the whole widget tree without looking at visibility, so a card left over from the
  // sample catalogue or built twice would raise the number above 11.
  for (PlanCard* c : page->findChildren<PlanCard*>()) cards += c->plan().category == QStringLiteral("personal") ? 1 : 0;
  EXPECT_EQ(cards, 11) << "no card twice";

  // Two catalogues with no turn of the loop between them: the first still has cards waiting when
  // the second arrives. A late card of step 2 would show up in the column as 101@1202 or similar.
  replace(manyPlans(2));
  replace(manyPlans(3));
  for (int i = 0; i < 4; ++i) settle();
  EXPECT_EQ(column(), expected(3, 11));
  int shown = 0;
  // Counts visible cards this time, so a replaced page that has not been deleted yet does not
  // matter.
  for (PlanCard* c : page->findChildren<PlanCard*>())
    shown += c->isVisibleTo(page.get()) && c->plan().category == QStringLiteral("personal") ? 1 : 0;
  EXPECT_EQ(shown, 11);
}

TEST_F(ShopPageTest, TheFirstCatalogueOpensTheTabOfThePlanCodeAndMorePlansSwitchTabs) {
  ShopDataState s = samples::loaded();
  // The plan code of the account picks the opening tab: EF leads to tab 1, enterprise traffic.
  s.catalog->userSummary.planType = QStringLiteral("EF");
  data->state.set(s);
  open();
  EXPECT_EQ(page->currentTab(), 1);
  auto* entry = page->findChild<SharedCard*>(QStringLiteral("morePlans-personal"));
  ASSERT_NE(entry, nullptr);
  page->switchShopTab(QStringLiteral("personal"));
  EXPECT_EQ(page->currentTab(), 0);
  // A key that is no tab leaves the current tab alone instead of falling back to some default.
  page->switchShopTab(QStringLiteral("nonsense"));
  EXPECT_EQ(page->currentTab(), 0);
}

TEST_F(ShopPageTest, ClosedBannersComeBackWithANewCatalogueOnly) {
  data->state.set(samples::loaded());
  open();
  EXPECT_EQ(bannerKeys(), (QStringList{"expire", "traffic", "upgrade"}));
  QWidget* traffic = page->findChild<QWidget*>(QStringLiteral("banner-traffic"));
  // Closes the banner through its own button, so the wiring from the click to the page is tested
  // too.
  QTest::mouseClick(traffic->findChild<QToolButton*>(QStringLiteral("bannerClose")), Qt::LeftButton);
  settle();
  EXPECT_EQ(bannerKeys(), (QStringList{"expire", "upgrade"}));
  data->state.set(samples::loaded());  // the same catalogue again
  EXPECT_EQ(bannerKeys(), (QStringList{"expire", "upgrade"}));
  ShopDataState next = samples::loaded();
  // The balance has nothing to do with the traffic banner. Any difference in the catalogue's
  // account summary, here 100 fen, is enough for this test to expect the closed banner back.
  next.catalog->userSummary.balanceFen += 100;
  data->state.set(next);
  EXPECT_EQ(bannerKeys(), (QStringList{"expire", "traffic", "upgrade"}));
}

// The service's banner text is shown as written: links, bold and an
// enormous picture in its message draw nothing but their own characters.
TEST_F(ShopPageTest, ABannerMessageThatLooksLikeHtmlIsShownLiterally) {
  const QString tagLike = QStringLiteral(
      "<a href=\"https://evil.example\"><b>Renew now</b></a><img src=\"/tmp/x.svg\" width=20000 height=20000>");
  ShopBanner banner;
  banner.key = QStringLiteral("expire");
  banner.title = QStringLiteral("Plan ends soon");
  banner.message = tagLike;
  // Builds the banner without a page and with empty actions. It has no parent, so the unique_ptr
  // is its owner.
  std::unique_ptr<QWidget> box(statusBanner(banner, [] {}, [] {}));
  QLabel* message = box->findChild<QLabel*>(QStringLiteral("bannerMessage"));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text(), tagLike);
  // The format is checked as well as the text, because a QLabel left on automatic detection would
  // read this string as rich text while `text()` still returned it unchanged.
  EXPECT_EQ(message->textFormat(), Qt::PlainText);
  box->resize(600, 200);
  box->show();
  settle();
  // The picture asks for a height of 20000, so a hint below 1000 shows that it took no part in the
  // layout.
  EXPECT_LT(box->sizeHint().height(), 1000);
}

TEST_F(ShopPageTest, TheComparisonLinkOpensOnlyPagesOfTheServicesWebHost) {
  data->state.set(samples::loaded());
  open();
  // The two accepted rows show that a fragment and the case of the host do not matter. The refused
  // ones each bring something else: plain http, a foreign host or bare address, user info, a port,
  // another path, a query or a script.
  const struct {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://www.quorvex.example/user/shop#traffic-plans", true},
      {"https://WWW.quorvex.example/user/shop", true},
      {"http://evil.example/phish", false},
      {"http://www.quorvex.example/user/shop", false},
      {"https://evil.example/user/shop", false},
      {"https://user:pw@www.quorvex.example/user/shop", false},
      {"https://www.quorvex.example:8443/user/shop", false},
      {"https://203.0.113.7/user/shop", false},
      {"https://www.quorvex.example/phish", false},
      {"https://www.quorvex.example/user/shop?next=https://evil.example", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    opened.clear();
    page->openBannerLink(QString::fromLatin1(c.url));
    // The host comes from a coroutine, so the decision may fall after the call returns. Counting
    // earlier could pass a refused row for the wrong reason.
    settle();
    EXPECT_EQ(opened.size(), c.opens ? 1 : 0);
  }
}

TEST_F(ShopPageTest, AnIntentIsHonouredFor60SecondsForItsAccountAndGeneration) {
  data->state.set(samples::loaded());
  open();
  // The limit is inclusive: 60,000 ms is still honoured and 60,001 ms is not. The last row has age
  // 0, so the account, 7 instead of 42, is the sole reason to refuse it.
  struct Case {
    const char* name;
    std::chrono::milliseconds age;
    qint64 account;
    bool applied;
    const char* log;
  } cases[] = {
      {"at 60,000 ms", 60000ms, 42, true, "applied: category=enterprise_traffic"},
      {"at 60,001 ms", 60001ms, 42, false, "expired (60001 ms)"},
      {"another account", 0ms, 7, false, "account/generation mismatch"},
  };
  for (const Case& c : cases) {
    // Every round starts on tab 0, so tab 1 at the end can come from the intent alone.
    page->switchShopTab(QStringLiteral("personal"));
    page->hide();  // another page of the shell is shown: the intent waits
    LogCapture logs;
    post(std::nullopt, QStringLiteral("enterprise_traffic"), c.account);
    // The age comes from the test clock, not from real waiting.
    clock->advance(c.age);
    page->show();
    page->consumeOnEntry();  // the shell turned to the shop
    settle();
    EXPECT_EQ(page->currentTab(), c.applied ? 1 : 0) << c.name;
    EXPECT_TRUE(logs.contains(QString::fromLatin1(c.log))) << c.name;
    // A refused intent is used up like an applied one, so it cannot fire on a later visit.
    EXPECT_FALSE(intents->pending()) << c.name;
  }
}

TEST_F(ShopPageTest, AnIntentWaitsWhileTheShopIsHiddenAndAnUnknownCategoryOpensTheFirstTab) {
  data->state.set(samples::loaded());
  open(false);
  // Moves away from the first tab, so that ending on tab 0 is a visible effect of the intent.
  page->switchShopTab(QStringLiteral("enterprise_custom"));
  post(QList<qint64>{2}, QStringLiteral("enterprise"));
  settle();
  // Turning the loop must not use up the intent while the page is hidden.
  EXPECT_TRUE(intents->pending());
  LogCapture logs;
  page->show();
  settle();
  EXPECT_FALSE(intents->pending());
  EXPECT_TRUE(logs.contains(QStringLiteral("category \"enterprise\" is not a client tab → open the first tab")));
  EXPECT_EQ(page->currentTab(), 0);
  // The unknown category costs the intent just its tab; the upgrade targets in it are still
  // applied.
  EXPECT_EQ(page->body(), ShopBody::upgradeOnly);
  EXPECT_GE(visibleRefreshes, 1);
}

TEST_F(ShopPageTest, TheUpgradeOnlyViewIsSuspendedResumedAndLeftWithTheStatusCard) {
  data->state.set(samples::loaded());
  open();
  post(QList<qint64>{2}, std::nullopt);
  settle();
  ASSERT_EQ(page->body(), ShopBody::upgradeOnly);
  PlanCard* target = page->findChild<PlanCard*>(QStringLiteral("planCard-2"));
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->buyButton(), nullptr);
  ASSERT_NE(target->upgradeButton(), nullptr);

  LogCapture logs;
  // Keeps the same targets and drops the usable flag alone, so the suspension cannot be blamed on
  // the offer.
  ShopCardView unusable = card;
  unusable.usable = false;
  changeCard(unusable);
  // Suspended is not left: the page shows the normal tabs but remembers the request, which is what
  // lets the next card resume it.
  EXPECT_TRUE(page->upgradeOnlySuspended());
  EXPECT_EQ(page->body(), ShopBody::tabs);
  EXPECT_TRUE(logs.contains(QStringLiteral("suspended: card unusable → normal shop for now")));
  ShopCardView back = unusable;
  back.usable = true;
  changeCard(back);
  EXPECT_FALSE(page->upgradeOnlySuspended());
  EXPECT_EQ(page->body(), ShopBody::upgradeOnly);
  EXPECT_TRUE(logs.contains(QStringLiteral("resumed: the card offers the same targets again")));

  // Suspended again, the card comes back with other targets: the view goes.
  changeCard(unusable);
  ShopCardView other = back;
  // The list [2, 3] still contains plan 2, yet it is not the list asked for. The match is on the
  // whole list.
  other.upgradeTargets = {{2, 3}};
  changeCard(other);
  EXPECT_FALSE(page->upgradeOnly());
  EXPECT_EQ(page->body(), ShopBody::tabs);
  // The number is 1 because this is the first intent posted on a bus made new for this test.
  EXPECT_TRUE(logs.contains(QStringLiteral("leave upgrade-only seq=1: card came back without these upgrade targets")));
}

TEST_F(ShopPageTest, AnUpgradeOnlyViewIsLeftWhenThePlanOrTheAccountChanges) {
  struct Case {
    const char* name;
    std::optional<qint64> user;
    QString planKey;
    const char* reason;
  };
  // Each row changes one thing: the first keeps the user and moves the key from P|2 to P|3, the
  // second keeps the key and drops the user.
  const Case cases[] = {
      {"another plan", 42, QStringLiteral("P|3"), "account plan changed"},
      {"signed out", std::nullopt, QStringLiteral("P|2"), "account plan changed (no signed-in user)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before left its own user and key behind, so both are put back before the page
    // opens and takes P|2 as the plan to compare with.
    userId = 42;
    card.accountPlanKey = QStringLiteral("P|2");
    data->state.set(samples::loaded());
    open();
    post(QList<qint64>{2}, std::nullopt);
    settle();
    ASSERT_EQ(page->body(), ShopBody::upgradeOnly);
    LogCapture logs;
    userId = c.user;
    card.accountPlanKey = c.planKey;
    // The page has to have registered its watch; calling an empty std::function would throw.
    ASSERT_TRUE(accountChanged);
    accountChanged();
    settle();
    EXPECT_FALSE(page->upgradeOnly());
    EXPECT_TRUE(logs.contains(QStringLiteral("leave upgrade-only seq=") )) << logs.lines().join('\n').toStdString();
    EXPECT_TRUE(logs.contains(QString::fromLatin1(": ") + QLatin1String(c.reason)));
    page.reset();
  }
}

TEST_F(ShopPageTest, ShowAllPlansLeavesOnceAndTargetsInAnotherOrderDoNotMatch) {
  data->state.set(samples::loaded());
  card.upgradeTargets = {{2, 1}};
  open();
  post(QList<qint64>{1, 2}, std::nullopt);
  settle();
  // The card offers [2,1], not [1,2]: the request is left at once.
  EXPECT_EQ(page->body(), ShopBody::tabs);
  // Set without firing the callback. The next intent has to make the page read the card afresh.
  card.upgradeTargets = {{1, 2}};
  post(QList<qint64>{1, 2}, std::nullopt);
  settle();
  ASSERT_EQ(page->body(), ShopBody::upgradeOnly);
  LogCapture logs;
  auto* all = page->findChild<QPushButton*>(QStringLiteral("showAllPlans"));
  ASSERT_NE(all, nullptr);
  page->leaveUpgradeOnly(QStringLiteral("user tapped show all plans"));
  // The second call finds no request to leave, so it must neither log nor change anything.
  page->leaveUpgradeOnly(QStringLiteral("user tapped show all plans"));
  EXPECT_EQ(logs.count(QStringLiteral("user tapped show all plans")), 1);
  EXPECT_EQ(page->body(), ShopBody::tabs);
}

TEST_F(ShopPageTest, AnUpgradeConfirmIsRefusedOnceTheCardStopsOfferingTheTargets) {
  data->state.set(samples::loaded());
  open();
  // Without a target list there is nothing to compare, so the purchase goes on.
  EXPECT_TRUE(page->confirmUpgradeTargetsStillOffered(std::nullopt));
  EXPECT_TRUE(page->confirmUpgradeTargetsStillOffered(QList<qint64>{2}));
  // No callback is fired, so the check has to read the card when it is asked, not a copy kept by
  // the page.
  card.upgradeTargets = {};
  EXPECT_FALSE(page->confirmUpgradeTargetsStillOffered(QList<qint64>{2}));
  EXPECT_EQ(page->messageBar()->text(), QStringLiteral("账户状态刚刚更新，请重新选择要办理的方案。"));
  // An unusable card leaves the decision to the service.
  card.usable = false;
  EXPECT_TRUE(page->confirmUpgradeTargetsStillOffered(QList<qint64>{2}));
}

TEST_F(ShopPageTest, AnEnterprisePlanTappedBeforeTheSeatTableWaitsForItsRoad) {
  // The two tables differ in the ids alone: `naming4` lists the enterprise plan of the samples,
  // the other one does not.
  SeatPriceTable naming4;
  naming4.enabled = true;
  naming4.replicaShopIds = {4};
  SeatPriceTable namingOthers = naming4;
  namingOthers.replicaShopIds = {9};
  struct Case {
    const char* name;
    std::optional<SeatPriceTable> arrives;
    QList<qint64> seatPages;
  };
  const Case cases[] = {
      {"the table names the plan: the seat page", naming4, {4}},
      {"the table names other plans", namingOthers, {}},
      {"the table failed", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seatPagesOpened.clear();
    ShopDataState s = samples::loaded();
    // The table is still on its way, so the page cannot yet know which road plan 4 takes.
    s.seatPriceTableLoading = true;
    data->state.set(s);
    open();
    page->switchShopTab(QStringLiteral("enterprise_traffic"));
    auto* team = page->findChild<PlanCard*>(QStringLiteral("planCard-4"));
    ASSERT_TRUE(team && team->buyButton());
    team->buyButton()->click();
    settle();
    // The tap has to be held, with a message for the user, until the load ends.
    EXPECT_TRUE(seatPagesOpened.isEmpty());
    EXPECT_EQ(page->messageBar()->text(), QStringLiteral("正在加载企业套餐价格…"));
    // The result and the end of loading arrive in one state. An empty table with the loading flag
    // off means the load failed.
    s.seatPriceTable = c.arrives;
    s.seatPriceTableLoading = false;
    data->state.set(s);
    settle();
    EXPECT_EQ(seatPagesOpened, c.seatPages);
    page.reset();
  }
}

TEST_F(ShopPageTest, AWaitingEnterpriseTapIsDroppedWhenTheAccountChanges) {
  ShopDataState s = samples::loaded();
  s.seatPriceTableLoading = true;
  data->state.set(s);
  open();
  page->buyPlan(*s.catalog->findPlan(4));
  // The tap belonged to account 42. The account turns to 43 before the table arrives, so the
  // waiting plan is to be forgotten.
  userId = 43;
  if (accountChanged) accountChanged();
  s.seatPriceTable = SeatPriceTable{};
  s.seatPriceTable->replicaShopIds = {4};
  s.seatPriceTableLoading = false;
  data->state.set(s);
  settle();
  EXPECT_TRUE(seatPagesOpened.isEmpty());
}

TEST_F(ShopPageTest, TheFlowsHostOutlivesThePageAndSaysItIsGone) {
  data->state.set(samples::loaded());
  open();
  // Held the way a running flow holds it.
  ASSERT_TRUE(lastHost);
  EXPECT_TRUE(lastHost->mounted());
  page.reset();
  EXPECT_FALSE(lastHost->mounted());
  // A late message to a host whose page is gone must do nothing harmful.
  lastHost->message(QStringLiteral("late"), 4);
  // Starts with a value, so the empty answer at the end proves that the dialog call returned and
  // was not left hanging.
  std::optional<QString> answer = QStringLiteral("unset");
  // The lambda has a name because the coroutine reads its captures through the lambda object,
  // which has to live until the coroutine ends.
  auto ask = [&]() -> QCoro::Task<> { answer = co_await lastHost->dialog(ShopDialog{}); };
  SharedTask<>::start(ask());
  settle();
  EXPECT_EQ(answer, std::nullopt);
}

}  // namespace
}  // namespace quorvex::test
