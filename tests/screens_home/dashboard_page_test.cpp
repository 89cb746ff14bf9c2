// The dashboard page: title by plan, the fixed order, the column width,
// the anchors, the account card and the quick actions.
#include <QLabel>
#include <QLayout>
#include <QToolButton>
#include <QScrollArea>

#include "foundation/async/shared_task.h"
#include "home_fixture.h"
#include "screens/home/account_card.h"
#include "screens/home/dashboard_cards.h"
#include "screens/home/dashboard_page.h"
#include "screens/home/mode_cards.h"
#include "screens/home/quick_actions.h"
#include "screens/home/start_button.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "tun_proxy/system_proxy_service.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/views/usage_bars.h"

namespace quorvex::test {
namespace {

// Builds a DashboardPage or one of its parts on the HomeTest context, drives it through sources,
// home.ports or a service, and reads back texts, geometry and counted port calls. Ports and
// contributed cards are put in place before the widget that uses them is built. Many checks follow
// a change directly, so they also require the widget to update within the setter call. Where
// layout or a coroutine is involved, settle() first runs the event loop three times.
class DashboardTest : public HomeTest {};

TEST_F(DashboardTest, TitleByPlanCode) {
  EXPECT_EQ(dashboardTitle(std::nullopt), QStringLiteral("Quorvex仪表盘"));
  // The match on the plan code is exact and case-sensitive: "CO" gives the enterprise title, while
  // "co" falls back to the plain one, as "P" does.
  const std::pair<const char*, const char*> cases[] = {
      {"CO", "Quorvex企业仪表盘"}, {"EF", "Quorvex企业仪表盘"}, {"ES", "Quorvex企业仪表盘"},
      {"co", "Quorvex仪表盘"},     {"P", "Quorvex仪表盘"},       {"", "Quorvex仪表盘"},
  };
  for (const auto& [code, title] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(dashboardTitle(user(QString::fromLatin1(code))), QString::fromUtf8(title));
  }
  DashboardPage page(home);
  // The title label is found by its text prefix, and the last match wins. Another label in the
  // scaffold starting with "Quorvex" could therefore be taken for the title.
  QLabel* titleLabel = nullptr;
  auto titleShown = [&] {
    for (QLabel* l : page.scaffold()->findChildren<QLabel*>()) {
      if (l->text().startsWith(QStringLiteral("Quorvex"))) titleLabel = l;
    }
    return titleLabel ? titleLabel->text() : QString();
  };
  EXPECT_EQ(titleShown(), QStringLiteral("Quorvex仪表盘"));
  // The page is already built here and no settle() follows, so the title has to change inside
  // setUser().
  sources.setUser(user(QStringLiteral("CP")));
  EXPECT_EQ(titleShown(), QStringLiteral("Quorvex企业仪表盘"));
}

// An English user sees the dashboard's own texts in English.
TEST_F(DashboardTest, TextsFollowTheLanguage) {
  // SetUp loads the Chinese catalog before each test of this fixture, so the English one chosen
  // here does not reach the next test.
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  sources.setUser(user());
  DashboardPage page(home);
  page.show();
  QStringList shown;
  for (QLabel* l : page.findChildren<QLabel*>()) shown << l->text();
  for (const char* text : {"Quorvex Dashboard", "Proxy mode", "Global mode", "Virtual adapter (TUN)", "Help"}) {
    EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text;
  }
  // A page with both languages on it would pass the loop above; this one fails if a Chinese text
  // is left beside its English form.
  for (const char* chinese : {"Quorvex仪表盘", "代理模式", "全局模式", "使用帮助"}) {
    EXPECT_FALSE(shown.contains(QString::fromUtf8(chinese))) << chinese;
  }
}

// No one turn builds the whole page: the cards below the start button
// come on a later turn, and a page shown before then has them before it
// paints, in their place.
TEST_F(DashboardTest, TheCardsBelowTheStartButtonComeOnALaterTurnOrBeforeTheFirstPaint) {
  sources.setUser(user());
  {
    // This page dies with the block, before the second one is built. No event has been processed
    // yet, so the three checks below see what the constructor alone has made.
    DashboardPage page(home);
    EXPECT_FALSE(page.lowerCardsStand());
    EXPECT_EQ(page.findChild<TunTile*>(), nullptr);
    EXPECT_EQ(page.findChild<NoticeHost*>(), nullptr);
    ASSERT_TRUE(test::eventually([&] { return page.lowerCardsStand(); }));
    EXPECT_NE(page.findChild<TunTile*>(), nullptr);
    EXPECT_NE(page.findChild<QuickActionsItem*>(), nullptr);
  }
  DashboardPage page(home);
  page.resize(900, 900);
  // No event loop turn runs between show() and the next check, so the lower cards must be built
  // inside show() and not by the deferred turn.
  page.show();
  EXPECT_TRUE(page.lowerCardsStand());
  // Shown with the page, not a pass later.
  EXPECT_TRUE(page.findChild<QuickActionsItem*>()->isVisible());
  // Positions are compared only after the layout has run. The tops are relative to each widget's
  // parent, so the comparisons rely on the cards sharing one.
  settle();
  const int start = page.startButton()->geometry().top();
  EXPECT_LT(start, page.findChild<ProxyModeCard*>()->geometry().top());
  EXPECT_LT(page.findChild<ProxyModeCard*>()->geometry().top(), page.findChild<TunTile*>()->geometry().top());
}

TEST_F(DashboardTest, FixedOrderAndAnchors) {
  sources.setUser(user());
  DashboardPage page(home);
  page.resize(900, 900);
  page.show();
  settle();
  // Tops are compared pairwise from card to card, so a swap of two neighbours fails at their own
  // line.
  const int account = page.accountCard()->geometry().top();
  const int start = page.startButton()->geometry().top();
  const int mode = page.modeCard()->geometry().top();
  const int tun = page.anchor(QString::fromLatin1(kAnchorTun))->geometry().top();
  const int actions = page.anchor(QString::fromLatin1(kAnchorActions))->geometry().top();
  EXPECT_LT(account, start);
  EXPECT_LT(start, mode);
  EXPECT_LT(mode, tun);
  EXPECT_LT(tun, actions);
  EXPECT_EQ(page.anchor(QString::fromLatin1(kAnchorConnectButton)), page.startButton());
  EXPECT_EQ(page.startButton()->property("onboardingAnchor").toString(), QString::fromLatin1(kAnchorConnectButton));
  // An unknown anchor name gives null and not some default card.
  EXPECT_EQ(page.anchor(QStringLiteral("elsewhere")), nullptr);
}

// The other subsystems' cards stand at their places whatever order they
// were added in; a host nobody fills (or whose card throws) keeps its
// placeholder, and a paused network's card hides while nothing is paused.
TEST_F(DashboardTest, ContributedCardsStandAtTheirPlacesInThePagesOrder) {
  LogCapture log;
  DashboardCards cards;
  // The factory keeps only the pointer to the name, which is fine for string literals because they
  // live as long as the program. The object name is what the checks below find the card by.
  const auto label = [](const char* name) {
    return [name](QWidget* parent) {
      auto* card = new QLabel(QString::fromLatin1(name), parent);
      card->setObjectName(QString::fromLatin1(name));
      return card;
    };
  };
  // Added out of page order on purpose: "paused" goes in first and comes out last in names().
  // "quota" and "quota2" share one place and keep the order in which they were added.
  cards.add(DashboardCardPlace::pausedNetwork, QStringLiteral("paused"), label("paused"));
  cards.add(DashboardCardPlace::noticeList, QStringLiteral("strip"), label("strip"));
  // The exception must stop at this one card: the page is still built, NoticeHost3 keeps its
  // placeholder in the layout, and one log line carries the card's name and the exception text.
  cards.add(DashboardCardPlace::noticeHost3, QStringLiteral("broken"),
            [](QWidget*) -> QWidget* { throw std::runtime_error("no card"); });
  cards.add(DashboardCardPlace::lanQuotaBanner, QStringLiteral("quota"), label("quota"));
  cards.add(DashboardCardPlace::tunAuthorizationPrompt, QStringLiteral("tun"), label("tun"));
  cards.add(DashboardCardPlace::lanQuotaBanner, QStringLiteral("quota2"), label("quota2"));
  EXPECT_EQ(cards.names(), (QStringList{"tun", "broken", "quota", "quota2", "strip", "paused"}));
  // The context holds a plain pointer, so cards must outlive the page; being declared earlier, it
  // is destroyed later.
  home.cards = &cards;
  sources.setUser(user());
  DashboardPage page(home);
  page.show();
  QStringList above;
  QLayout* layout = page.column()->layout();
  // Layout items that are not widgets, such as spacers, give a null widget and are skipped. The
  // walk ends at the account card, so only the hosts above it are collected.
  for (int i = 0; i < layout->count(); ++i) {
    QWidget* w = layout->itemAt(i)->widget();
    if (w == page.accountCard()) break;
    if (w) above << w->objectName();
  }
  EXPECT_EQ(above, (QStringList{"tun", "ProxyConflictBanner", "NoticeHost3", "quota", "quota2", "PendingOrderNotice",
                                "NoticeHost6", "InstallLocationPrompt", "NoticeHost8", "PostUpdateBanner", "strip",
                                "LanStatusChip"}));
  // A card that fills a host keeps its own object name and carries the host's name in this
  // property, so both can be looked up.
  EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("strip"))->property("noticeHost").toString(), "NoticeList");
  EXPECT_EQ(log.count(QStringLiteral("[dashboard] broken threw: no card")), 1);
  // findChild also finds hidden widgets, so the card can be checked for its place and for being
  // hidden.
  auto* paused = page.findChild<QLabel*>(QStringLiteral("paused"));
  ASSERT_NE(paused, nullptr);
  EXPECT_GT(layout->indexOf(paused), layout->indexOf(page.startButton()));
  EXPECT_TRUE(paused->isHidden()) << "nothing is paused";
}

