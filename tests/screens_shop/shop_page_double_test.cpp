// The shop page against the service double, through its real widgets: a
// plan card's buy, the advice dialogs, the confirmation sheet with a coupon
// checked at the double, and the flows it dispatches to; the list's pull to
// refresh, tab swipes and pinned tab bar. Only the browser's part (paying
// at the checkout, each chunk of a split order) is scripted.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QWheelEvent>

#include "screens/shop/plan_card.h"
#include "screens/shop/purchase_confirm_sheet.h"
#include "screens/shop/shop_list_gestures.h"
#include "ui_common/toast/message_bar.h"
#include "screens/shop/shop_page.h"
#include "shop/shop_intent_bus.h"
#include "shop_flow_support.h"
#include "support/dialog_probe.h"
#include "ui_common/dialogs/dialog_route.h"

namespace quorvex::test {
namespace {

class ShopPageDoubleTest : public ShopFlowTest {
 protected:
  void SetUp() override {
    ShopFlowTest::SetUp();
    ASSERT_TRUE(waitRethrow(context().service<ShopData>().refresh().wait()));
    ShopPageServices services;
    services.data = &context().service<ShopData>();
    services.flows = &flows();
    services.intents = &context().service<ShopIntentBus>();
    services.purchases = &context().service<PurchaseIntentService>();
    services.clock = clock_;
    ShopPagePorts ports;
    ports.purchaseRule = [] { return ShopPurchaseRule{}; };
    ports.statusCard = [] { return ShopCardView{true, {}, {}}; };
    AuthService* a = &auth();
    ports.userId = [a]() -> std::optional<qint64> { return a->currentUser()->id; };
    ports.authGeneration = [a] { return a->currentGeneration(); };
    ShopPageViews views;
    views.paymentPage = [this](QWidget*, OrderPrepareResult order) {
      if (checkoutEnds) return checkoutEnds(order);
      return payAtCheckout(order);
    };
    views.splitPage = [this](QWidget*, std::shared_ptr<ShopFlowHost>, qint64 id) { return payEveryChunk(id); };
    page = std::make_unique<ShopPage>(services, std::move(ports), std::move(views));
    page->resize(900, 760);
    page->show();
    settleEvents();
  }
  void TearDown() override {
    page.reset();
    // The account's late writes end while their context is still there.
    spinFor(std::chrono::milliseconds(500));
    ShopFlowTest::TearDown();
  }

  QPushButton* buyButtonOf(qint64 planId) {
    const CatalogPlan* plan = context().service<ShopData>().state.value().catalog->findPlan(planId);
    if (!plan) return nullptr;
    page->switchShopTab(plan->category);
    auto* card = page->findChild<PlanCard*>(QStringLiteral("planCard-%1").arg(planId));
    return card ? card->buyButton() : nullptr;
  }
  // Answers every dialog with its last (filled) button until `done` holds.
  bool answerDialogsUntil(const std::function<bool()>& done, QStringList* titles = nullptr) {
    return spin([&] {
      if (done()) return true;
      if (DialogRoute* route = topDialog(page->window())) {
        if (titles)
          if (auto* card = route->findChild<DialogCard*>()) *titles << card->titleLabel()->text();
        const QList<QPushButton*> buttons = route->findChildren<QPushButton*>();
        if (!buttons.isEmpty()) buttons.last()->click();
      }
      return false;
    });
  }
  PurchaseConfirmSheet* sheet() { return page->window()->findChild<PurchaseConfirmSheet*>(); }

