// The payment check follows the foreground of the running client: the
// account's "I have paid" check, started from the block dialog, pauses
// once the minimized window stops drawing, and the dialog says how to go on.
#include <QDateTime>
#include <QLabel>

#include <gtest/gtest.h>

#include "joined_client.h"
#include "l10n/localized_message.h"
#include "screens/account/account_block_dialog.h"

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
  const QString checking = localizedMessage(QStringLiteral("Checking the account status…"), QStringLiteral("acctConfirmChecking"));
  ASSERT_TRUE(waitFor([&] { return shown && shown->feedback() == checking; })) << (shown ? shown->feedback().toStdString() : "");

  // Minimized, the window stops drawing after a while: the check pauses.
  run_.window->setWindowState(Qt::WindowMinimized);
  const QString paused = localizedMessage(QStringLiteral("Checking paused; click \"{x}\" when you are back to continue."),
                                          QStringLiteral("acctConfirmPaused"), {dialog->confirmButton()->text()});
  EXPECT_TRUE(waitFor([&] { return shown && shown->feedback() == paused; }, 30s))
      << (shown ? shown->feedback().toStdString() : std::string("(dialog gone)"));
  run_.window->setWindowState(Qt::WindowNoState);
  EXPECT_TRUE(waitFor([&] { return shown && shown->feedback() == paused; })) << "back in sight it waits for the user";
}

}  // namespace
}  // namespace quorvex::test