TEST_F(DashboardTest, ColumnIsAtMost640AndCentred) {
  DashboardPage page(home);
  page.show();
  struct Case {
    int width;
    int column;
  };
  // A column of -1 stands for "narrower than the limit": the width is then the viewport's less 28,
  // for example 472 in a viewport of 500. The viewport is measured after the resize, so a scroll
  // bar that takes room does not upset the sum.
  for (const Case c : {Case{1000, 640}, Case{500, -1}}) {
    SCOPED_TRACE(c.width);
    page.resize(c.width, 700);
    settle();
    const int viewport = page.scrollArea()->viewport()->width();
    const int expected = c.column > 0 ? c.column : viewport - 28;
    EXPECT_EQ(page.column()->width(), expected);
    // One pixel of slack covers integer rounding: a 640 column in a 1000 viewport spans 180 to
    // 819, whose centre is 499, while 1000 / 2 is 500.
    EXPECT_NEAR(page.column()->geometry().center().x(), viewport / 2, 1);
    // Short content: the canvas fills the page and the column stays at the top.
    EXPECT_GE(page.scrollArea()->widget()->height(), page.scrollArea()->viewport()->height());
    EXPECT_EQ(page.column()->geometry().top(), 6);
  }
}

TEST_F(DashboardTest, AccountCardTakesNoRoomWithoutAUser) {
  AccountCard card(home);
  EXPECT_TRUE(card.isEmpty());
  EXPECT_EQ(card.sizeHint(), QSize(0, 0));
  // With no user the tap has to be swallowed; the same tap opens the shop once a user is set.
  card.tap();
  EXPECT_EQ(shopOpens, 0);
  sources.setUser(user());
  EXPECT_FALSE(card.isEmpty());
  EXPECT_EQ(card.planText(), QStringLiteral("个人套餐"));
  ASSERT_NE(card.usageBar(), nullptr);
  card.tap();
  EXPECT_EQ(shopOpens, 1);
  // A large personal plan shows no traffic.
  UserInfo large = user();
  // The fixture's user is class 1 with 100 GiB and has a usage bar. Class 3 with 300 GiB loses it
  // on the same card, so usageBar() must be asked again after each user change. The LL suffix
  // matters: 300 shifted by 30 does not fit a 32-bit int.
  large.userClass = 3;
  large.transferTotal = 300LL << 30;
  sources.setUser(large);
  EXPECT_EQ(card.usageBar(), nullptr);
}