  // A left-button drag over `w` as the window system sends it: press, a
  // few moves, release. The pointer's screen position is the hand's, even
  // when the widget moves under it.
  void drag(QWidget* w, QPoint from, QPoint to) {
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
      QMouseEvent e(type, QPointF(at), QPointF(origin + at), Qt::LeftButton, buttons, Qt::NoModifier);
      e.setTimestamp(++stamp);
      QApplication::sendEvent(w, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i) send(QEvent::MouseMove, from + (to - from) * i / 4, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    settleEvents();
  }
  // A touchpad's scroll step over `w`.
  void touchpad(QWidget* w, QPoint pixels, Qt::ScrollPhase phase) {
    const QPoint at(w->width() / 2, w->height() / 2);
    QWheelEvent e(QPointF(at), QPointF(w->mapToGlobal(at)), pixels, pixels, Qt::NoButton, Qt::NoModifier, phase, false);
    e.setTimestamp(++stamp);
    QApplication::sendEvent(w, &e);
  }
  // The upgrade offer and the seat table arrive after the catalogue, each
  // rebuilding the body: a test that holds the body's widgets waits for them.
  bool dataQuiet() {
    const ShopDataState& s = context().service<ShopData>().state.value();
    return !s.loading && s.seatPriceTable &&
           (s.upgradeInfoStatus == UpgradeInfoStatus::succeeded || s.upgradeInfoStatus == UpgradeInfoStatus::failed);
  }
  void waitForQuietBody() {
    EXPECT_TRUE(spin([&] { return dataQuiet(); }));
    settleEvents();
  }
  // A widget inside the list at the top of the tabbed shop.
  QWidget* listTop() { return page->listArea()->widget(); }
  QWidget* tabPage() { return page->findChild<QStackedWidget*>(QStringLiteral("shopTabStack"))->currentWidget(); }
  bool refreshDone() { return !page->gestures()->pull().refreshing() && !page->pullIndicator()->isVisible(); }
  bool refreshSettled() { return refreshDone() && dataQuiet(); }
  ulong stamp = 0;

  std::unique_ptr<ShopPage> page;
  std::function<QCoro::Task<std::optional<OrderStatus>>(OrderPrepareResult)> checkoutEnds;
};

TEST_F(ShopPageDoubleTest, AStandardPlanWithACouponIsPaidAtTheCheckoutAndChargedOnceAtTheCouponsPrice) {
  QPushButton* buy = buyButtonOf(1);
  ASSERT_NE(buy, nullptr);
  buy->click();
  ASSERT_TRUE(answerDialogsUntil([&] { return sheet() != nullptr; }));
  PurchaseConfirmSheet* s = sheet();
  s->toggleCoupon();
  s->setCouponText(QStringLiteral(" DEV10 "));
  s->verifyButton()->click();
  ASSERT_TRUE(spin([&] { return !s->checking() && s->amountFen() == 2250; }));
  s->choosePayType(QStringLiteral("alipay"));
  EXPECT_EQ(s->confirmButton()->text(), QStringLiteral("确认支付 ¥22.50"));
  s->confirmButton()->click();
  s->confirmButton()->click();  // a second press sends nothing more
  QStringList titles;
  ASSERT_TRUE(answerDialogsUntil([&] { return titles.contains(QStringLiteral("购买成功")) && !topDialog(page->window()); },
                                 &titles));
  ASSERT_EQ(sent("prepare-order").size(), 1u);
  EXPECT_EQ(DevService::json::parse(sent("prepare-order")[0]["body"].get<std::string>())["coupon"], "DEV10");
  const auto charges = ledger();
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0]["kind"], "order");
  EXPECT_EQ(charges[0]["amount_fen"], 2250);
}

// A coupon answer whose figures no discount can have (a price below
// nothing, 150 % off) is refused on the sheet: the plan's own price stays
// on the confirm button and the coupon's field says it is not valid.
TEST_F(ShopPageDoubleTest, ACouponAnswerThatDoesNotAddUpLeavesThePlansPrice) {
  service().control("POST", "/__control/answer",
                    {{"path", "/client-api/v1/shop/coupon-check"},
                     {"kind", "text"},
                     {"text", R"({"code":0,"message":"ok","data":{"final_price":-5,"discount_percent":150}})"}});
  QPushButton* buy = buyButtonOf(1);
  ASSERT_NE(buy, nullptr);
  buy->click();
  ASSERT_TRUE(answerDialogsUntil([&] { return sheet() != nullptr; }));
  PurchaseConfirmSheet* s = sheet();
  s->toggleCoupon();
  s->setCouponText(QStringLiteral("DEV10"));
  s->choosePayType(QStringLiteral("alipay"));
  s->verifyButton()->click();
  ASSERT_TRUE(spin([&] { return !s->checking() && s->couponError().has_value(); }));
  EXPECT_EQ(s->amountFen(), 2500);
  EXPECT_EQ(s->confirmButton()->text(), QStringLiteral("确认支付 ¥25.00"));
  EXPECT_FALSE(s->confirmButton()->text().contains(u'-'));
}

TEST_F(ShopPageDoubleTest, APlanOfYuan1998Point01BecomesASplitOrderPaidInThreeChunks) {
  QPushButton* buy = buyButtonOf(3);
  ASSERT_NE(buy, nullptr);
  buy->click();
  ASSERT_TRUE(answerDialogsUntil([&] { return sheet() != nullptr; }));
  PurchaseConfirmSheet* s = sheet();
  EXPECT_EQ(s->amountFen(), 199801);
  s->choosePayType(QStringLiteral("alipay"));
  s->confirmButton()->click();
  ASSERT_TRUE(answerDialogsUntil([&] { return chunksPaid == 3 && !topDialog(page->window()); }));
  EXPECT_TRUE(sent("prepare-order").empty());
  const auto charges = ledger();
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0]["kind"], "split");
  EXPECT_EQ(charges[0]["amount_fen"], 199801);
}

