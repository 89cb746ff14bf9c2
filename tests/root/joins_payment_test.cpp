// The payment checks follow the foreground of the running client: the
// account's "I have paid" check, started from the block dialog, pauses
// once the minimized window stops drawing, and the dialog says how to go on;
// an open payment page reads its order again when the window is back.
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include "joined_client.h"
#include "l10n/localized_message.h"
#include "api/endpoint_service.h"
#include "foundation/async/shared_task.h"
#include "screens/account/account_block_dialog.h"
#include "screens/shop/payment_page.h"
#include "screens/shop/plan_card.h"
#include "screens/shop/purchase_confirm_sheet.h"
#include "screens/shop/shop_page.h"
#include "support/dialog_probe.h"
#include "ui_common/dialogs/dialog_route.h"

namespace quorvex::test {
namespace {

class PaymentForegroundJoinTest : public JoinedClientTest {
 protected:
  void SetUp() override {
    JoinedClientTest::SetUp();
    service_.control("POST", "/__control/account",
                     {{"email", "demo@quorvex.test"}, {"account_status", "expired"}, {"plan_expire", 1000}});
  }
  // The demo account leaves active, whatever happens here.
  void TearDown() override {
    JoinedClientTest::TearDown();
    service_.control("POST", "/__control/account",
                     {{"email", "demo@quorvex.test"}, {"account_status", "active"}, {"renew_after_info", -1},
                      {"plan_expire", QDateTime::currentSecsSinceEpoch() + 30LL * 86400}});
  }
  AccountBlockDialog* blockDialog() {
    for (AccountBlockDialog* d : run_.window->findChildren<AccountBlockDialog*>())
      if (d->isVisible()) return d;
    return nullptr;
  }
};

TEST_F(PaymentForegroundJoinTest, TheIHavePaidCheckPausesWhileTheWindowIsOutOfSight) {
  signIn();
  AccountBlockDialog* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] { return (dialog = blockDialog()) != nullptr; }));
  QPointer<AccountBlockDialog> shown(dialog);
  clickOn(dialog->confirmButton());
  // Checking: at its first attempt or a later one.
  const QStringList checking = {
      localizedMessage(QStringLiteral("Checking the account status…"), QStringLiteral("acctConfirmChecking")),
      localizedMessage(QStringLiteral("No change yet, still checking… (up to 8 checks; longer on a slow network)"),
                       QStringLiteral("acctConfirmStillChecking"))};
  ASSERT_TRUE(waitFor([&] { return shown && checking.contains(shown->feedback()); }))
      << (shown ? shown->feedback().toStdString() : "");

  // Minimized, the window stops drawing after a while: the check pauses.
  run_.window->setWindowState(Qt::WindowMinimized);
  const QString paused = localizedMessage(QStringLiteral("Checking paused; click \"{x}\" when you are back to continue."),
                                          QStringLiteral("acctConfirmPaused"), {dialog->confirmButton()->text()});
  EXPECT_TRUE(waitFor([&] { return shown && shown->feedback() == paused; }, 30s))
      << (shown ? shown->feedback().toStdString() : std::string("(dialog gone)"));
  run_.window->setWindowState(Qt::WindowNoState);
  EXPECT_TRUE(waitFor([&] { return shown && shown->feedback() == paused; })) << "back in sight it waits for the user";
}

// A browser that opens the checkout and leaves it unpaid.
class UnpaidCheckoutTest : public JoinedClientTest {
 protected:
  // Once signed in: the payment composition stands from then on.
  void useTheBrowser() {
    auto open = [this](const QUrl& url) {
      opened_ << url;
      return true;
    };
    context().service<EndpointService>().setBrowserLauncher(open);
    context().require<PaymentPageServices>().ports.launch = [open](QString url) {
      return SharedTask<bool>::ready(open(QUrl(url))).wait();
    };
  }
  void TearDown() override {
    if (context().has<PaymentPageServices>()) context().require<PaymentPageServices>().ports.launch = {};
    context().service<EndpointService>().setBrowserLauncher({});
    JoinedClientTest::TearDown();
  }
  QList<QUrl> opened_;
};

TEST_F(UnpaidCheckoutTest, AnOpenPaymentPageReadsItsOrderAgainWhenTheWindowIsBack) {
  signIn();
  useTheBrowser();
  AppShell* shell = run_.root->shell();
  // The shop item, clicked again if a rebuild of the navigation took it.
  ShopPage* shop = nullptr;
  ASSERT_TRUE(waitFor([&] {
    if ((shop = shownChild<ShopPage>(run_.window.get())) && shop->findChild<QTabBar*>(QStringLiteral("shopTabBar")))
      return true;
    if (QWidget* nav = shownChild<QWidget>(shell, QStringLiteral("nav_shop")); nav && nav->isEnabled())
      QTest::mouseClick(nav, Qt::LeftButton, {}, nav->rect().center());
    return false;
  }, 30s));
  PlanCard* card = nullptr;
  ASSERT_TRUE(waitFor([&] {
    card = shownChild<PlanCard>(shop, QStringLiteral("planCard-1"));
    return card && card->buyButton()->isVisible();
  }));
  clickOn(card->buyButton());
  // Each question before the sheet is answered with its last button.
  PurchaseConfirmSheet* sheet = nullptr;
  ASSERT_TRUE(waitFor([&] {
    if ((sheet = shownChild<PurchaseConfirmSheet>(run_.window.get()))) return true;
    if (DialogRoute* route = topDialog(run_.window.get())) {
      QList<QPushButton*> buttons;
      for (QPushButton* b : route->findChildren<QPushButton*>())
        if (b->isVisible() && b->isEnabled()) buttons << b;
      if (!buttons.isEmpty()) clickOn(buttons.last());
    }
    return false;
  }));
  QWidget* alipay = nullptr;
  ASSERT_TRUE(waitFor([&] { return (alipay = shownChild<QWidget>(sheet, QStringLiteral("payMethod-alipay"))) != nullptr; }));
  clickOn(alipay);
  clickOn(sheet->confirmButton());
  PaymentPage* payment = nullptr;
  ASSERT_TRUE(waitFor([&] { return (payment = shownChild<PaymentPage>(run_.window.get())) && !opened_.isEmpty(); }));
  QPointer<PaymentPage> page(payment);
  const QString notYet = localizedMessage("No payment detected yet; please wait", "payNotYet");
  ASSERT_NE(page->message(), notYet);

  run_.window->setWindowState(Qt::WindowMinimized);
  ASSERT_TRUE(waitFor([&] { return !run_.window->updatesEnabled(); }, 30s)) << "the hidden window stops drawing";
  run_.window->setWindowState(Qt::WindowNoState);
  EXPECT_TRUE(waitFor([&] { return page && page->message() == notYet; }))
      << (page ? page->message().toStdString() : std::string("(page gone)"));
}

}  // namespace
}  // namespace quorvex::test
