// The payment page of an order against the service double: the shop's real
// order watch on a fake clock, the browser launch scripted.
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "screens/shop/payment_page.h"
#include "shop_flow_support.h"
#include "support/wait.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Runs the payment page with ports that are partly real: the order watch and the single check go
// through the flows to the service double, while browser launches and clipboard writes are only
// recorded. A test prepares an order, opens the page on it, moves the fake clock with pass(), and
// reads the outcome from the task that open() returned. That task ends with a status once the
// order is fulfilled, and with no value when the user cancels.
class PaymentPageTest : public ShopFlowTest {
 protected:
  void SetUp() override {
    ShopFlowTest::SetUp();
    toasts_ = std::make_unique<ToastHost>(clock_);
    context().service<ToastService>().setHost(toasts_.get());
    window_ = std::make_unique<QWidget>();
    window_->resize(900, 700);
    window_->show();
    context().service<DialogHostService>().setWindow(window_.get());
    // The watch asks whether the page still listens after each sleep and
    // after each answer: an odd count is a reading on its way. Counted per
    // watch, as a left page's watch asks once more when it wakes.
    ports_.watch = [this](QString t, std::function<void(OrderStatus)> on, std::function<bool()> listening) {
      // The predicate below keeps its own copy of this pointer, so an older watch goes on counting
      // in its own integer while listened_ already points at the newer one.
      listened_ = std::make_shared<int>(0);
      return flows().watchOrderFulfilment(t, on, [asked = listened_, listening] {
        ++*asked;
        return !listening || listening();
      });
    };
    ports_.checkOnce = [this](QString t) { return flows().checkOrderOnce(t); };
    ports_.launch = [this](QString url) -> QCoro::Task<bool> {
      // Recorded before the outcome is decided, so failed and throwing launches count as attempts
      // too.
      launched << url;
      if (launchThrows) throw std::runtime_error("no browser");
      co_return launchOpens;
    };
    ports_.copyToClipboard = [this](QString text) { copied << text; };
  }
  // The window goes first, taking its pages with it. The toast service holds a plain pointer, so
  // it is detached before the host is destroyed, and the base comes last because context() is
  // still needed here.
  void TearDown() override {
    window_.reset();
    context().service<ToastService>().setHost(nullptr);
    toasts_.reset();
    ShopFlowTest::TearDown();
  }
  OrderPrepareResult order() {
    OrderPrepareResult o = waitRethrow(flows().prepareOrder(1, "alipay", ""));
    EXPECT_TRUE(o.ok);
    return o;
  }
  // Returns once the page is visible and has finished its launch attempt, so a test can read the
  // message for that attempt straight away. The task itself is still running then.
  SharedTask<std::optional<OrderStatus>> open(const OrderPrepareResult& o) {
    auto task = SharedTask<std::optional<OrderStatus>>::start(showPaymentPage(window_.get(), o, ports_));
    spin([&] { return page() && !page()->opening(); });
    return task;
  }
  // Hidden pages are skipped, and the answer is null when none is visible, which is why waiting
  // predicates test page() before using it.
  PaymentPage* page() const {
    for (PaymentPage* p : window_->findChildren<PaymentPage*>())
      if (p->isVisible()) return p;
    return nullptr;
  }
  // Fake seconds, a reading a second started answered by the double before the next.
  void pass(int seconds) {
    // The clock moves one second at a time, so a reading that falls due is answered before more
    // time passes. For example the count goes to 1 when the watch wakes and to 2 when the answer
    // is in; only then does the next second start. With no watch yet there is nothing to wait for.
    for (int i = 0; i < seconds; ++i) {
      clock_->advance(1000ms);
      EXPECT_TRUE(spin([&] { return !listened_ || *listened_ % 2 == 0; })) << "a reading still unanswered after " << i + 1 << " s";
    }
  }
  void setStatus(const QString& tradeno, const char* status) {
    service().control("POST", "/__control/order-status", {{"tradeno", tradeno.toStdString()}, {"status", status}});
  }

  PaymentPagePorts ports_;
  QStringList launched;
  QStringList copied;
  // Both flags are read at each launch, so a test can let the first launch fail and the reopen
  // succeed.
  bool launchOpens = true;
  bool launchThrows = false;
  std::shared_ptr<int> listened_;
  std::unique_ptr<ToastHost> toasts_;
  std::unique_ptr<QWidget> window_;
};

TEST_F(PaymentPageTest, AnOrderPaidAfterTenSecondsClosesThePageAsFulfilled) {
  const OrderPrepareResult o = order();
  auto result = open(o);
  EXPECT_EQ(launched, QStringList{o.checkoutUrl});
  EXPECT_EQ(page()->message(), "支付页面已打开，完成支付后将自动检测...");
  EXPECT_EQ(page()->findChild<QLabel*>("paymentAmount")->text(), yuanText(o.amountFen));
  pass(10);
  // Ten seconds of unpaid readings must leave the page open; otherwise the later end would not
  // prove that the payment closed it.
  ASSERT_TRUE(result.isRunning());
  payOrder(o.tradeno.toStdString());
  pass(3);
  ASSERT_TRUE(spin([&] { return !result.isRunning(); }));
  const auto status = waitRethrow(result.wait());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, "fulfilled");
  // Fulfilment also clears the stored order, unlike leaving the page by cancel.
  EXPECT_FALSE(flows().pendingOrderTradeno());
}