TEST_F(ShopPageDoubleTest, MoneyReceivedBeforeThePlanOpensShowsThePaidNoticeInsteadOfThePendingOne) {
  checkoutEnds = [](OrderPrepareResult) -> QCoro::Task<std::optional<OrderStatus>> {
    co_return OrderStatus{QStringLiteral("payment_received"), {}};
  };
  buyButtonOf(1)->click();
  ASSERT_TRUE(answerDialogsUntil([&] { return sheet() != nullptr; }));
  sheet()->choosePayType(QStringLiteral("alipay"));
  sheet()->confirmButton()->click();
  QStringList titles;
  ASSERT_TRUE(answerDialogsUntil([&] { return !titles.isEmpty() && !topDialog(page->window()); }, &titles));
  EXPECT_EQ(titles.value(0), QStringLiteral("付款已到账"));
  EXPECT_TRUE(ledger().empty());
}

TEST_F(ShopPageDoubleTest, APullPastTheThresholdAtTheTopRefreshesOnceAndAShortOneNot) {
  waitForQuietBody();
  ASSERT_NE(page->listArea(), nullptr);
  const size_t before = sent("plans").size();
  struct Case {
    const char* name;
    int pull;
    size_t loads;
  };
  const int slop = ShopListGestures::kSlop;
  const Case cases[] = {
      {"short", slop + PullToRefreshState::kThreshold - 1, 0},
      {"past the threshold", slop + PullToRefreshState::kThreshold + 20, 1},
  };
  size_t expected = before;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drag(listTop(), QPoint(300, 20), QPoint(300, 20 + c.pull));
    expected += c.loads;
    ASSERT_TRUE(spin([&] { return refreshSettled(); }));
    EXPECT_EQ(sent("plans").size(), expected);
  }
  EXPECT_EQ(page->body(), ShopBody::tabs);
  // Away from the top a downward drag is no pull.
  page->resize(900, 420);
  settleEvents();
  page->listArea()->verticalScrollBar()->setValue(40);
  drag(listTop(), QPoint(300, 60), QPoint(300, 260));
  ASSERT_TRUE(spin([&] { return refreshSettled(); }));
  EXPECT_EQ(sent("plans").size(), expected);
}

TEST_F(ShopPageDoubleTest, AFailedPullKeepsTheShownPlansAndSaysSo) {
  waitForQuietBody();
  fault("plans", "1009");
  // A failed catalogue starts neither the upgrade offer nor the seat table.
  drag(listTop(), QPoint(300, 20), QPoint(300, 200));
  ASSERT_TRUE(spin([&] { return refreshDone(); }));
  EXPECT_EQ(page->body(), ShopBody::tabs);
  EXPECT_FALSE(page->messageBar()->text().isEmpty());
  EXPECT_NE(page->findChild<PlanCard*>(QStringLiteral("planCard-1")), nullptr);
}

