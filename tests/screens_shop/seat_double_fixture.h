#pragma once
// The enterprise views against the service double: the flows' fixture
// (the demo account signed in, a fake clock for the waits) with a window
// that the views' dialogs and sheets open over.
#include <QWidget>

#include "shop_flow_support.h"
#include "support/dialog_probe.h"
#include "ui_common/dialogs/dialog_route.h"

namespace quorvex::test {

class SeatDoubleTest : public SplitOrderTest {
 protected:
  void SetUp() override {
    SplitOrderTest::SetUp();
    window = std::make_unique<QWidget>();
    window->resize(900, 760);
    window->show();
    context().service<DialogHostService>().setWindow(window.get());
  }
  void TearDown() override {
    window.reset();
    SplitOrderTest::TearDown();
  }
  // A split order of `fen` on the double; its id.
  qint64 newSplitOrder(qint64 fen) {
    const ApiEnvelope e = waitRethrow(api().post("/client-api/v1/shop/custom-plan/prepare-split",
                                                 Json{{"shop_id", 11}, {"pay_type", "alipay"}, {"coupon", ""},
                                                      {"transition_token", "t"}, {"expected_amount_fen", fen}}));
    return readPurchaseIntent(e.data).intentId;
  }
  PurchaseIntent intentOnDouble(qint64 id) {
    return readPurchaseIntent(waitRethrow(api().get("/client-api/v1/shop/intent-status/" + QString::number(id))).data);
  }
  // Presses the visible button with this text on the top dialog.
  bool press(const QString& text) {
    for (int i = 0; i < 50; ++i) {
      settleEvents();
      if (QPushButton* b = dialogButton(window.get(), text)) {
        b->click();
        settleEvents();
        return true;
      }
      QThread::msleep(20);
    }
    return false;
  }

  std::unique_ptr<QWidget> window;
};

}  // namespace quorvex::test

#include "screens/shop/apply_progress_view.h"
#include "screens/shop/custom_plan_confirm_sheet.h"
#include "screens/shop/split_order_page.h"

namespace quorvex::test {

// The shop page as the flows see it, built from the real enterprise views
// (the shop page itself is another view's): the confirmation sheet, the
// split page and the apply progress open for real; dialogs answer with
// their last button, and every one is kept.
class ViewsHost final : public QWidget, public ShopFlowHost {
 public:
  ViewsHost(AppContext& context, QWidget* window) : QWidget(window), context_(&context), progress_(context.service<ClockService>().clock()) {
    resize(window->size());
    show();
  }
  QStringList messages;
  QList<ShopDialog> dialogs;
  int progressShown = 0;

  bool mounted() const override { return true; }
  void message(const QString& text, int) override { messages << text; }
  void hideMessage() override {}
  QCoro::Task<std::optional<QString>> dialog(ShopDialog d) override {
    dialogs << d;
    if (d.buttons.isEmpty()) co_return std::nullopt;
    co_return d.buttons.last().id;
  }
  QCoro::Task<std::optional<SeatSelection>> confirmSheet(CustomPlanQuote quote) override {
    ApiClient* api = &context_->service<ApiClient>();
    return openSeatConfirmSheet(this, std::move(quote), kSinglePaymentLimitFen, balanceFen,
                                [api](QString coupon, qint64 shopId) { return checkCustomPlanCoupon(*api, coupon, shopId); });
  }
  QCoro::Task<std::optional<OrderStatus>> paymentPage(OrderPrepareResult) override { co_return std::nullopt; }
  QCoro::Task<> splitPage(qint64 intentId) override {
    SplitOrderPorts ports;
    ports.intents = &context_->service<PurchaseIntentService>();
    ports.clock = &context_->service<ClockService>().clock();
    return runSplitOrderPage(this, intentId, std::move(ports));
  }
  void showSyncProgress() override {
    ++progressShown;
    progress_.show(this);
  }
  void closeSyncProgress() override { progress_.close(this); }
  bool saw(const QString& title) const {
    for (const ShopDialog& d : dialogs)
      if (d.title == title) return true;
    return false;
  }
  qint64 balanceFen = 10'000'000;

 private:
  AppContext* context_;
  ApplyProgressDialogs progress_;
};

}  // namespace quorvex::test
