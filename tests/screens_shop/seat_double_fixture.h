#pragma once
// The enterprise views against the service double: the flows' fixture
// (the demo account signed in, a fake clock for the waits) with a window
// that the views' dialogs and sheets open over.
#include <QWidget>

#include "shop_flow_support.h"
#include "support/dialog_probe.h"
#include "ui_common/dialogs/dialog_route.h"

namespace quorvex::test {

class SeatDoubleTest : public ShopFlowTest {
 protected:
  void SetUp() override {
    ShopFlowTest::SetUp();
    window = std::make_unique<QWidget>();
    window->resize(900, 760);
    window->show();
    context().service<DialogHostService>().setWindow(window.get());
  }
  void TearDown() override {
    window.reset();
    ShopFlowTest::TearDown();
  }
  PurchaseIntentService& intents() { return context().service<PurchaseIntentService>(); }
  QString webHost() { return host(0) + ":" + QString::number(service().port()); }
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