// The spinner's frames run only while it is drawn on a shown card: an idle
// dashboard wakes nobody.
TEST_F(DashboardTest, RefreshButtonLooks) {
  sources.setUser(user());
  AccountCard card(home);
  card.show();
  AccountRefreshButton* button = card.refreshButton();
  ASSERT_NE(button, nullptr);
  // The card's content shows on the loop's next turn.
  ASSERT_TRUE(test::eventually([&] { return button->isVisible(); }));
  EXPECT_EQ(button->look(), AccountRefreshButton::Look::icon);
  EXPECT_FALSE(button->spinning());
  EXPECT_EQ(button->button()->toolTip(), QStringLiteral("刷新账户信息"));
  sources.setAccountRefreshBusy(true);
  EXPECT_EQ(button->look(), AccountRefreshButton::Look::spinner);
  EXPECT_TRUE(button->spinning());
  // Hiding stops the frames but not the refresh, which is still busy; showing the card again
  // resumes the spinner without a new signal.
  card.hide();
  EXPECT_FALSE(button->spinning()) << "a hidden card draws nothing";
  card.show();
  EXPECT_TRUE(button->spinning());
  // Refresh and payment check now overlap, and the button draws neither icon nor spinner. Once the
  // refresh ends the icon returns, but the button stays disabled because the payment check is
  // still on.
  sources.setPaymentChecking(true);
  EXPECT_EQ(button->look(), AccountRefreshButton::Look::empty);
  EXPECT_FALSE(button->spinning());
  sources.setAccountRefreshBusy(false);
  EXPECT_EQ(button->look(), AccountRefreshButton::Look::icon);
  EXPECT_FALSE(button->spinning());
  EXPECT_FALSE(button->button()->isEnabled());
}

