// The enterprise confirmation sheet: how it opens, the route and split
// notice, the coupon answers (a check without the charged amount is a
// failed check and the price stays) and what a confirmation answers.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "screens/shop/custom_plan_confirm_sheet.h"
#include "screens/shop/payment_method_selector.h"
#include "support/screen_harness.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

// Builds confirmation sheets from a quote and checks the price, pay type, lane and button text
// they derive from it. A coupon goes from the entry field through verify to the checker, a lambda
// that records the request and returns the fixture's answer without suspending; a valid answer
// replaces the amount and payment options, and removal brings back the quote's. confirm then emits
// the selection that carries the coupon, lane and expected amount. Amounts are in fen, 100 to one
// yuan.
CustomPlanQuote quoteOf(qint64 priceFen, std::optional<PaymentOptions> options) {
  CustomPlanQuote q;
  q.shopId = 11;
  q.seats = 5;
  q.priceFen = priceFen;
  q.name = QStringLiteral("企业版");
  q.paymentOptions = options;
  return q;
}

class CustomPlanSheetTest : public ::testing::Test {
 protected:
  void SetUp() override { screen.installScreen(home.context(), "zh_CN", false); }
  void TearDown() override { screen.uninstallScreen(home.context()); }

  // The sheet with a checker that answers what the test set, at once.
  std::unique_ptr<CustomPlanConfirmSheet> sheet(CustomPlanQuote quote, qint64 threshold = 99900) {
    auto s = std::make_unique<CustomPlanConfirmSheet>(
        std::move(quote), threshold, 500000, [this](QString coupon, qint64 shopId) -> QCoro::Task<ShopCallResult> {
          // Coupon and shop are joined into one text, so a single comparison checks both.
          asked << coupon + "@" + QString::number(shopId);
          co_return answer;
        });
    return s;
  }
  // The answer has to be in place before verify runs, as the checker returns it at once. For the
  // same reason the sheet shows the result as soon as this helper returns, without an event loop.
  void verifyWith(CustomPlanConfirmSheet& s, const QString& coupon, ShopCallResult a) {
    answer = std::move(a);
    s.openCouponEntry();
    s.couponField()->setText(coupon);
    s.verify();
  }
  // Code 0 marks a call the service answered; whether the coupon is valid stands in the data.
  static ShopCallResult ok(Json data) { return ShopCallResult{0, {}, std::move(data)}; }

  TempHome home;
  ScreenHarness screen;
  ShopCallResult answer;
  QStringList asked;
};