TEST_F(PaymentPageTest, WithAnotherOrderStoredThePageFollowsItsOwn) {
  const OrderPrepareResult mine = order();
  auto result = open(mine);
  // Preparing a second order replaces the stored number while the first page stays open, so the
  // two can be told apart.
  const OrderPrepareResult later = order();
  ASSERT_EQ(flows().pendingOrderTradeno(), later.tradeno);
  // "我已支付" reads this page's order, not the stored one.
  payOrder(later.tradeno.toStdString());
  page()->paidButton()->click();
  ASSERT_TRUE(spin([&] { return page() && page()->message() == "尚未检测到支付结果，请稍等"; }));
  EXPECT_TRUE(result.isRunning());
  payOrder(mine.tradeno.toStdString());
  pass(3);
  ASSERT_TRUE(spin([&] { return !result.isRunning(); }));
  EXPECT_EQ(waitRethrow(result.wait())->status, "fulfilled");
  // Fulfilling this page's order must not clear a stored number that belongs to another order.
  EXPECT_EQ(flows().pendingOrderTradeno(), later.tradeno);
}

TEST_F(PaymentPageTest, ReadingsSetTheLineAndTheEndOfPollingSaysWhatToDo) {
  struct Case {
    const char* name;
    const char* status;  // the order's status at the double, none: left unpaid
    int seconds;
    QString line;
  };
  const Case cases[] = {
      {"received", "payment_received", 3, "支付成功，套餐正在开通中..."},
      {"received until the end", "payment_received", 125,
       "套餐开通处理中，如已完成付款请勿重复购买；请稍后点首页（仪表盘）账户卡片上的刷新图标查看"},
      {"nothing until the end", nullptr, 125, "轮询结束，请点击下方按钮确认"},
  };
  // 125 fake seconds run past the end of polling, and the closing line then depends on what was
  // read: a received payment warns against buying again, an unpaid order points to the button.
  // Three seconds with the same received status still show the line for polling in progress.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OrderPrepareResult o = order();
    auto result = open(o);
    if (c.status) setStatus(o.tradeno, c.status);
    pass(c.seconds);
    ASSERT_TRUE(spin([&] { return page() && page()->message() == c.line; }));
    EXPECT_TRUE(page()->paidButton()->isVisible());
    // Cancelling ends the task without a status and leaves no visible page, so the next case's
    // page() cannot find this one.
    page()->cancelButton()->click();
    ASSERT_TRUE(spin([&] { return !result.isRunning(); }));
    EXPECT_FALSE(waitRethrow(result.wait()));
  }
}

TEST_F(PaymentPageTest, ALaunchThatFailsOrThrowsOffersTheLinkToCopy) {
  // A launch that answers false and one that throws must look the same to the user. The recorded
  // lists are emptied for each round because the fixture is shared by both.
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "false");
    launchOpens = false;
    launchThrows = throws;
    launched.clear();
    copied.clear();
    const OrderPrepareResult o = order();
    auto result = open(o);
    EXPECT_EQ(page()->message(), "无法打开支付页面，请点击下方按钮重试");
    ASSERT_TRUE(page()->copyButton()->isVisible());
    ASSERT_TRUE(page()->reopenButton()->isVisible());
    page()->copyButton()->click();
    EXPECT_EQ(copied, QStringList{o.checkoutUrl});
    EXPECT_TRUE(toasts_->shown().size() > 0 && toasts_->shown().back().text == "支付链接已复制，可在浏览器粘贴打开");
    launchOpens = true;
    launchThrows = false;
    page()->reopenButton()->click();
    ASSERT_TRUE(spin([&] { return page()->message() == "支付页面已打开，完成支付后将自动检测..."; }));
    // One failed attempt plus the successful reopen.
    EXPECT_EQ(launched.size(), 2);
    page()->cancelButton()->click();
    ASSERT_TRUE(spin([&] { return !result.isRunning(); }));
  }
}

TEST_F(PaymentPageTest, ASecondOpenOfTheSameOrderRaisesTheFirst) {
  const OrderPrepareResult o = order();
  auto first = open(o);
  PaymentPage* shown = page();
  // Started directly while the first page is still up. This second task ends at once with no
  // status, and neither another page nor another browser launch may result from it.
  auto second = SharedTask<std::optional<OrderStatus>>::start(showPaymentPage(window_.get(), o, ports_));
  ASSERT_TRUE(spin([&] { return !second.isRunning(); }));
  EXPECT_FALSE(waitRethrow(second.wait()));
  EXPECT_EQ(window_->findChildren<PaymentPage*>().size(), 1);
  EXPECT_EQ(page(), shown);
  EXPECT_EQ(launched.size(), 1);
  shown->cancelButton()->click();
  ASSERT_TRUE(spin([&] { return !first.isRunning(); }));
  // Leaving keeps the stored order for the next visit.
  EXPECT_EQ(flows().pendingOrderTradeno(), o.tradeno);
}

TEST(PaymentAmount, YuanTextHasTwoDecimals) {
  EXPECT_EQ(yuanText(1230), "¥12.30");
  // Amounts are whole fen, so 5 needs both the zero yuan and a padded fen digit: ¥0.05, not ¥0.5.
  EXPECT_EQ(yuanText(5), "¥0.05");
  EXPECT_EQ(yuanText(99900), "¥999.00");
}

}  // namespace
}  // namespace quorvex::test
