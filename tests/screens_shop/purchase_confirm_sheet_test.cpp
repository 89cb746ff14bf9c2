// The purchase confirmation sheet with a scripted coupon check: the method
// it opens on, the switch after a check, what it hands on, once.
#include <QLineEdit>

#include "screens/shop/payment_method_selector.h"
#include "screens/shop/purchase_confirm_sheet.h"
#include "shop_fixture.h"

namespace quorvex::test {
namespace {

using samples::plan;

// Each check waits until the test answers it.
struct ScriptedCoupons {
  // Open checks, oldest first. The waiting coroutine holds a second reference to its completer, so
  // taking an entry out of the list to answer it does not destroy what the coroutine is waiting
  // on.
  QList<std::shared_ptr<Completer<ShopFlows::CouponCheck>>> pending;
  QStringList asked;
  // The returned function points back to this object, which therefore has to outlive each sheet
  // that uses it. The coupon is recorded before the wait, so a test can see what was asked while
  // the check is still open.
  CouponChecker checker() {
    return [this](QString coupon, qint64) -> QCoro::Task<ShopFlows::CouponCheck> {
      asked << coupon;
      auto done = std::make_shared<Completer<ShopFlows::CouponCheck>>();
      pending << done;
      co_return co_await done->task();
    };
  }
  // Needs an open check, as it takes the first from the list. Events are then run so that the
  // sheet has taken in the answer when this returns.
  void answer(bool ok, qint64 finalFen, qint64 percent = 0, const QString& message = {}) {
    ShopFlows::CouponCheck c{ok, message, percent, finalFen};
    pending.takeFirst()->complete(c);
    settleEvents();
  }
};

class ConfirmSheetTest : public ShopScreenTest {
 protected:
  std::unique_ptr<PurchaseConfirmSheet> sheet(qint64 priceFen, qint64 balanceFen, bool allowed) {
    auto s = std::make_unique<PurchaseConfirmSheet>(plan(7, QStringLiteral("标准月付"), priceFen), balanceFen, allowed,
                                                    coupons.checker(), [this](PurchaseChoice c) { confirmed << c; });
    s->resize(480, 640);
    s->show();
    settle();
    return s;
  }
  void checkCoupon(PurchaseConfirmSheet& s, const QString& code) {
    // Toggling an open coupon area would close it, so a second check on the same sheet skips this
    // step.
    if (!s.couponOpen()) s.toggleCoupon();
    s.setCouponText(code);
    s.verify();
    settle();
  }
  ScriptedCoupons coupons;
  QList<PurchaseChoice> confirmed;
};

TEST_F(ConfirmSheetTest, TheSheetOpensOnBalanceOnlyWhenItCoversAPositivePrice) {
  // Balance must be allowed, the price positive and the balance no smaller than the price. 2500
  // against 2500 passes and 2499 does not; a price of 0 goes to Alipay even with 9999 fen at hand.
  struct Case {
    qint64 price, balance;
    bool allowed;
    QString payType;
    QString label;
  } cases[] = {
      {2500, 2500, true, kPayBalance, QStringLiteral("余额支付 ¥25.00")},
      {2500, 2499, true, kPayAlipay, QStringLiteral("确认支付 ¥25.00")},
      {2500, 9999, false, kPayAlipay, QStringLiteral("确认支付 ¥25.00")},
      {0, 9999, true, kPayAlipay, QStringLiteral("确认支付 ¥0.00")},
  };
  for (const Case& c : cases) {
    auto s = sheet(c.price, c.balance, c.allowed);
    EXPECT_EQ(s->payType(), c.payType) << c.price << "/" << c.balance;
    // When balance cannot be used its row is hidden, not merely left unselected.
    EXPECT_EQ(s->selector()->isShown(kPayBalance), c.payType == kPayBalance);
    EXPECT_EQ(s->confirmButton()->text(), c.label);
  }
}

TEST_F(ConfirmSheetTest, ACouponThatBringsThePriceWithinTheBalanceSwitchesToItAndALaterInvalidOneSwitchesBack) {
  // 3000 fen is more than the balance of 2500, so the sheet starts on Alipay. The accepted coupon
  // lowers the price to 2400, which the balance covers, and the method changes with it.
  auto s = sheet(3000, 2500, true);
  ASSERT_EQ(s->payType(), kPayAlipay);
  checkCoupon(*s, QStringLiteral("  SAVE20 "));
  EXPECT_TRUE(s->checking());
  EXPECT_FALSE(s->verifyButton()->isEnabled());
  // The code is trimmed before it is sent.
  EXPECT_EQ(coupons.asked, QStringList{QStringLiteral("SAVE20")});
  coupons.answer(true, 2400, 20);
  EXPECT_EQ(s->amountFen(), 2400);
  EXPECT_EQ(s->payType(), kPayBalance);
  EXPECT_EQ(labelTexts(s.get(), QStringLiteral("confirmAmount")), QStringList{QStringLiteral("¥24.00")});
  EXPECT_EQ(s->confirmButton()->text(), QStringLiteral("余额支付 ¥24.00"));

  checkCoupon(*s, QStringLiteral("BOGUS"));
  coupons.answer(false, 0, 0, QStringLiteral("优惠码已过期"));
  // A refused coupon also undoes the earlier accepted one: the price returns to 3000, beyond the
  // balance again.
  EXPECT_EQ(s->amountFen(), 3000);
  EXPECT_EQ(s->payType(), kPayAlipay);
  EXPECT_EQ(s->couponError(), QStringLiteral("优惠码已过期"));
  // Typing clears the message.
  QTest::keyClick(s->findChild<QLineEdit*>(QStringLiteral("couponField")), Qt::Key_X);
  EXPECT_FALSE(s->couponError());
}

// A refused coupon's message appears in a line kept for it: the pay button
// the user is about to press does not move.
TEST_F(ConfirmSheetTest, ACouponMessageMovesNothingBelowIt) {
  auto s = sheet(3000, 0, true);
  s->toggleCoupon();
  settle();
  // Layout is settled before each measurement, and the position is taken relative to the sheet, so
  // moving the window would not affect it.
  const auto payAt = [&] {
    settle();
    return s->confirmButton()->mapTo(s.get(), QPoint(0, 0));
  };
  const QPoint before = payAt();
  checkCoupon(*s, QStringLiteral("BOGUS"));
  coupons.answer(false, 0, 0, QStringLiteral("优惠码已过期"));
  ASSERT_EQ(s->couponError(), QStringLiteral("优惠码已过期"));
  EXPECT_EQ(payAt(), before);
  // Clearing the message must not shift the button either, so the position is measured a third
  // time.
  QTest::keyClick(s->findChild<QLineEdit*>(QStringLiteral("couponField")), Qt::Key_X);
  ASSERT_FALSE(s->couponError());
  EXPECT_EQ(payAt(), before);
}

TEST_F(ConfirmSheetTest, ATypedCouponGoesOnUnverifiedAtThePlansPriceAndTheChoiceIsSentOnce) {
  auto s = sheet(2500, 0, true);
  s->toggleCoupon();
  s->setCouponText(QStringLiteral(" NEVERCHECKED "));
  s->choosePayType(kPayWxpay);
  QTest::mouseClick(s->confirmButton(), Qt::LeftButton);
  // The click has already confirmed; this second call must add nothing to the list.
  s->confirm();
  EXPECT_EQ(confirmed, (QList<PurchaseChoice>{{kPayWxpay, QStringLiteral("NEVERCHECKED"), 2500}}));
  EXPECT_TRUE(coupons.asked.isEmpty());
}

TEST_F(ConfirmSheetTest, AnEmptyCouponAsksNothingAndAnAnswerAfterConfirmIsDropped) {
  auto s = sheet(2500, 0, true);
  // A code of blanks is empty once trimmed, so no check is opened and there is none to answer.
  checkCoupon(*s, QStringLiteral("   "));
  EXPECT_TRUE(coupons.asked.isEmpty());
  checkCoupon(*s, QStringLiteral("LATE"));
  // Confirmed while the check is still open. The late answer of 100 fen must change neither the
  // sheet's amount nor the choice already handed on.
  s->confirm();
  coupons.answer(true, 100, 96);
  EXPECT_EQ(s->amountFen(), 2500);
  EXPECT_EQ(confirmed.value(0).amountFen, 2500);
}

TEST_F(ConfirmSheetTest, TheSheetOpensOverThePageAndAnswersItsChoice) {
  std::optional<PurchaseChoice> answer;
  bool done = false;
  // The coroutine uses the captures of this lambda after it is suspended, so the lambda is kept in
  // a named variable that lives until the test ends.
  auto run = [&]() -> QCoro::Task<> {
    auto opening = openPurchaseConfirmSheet(QPointer<QWidget>(window.get()), plan(7, QStringLiteral("标准月付"), 2500),
                                            0, false, coupons.checker());
    answer = co_await std::move(opening);
    done = true;
  };
  SharedTask<>::start(run());
  settle();
  auto* open = window->findChild<PurchaseConfirmSheet*>();
  ASSERT_NE(open, nullptr);
  // Confirming resumes the awaiting coroutine with the choice, here with no coupon and at the
  // plan's full price.
  open->confirm();
  settle();
  EXPECT_TRUE(done);
  EXPECT_EQ(answer, (PurchaseChoice{kPayAlipay, QString(), 2500}));
}

}  // namespace
}  // namespace quorvex::test