TEST_F(CustomPlanSheetTest, OpeningRouteAndSplitNotice) {
  struct Case {
    const char* name;
    qint64 price;
    std::optional<PaymentOptions> options;
    qint64 threshold;
    const char* payType;
    SeatPaymentLane lane;
    qint64 chunks;
    bool notice;
    const char* confirm;
  };
  // The options are balance, direct and split, in that order. The chunks are the price over the
  // threshold, rounded up: 250000 / 99900 is about 2.5 and gives 3, 99900 / 99900 gives 1, and a
  // threshold of 0 gives 0. The first two cases also count 3 but show no notice, since that needs
  // the split lane as well as more than one chunk.
  const Case cases[] = {
      {"balance allowed opens on balance", 250000, PaymentOptions{true, true, false}, 99900, "balance",
       SeatPaymentLane::balance, 3, false, "确认支付 ¥2500.00"},
      {"no options: nothing to pay with", 250000, std::nullopt, 99900, "alipay", SeatPaymentLane::none, 3, false,
       "当前支付方式不可用"},
      {"split only", 250000, PaymentOptions{false, false, true}, 99900, "alipay", SeatPaymentLane::split, 3, true,
       "确认支付 ¥2500.00"},
      {"at the threshold one payment", 99900, PaymentOptions{false, false, true}, 99900, "alipay",
       SeatPaymentLane::split, 1, false, "确认支付 ¥999.00"},
      {"no threshold", 250000, PaymentOptions{false, false, true}, 0, "alipay", SeatPaymentLane::split, 0, false,
       "确认支付 ¥2500.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = sheet(quoteOf(c.price, c.options), c.threshold);
    EXPECT_EQ(s->payType(), QString::fromLatin1(c.payType));
    EXPECT_EQ(s->route(), c.lane);
    EXPECT_EQ(s->chunkCount(), c.chunks);
    // The sheet is never shown, so isVisible would be false for all its children; isVisibleTo
    // tells whether the label would appear along with the sheet.
    EXPECT_EQ(s->splitNotice()->isVisibleTo(s.get()), c.notice);
    if (c.notice) {
      EXPECT_TRUE(s->splitNotice()->text().contains(QStringLiteral("约 3 笔")));
    }
    EXPECT_EQ(s->confirmButton()->text(), QString::fromUtf8(c.confirm));
    EXPECT_EQ(s->confirmButton()->isEnabled(), c.lane != SeatPaymentLane::none);
    EXPECT_EQ(s->selector()->isAvailable(), c.options.has_value());
  }
}

TEST_F(CustomPlanSheetTest, ValidCouponChangesThePriceAndIsPassedOn) {
  auto s = sheet(quoteOf(200000, PaymentOptions{true, true, false}));
  // The spaces around the code are deliberate: both the request and the confirmed selection must
  // carry it trimmed.
  verifyWith(*s, QStringLiteral("  TEAM20 "),
             ok({{"valid", true}, {"original_price_fen", 200000}, {"charged_amount_fen", 150000},
                 {"payment_options", {{"balance", true}, {"direct", true}, {"split", false}}}}));
  EXPECT_EQ(asked, QStringList{QStringLiteral("TEAM20@11")}) << "trimmed, for the quote's shop";
  EXPECT_EQ(s->priceLabel()->text(), QStringLiteral("¥1500.00"));
  EXPECT_EQ(s->couponNote()->text(), QStringLiteral("已用优惠码（原价 ¥2000.00）"));
  EXPECT_EQ(s->confirmButton()->text(), QStringLiteral("确认支付 ¥1500.00"));
  EXPECT_FALSE(s->verifyButton()->isVisibleTo(s.get()));
  EXPECT_TRUE(s->removeButton()->isVisibleTo(s.get()));
  QSignalSpy spy(s.get(), &CustomPlanConfirmSheet::confirmed);
  s->confirm();
  // The second call stands for a double press and must emit nothing, or the order would be placed
  // twice.
  s->confirm();
  ASSERT_EQ(spy.size(), 1) << "a confirmation is sent once";
  // The first front is the emission, the second its only argument, a QVariant around the
  // selection.
  const auto choice = spy.front().front().value<SeatSelection>();
  EXPECT_EQ(choice.coupon, QStringLiteral("TEAM20"));
  // The amount after the coupon, not the quote's 200000.
  EXPECT_EQ(choice.expectedAmountFen, 150000);
  EXPECT_EQ(choice.lane, SeatPaymentLane::balance);
}

TEST_F(CustomPlanSheetTest, CouponWithoutOptionsFallsBackAndRemovalRestores) {
  auto s = sheet(quoteOf(200000, PaymentOptions{true, true, false}));
  ASSERT_EQ(s->payType(), kPayBalance);
  // The answer names no payment options, and the quote's are not kept in their place: balance is
  // no longer allowed, the pay type falls back to Alipay and no lane is left, though the price
  // itself did change.
  verifyWith(*s, QStringLiteral("NOOPT"), ok({{"valid", true}, {"original_price_fen", 200000}, {"charged_amount_fen", 180000}}));
  EXPECT_EQ(s->payType(), kPayAlipay);
  EXPECT_EQ(s->route(), SeatPaymentLane::none);
  EXPECT_EQ(s->confirmButton()->text(), QStringLiteral("当前支付方式不可用"));
  s->removeCoupon();
  EXPECT_EQ(s->couponField()->text(), QString());
  EXPECT_EQ(s->priceLabel()->text(), QStringLiteral("¥2000.00"));
  EXPECT_EQ(s->payType(), kPayAlipay) << "removal leaves the pay type";
  // The quote's options are back and allow direct payment. Since the pay type stayed on Alipay,
  // the lane is now direct and not the balance lane the sheet opened with.
  EXPECT_EQ(s->route(), SeatPaymentLane::direct);
}

TEST_F(CustomPlanSheetTest, FailedChecksKeepThePrice) {
  struct Case {
    const char* name;
    ShopCallResult answer;
    const char* error;
  };
  // The service's own message is shown if it sent one. Without it, a refusal reads as an invalid
  // coupon, while an error code or unusable data reads as a failed check.
  const Case cases[] = {
      // Charging 0 for a plan because a field was missing would be the
      // service's price never given.
      {"valid without the charged amount", ok({{"valid", true}, {"original_price_fen", 200000}}), "优惠码校验失败"},
      {"refused without a message", ok({{"valid", false}, {"message", ""}}), "优惠码无效"},
      {"refused with its message", ok({{"valid", false}, {"message", "已过期"}}), "已过期"},
      {"an error answer without a message", ShopCallResult{1030, {}, Json()}, "优惠码校验失败"},
      {"a network failure", ShopCallResult{-1, QStringLiteral("网络异常，请稍后重试"), Json()}, "网络异常，请稍后重试"},
      {"a value of the wrong type", ok({{"valid", true}, {"charged_amount_fen", "free"}}), "优惠码校验失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sheet for each case, so an error text cannot come from the one before.
    auto s = sheet(quoteOf(200000, PaymentOptions{true, true, false}));
    verifyWith(*s, QStringLiteral("X"), c.answer);
    EXPECT_EQ(s->couponError()->text(), QString::fromUtf8(c.error));
    EXPECT_EQ(s->priceLabel()->text(), QStringLiteral("¥2000.00"));
    // The label and the amount are checked separately, because the amount is what a confirmation
    // would send.
    EXPECT_EQ(s->amountFen(), 200000);
    EXPECT_TRUE(s->verifyButton()->isEnabled()) << "the user may verify again";
  }
}

TEST_F(CustomPlanSheetTest, AMissingChargeKeepsAnEarlierConfirmedCoupon) {
  auto s = sheet(quoteOf(200000, PaymentOptions{true, true, false}));
  verifyWith(*s, QStringLiteral("A"), ok({{"valid", true}, {"original_price_fen", 200000}, {"charged_amount_fen", 150000},
                                          {"payment_options", {{"balance", true}, {"direct", true}, {"split", false}}}}));
  // Coupon A is taken off before B is checked, so the amount to keep is the quote's 200000 and not
  // A's 150000.
  s->removeCoupon();
  // Valid but without a charged amount, so B counts as a failed check and must not become the
  // applied coupon.
  verifyWith(*s, QStringLiteral("B"), ok({{"valid", true}}));
  EXPECT_EQ(s->amountFen(), 200000);
  EXPECT_FALSE(s->appliedCoupon().has_value());
}

TEST_F(CustomPlanSheetTest, TypedButUnverifiedCouponIsNotPassedOn) {
  auto s = sheet(quoteOf(200000, PaymentOptions{false, true, false}));
  s->openCouponEntry();
  // Only filled in, with no verify call, so the service never gave a price for it.
  s->couponField()->setText(QStringLiteral("NEVERCHECKED"));
  QSignalSpy spy(s.get(), &CustomPlanConfirmSheet::confirmed);
  s->confirm();
  ASSERT_EQ(spy.size(), 1);
  const auto choice = spy.front().front().value<SeatSelection>();
  // The selection takes the coupon from a passed check, not from the field, and the expected
  // amount stays the quote's.
  EXPECT_EQ(choice.coupon, QString());
  EXPECT_EQ(choice.payType, kPayAlipay);
  EXPECT_EQ(choice.lane, SeatPaymentLane::direct);
  EXPECT_EQ(choice.expectedAmountFen, 200000);
}

}  // namespace
}  // namespace quorvex::test