TEST_F(DashboardTest, ManualRefreshShowsTheFailureMessage) {
  sources.setUser(user());
  int refreshes = 0;
  // A returned string is the failure text for the toast; nullopt means success. The closure is
  // stored in home.ports, so its captures stay valid while the coroutine runs.
  home.ports.refreshAccount = [&]() -> QCoro::Task<std::optional<QString>> {
    ++refreshes;
    co_return QStringLiteral("网络不可用");
  };
  AccountCard card(home);
  card.refreshButton()->button()->click();
  settle();
  EXPECT_EQ(refreshes, 1);
  // value(0) yields an empty string when there is no toast, so a missing message fails the
  // comparison instead of reading past the end.
  EXPECT_EQ(toastTexts().value(0), QStringLiteral("网络不可用"));
  EXPECT_EQ(shopOpens, 0);  // the button's press is not the card's tap
}

// A press answers while it runs (the spinner, a second press asks nothing) and when it ends well.
TEST_F(DashboardTest, ManualRefreshSpinsWhileItRunsAndSaysWhenItIsDone) {
  sources.setUser(user());
  int refreshes = 0;
  // Holds the refresh open until complete() is called, which lets the test look at the button in
  // the middle of a run.
  Completer<std::optional<QString>> answer;
  home.ports.refreshAccount = [&]() -> QCoro::Task<std::optional<QString>> {
    ++refreshes;
    co_return co_await answer.task();
  };
  AccountCard card(home);
  AccountRefreshButton* button = card.refreshButton();
  button->button()->click();
  settle();
  EXPECT_EQ(button->look(), AccountRefreshButton::Look::spinner);
  // The second press comes while the first is suspended on the completer; the count of 1 below
  // shows that it never reached the port.
  QMetaObject::invokeMethod(button->button(), "click");
  settle();
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(toastTexts().isEmpty());
  answer.complete(std::nullopt);
  settle();
  EXPECT_EQ(button->look(), AccountRefreshButton::Look::icon);
  EXPECT_EQ(toastTexts().value(0), QStringLiteral("账户信息已更新"));
}

// home.statusCards is left unset, so the item offers its own three tiles. Each press must reach
// exactly its own port; the shop's counter comes from the fixture.
TEST_F(DashboardTest, QuickActionsWithoutAStatusCard) {
  int help = 0, invite = 0;
  home.ports.openHelp = [&] { ++help; };
  home.ports.openInvite = [&] { ++invite; };
  QuickActionsItem item(home);
  EXPECT_EQ(item.tileLabels(), (QStringList{QStringLiteral("购买套餐"), QStringLiteral("使用帮助"), QStringLiteral("邀请返利")}));
  item.pressTile(QStringLiteral("购买套餐"));
  item.pressTile(QStringLiteral("使用帮助"));
  item.pressTile(QStringLiteral("邀请返利"));
  EXPECT_EQ(shopOpens, 1);
  EXPECT_EQ(help, 1);
  EXPECT_EQ(invite, 1);
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

TEST_F(DashboardTest, TheFirstShowRunsTheConflictScanOnce) {
  QStringList scans;
  SystemProxyService& service = AppContext::current().service<SystemProxyService>();
  // Replaced before the page exists, so even a scan started by the constructor would be recorded.
  service.ports().rescanConflicts = [&scans](QString reason) -> QCoro::Task<void> {
    scans << reason;
    co_return;
  };
  DashboardPage page(home);
  EXPECT_TRUE(scans.isEmpty()) << "not before it shows";
  page.show();
  page.hide();
  page.show();
  // The second show() adds nothing to the list. QCoro tasks start running when called, so the
  // reason is recorded without a settle().
  EXPECT_EQ(scans, QStringList{"dashboard"});
  // The recording port refers to the local list, so it is swapped for one that captures nothing
  // before the list goes away.
  service.ports().rescanConflicts = [](QString) -> QCoro::Task<void> { co_return; };
}

}  // namespace
}  // namespace quorvex::test
