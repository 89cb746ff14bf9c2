// The shop page against the service double, through its real widgets: a
// plan card's buy, the advice dialogs, the confirmation sheet with a coupon
// checked at the double, and the flows it dispatches to. Only the browser's
// part (paying at the checkout, each chunk of a split order) is scripted.
#include <QLabel>
#include <QPushButton>

#include "screens/shop/plan_card.h"
#include "screens/shop/purchase_confirm_sheet.h"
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
    views.splitPage = [this](QWidget*, qint64 id) { return payEveryChunk(id); };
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

}  // namespace
}  // namespace quorvex::test