TEST_F(ShopPageDoubleTest, ATouchpadPullRefreshesOnceAndAMouseWheelNever) {
  waitForQuietBody();
  const size_t before = sent("plans").size();
  for (int step = 0; step < 3; ++step) {
    QWidget* w = listTop();
    QWheelEvent notch(QPointF(10, 10), QPointF(w->mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    notch.setTimestamp(++stamp);
    QApplication::sendEvent(w, &notch);
  }
  settleEvents();
  EXPECT_EQ(sent("plans").size(), before);
  // The list is built anew when the refresh starts; the scroll goes on over
  // the new one.
  touchpad(listTop(), QPoint(0, 30), Qt::ScrollBegin);
  for (int i = 0; i < 6; ++i) touchpad(listTop(), QPoint(0, 30), Qt::ScrollUpdate);  // 210 px, past the threshold twice over
  touchpad(listTop(), QPoint(0, 0), Qt::ScrollEnd);
  ASSERT_TRUE(spin([&] { return refreshSettled(); }));
  EXPECT_EQ(sent("plans").size(), before + 1);
}

TEST_F(ShopPageDoubleTest, ASwipePastHalfThePageMovesOneTabAndAShortOneSlidesBack) {
  waitForQuietBody();
  page->switchShopTab(QStringLiteral("personal"));
  ASSERT_TRUE(spin([&] { return tabPage()->x() == 0; }));
  const int width = tabPage()->width();
  struct Case {
    const char* name;
    int dx;
    int tab;
  };
  const Case cases[] = {
      {"short leftwards", -(width / 2 - 10), 0},
      {"past half leftwards", -(width / 2 + 20), 1},
      {"past half leftwards again", -(width / 2 + 20), 2},
      {"past the last", -(width - 20), 2},
      {"past half rightwards", width / 2 + 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QPoint from = c.dx < 0 ? QPoint(width - 10, 40) : QPoint(10, 40);
    drag(tabPage(), from, from + QPoint(c.dx, 0));
    EXPECT_EQ(page->currentTab(), c.tab);
    EXPECT_EQ(page->tabBar()->currentIndex(), c.tab);
    // The page slides to rest within the 300 ms of the switch.
    EXPECT_TRUE(spin([&] { return tabPage()->x() == 0; }));
  }
  // A touchpad swipe moves one tab however far it goes.
  touchpad(tabPage(), QPoint(width / 3, 0), Qt::ScrollBegin);
  touchpad(tabPage(), QPoint(width / 3, 0), Qt::ScrollUpdate);
  touchpad(tabPage(), QPoint(width, 0), Qt::ScrollUpdate);
  touchpad(tabPage(), QPoint(0, 0), Qt::ScrollEnd);
  settleEvents();
  EXPECT_EQ(page->currentTab(), 0);
}

TEST_F(ShopPageDoubleTest, TheTabBarStaysPinnedAtTheTopWhileTheListScrolls) {
  waitForQuietBody();
  page->resize(900, 420);
  settleEvents();
  QScrollArea* list = page->listArea();
  QTabBar* bar = page->tabBar();
  QWidget* place = page->findChild<QWidget*>(QStringLiteral("shopTabBarPlace"));
  ASSERT_TRUE(list && bar && place);
  ASSERT_GT(list->verticalScrollBar()->maximum(), 0);
  const int resting = place->mapTo(list->viewport(), QPoint(0, 0)).y();
  EXPECT_GT(resting, 0);  // below the header
  EXPECT_EQ(bar->geometry().y(), resting);
  for (int value : {resting / 2, resting + 40, list->verticalScrollBar()->maximum(), 0}) {
    SCOPED_TRACE(value);
    list->verticalScrollBar()->setValue(value);
    settleEvents();
    EXPECT_EQ(bar->parentWidget(), list->viewport());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->geometry().y(), std::max(0, resting - list->verticalScrollBar()->value()));
    EXPECT_EQ(bar->width(), place->width());
  }
}

}  // namespace
}  // namespace quorvex::test
