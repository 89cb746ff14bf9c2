// The seats upgrade sheet: stepping, the pay route, a failed preview that
// keeps the last price, and an upgrade paid from the balance on the double.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "screens/shop/payment_method_selector.h"
#include "screens/shop/seat_upgrade_sheet.h"
#include "seat_double_fixture.h"

namespace quorvex::test {
namespace {

// Runs the seats upgrade sheet against the service double, with its preview and confirm ports
// wired to the real flows. A sheet starts from a preview fetched beforehand, a step asks for
// another, and a confirmation pays what is shown and ends in the done signal. Failures are
// injected per request path, and the ledger tells what was really charged. Stepping and confirming
// set their busy flags at once, so tests read those flags before letting events run.
class SeatUpgradeSheetTest : public SeatDoubleTest {
 protected:
  // A missing preview is recorded as a failure and replaced by an empty one, so the test goes on
  // to its own checks instead of reading an empty optional.
  SeatUpgradePreview previewFor(qint64 target) {
    auto p = waitRethrow(flows().previewUpgrade(target));
    EXPECT_TRUE(p.has_value());
    return p.value_or(SeatUpgradePreview{});
  }
  // The ports capture the fixture and only borrow the host, so both must outlive the sheet.
  // Without a host a test can step but should not confirm.
  std::unique_ptr<SeatUpgradeSheet> sheet(SeatUpgradePreview preview, ShopFlowHost* host = nullptr) {
    SeatUpgradePorts ports;
    ports.fetchPreview = [this](qint64 seats) { return flows().fetchUpgradePreview(seats); };
    ports.confirm = [this](ShopFlowHost* on, SeatUpgradePreview shown, QString payType) {
      return flows().confirmSeatUpgrade(on, std::move(shown), payType);
    };
    ports.pageHost = unowned(host);
    return std::make_unique<SeatUpgradeSheet>(std::move(preview), 0, std::move(ports));
  }
};

TEST_F(SeatUpgradeSheetTest, StepsStayAboveTheCurrentSizeAndBelowTheMaximum) {
  // With 2 seats now, 3 is the smallest target, which is why minus starts disabled.
  auto s = sheet(previewFor(3));  // the double's plan has 2 seats
  EXPECT_FALSE(s->minusButton()->isEnabled()) << "never below current + 1";
  EXPECT_TRUE(s->plusButton()->isEnabled());
  s->step(1);
  EXPECT_TRUE(s->quoting());
  EXPECT_FALSE(s->plusButton()->isEnabled()) << "no step while quoting";
  ASSERT_TRUE(spin([&] { return !s->quoting(); }));
  EXPECT_EQ(s->preview().targetSeats, 4);
  // Two added seats, from 2 to 4, cost ¥1000; the preview for 3 seats costs ¥500.
  EXPECT_EQ(s->topupLabel()->text(), QStringLiteral("¥1000"));
  EXPECT_EQ(s->confirmButton()->text(), QStringLiteral("确认支付 ¥1000"));
  EXPECT_TRUE(s->minusButton()->isEnabled());
  auto top = sheet(previewFor(50));
  EXPECT_FALSE(top->plusButton()->isEnabled());
}

TEST_F(SeatUpgradeSheetTest, AFailedPreviewKeepsTheLastPrice) {
  auto s = sheet(previewFor(3));
  // Set after the first preview was fetched, so it hits the one the step asks for.
  fault("custom-plan/upgrade-preview", "1006");
  s->step(1);
  ASSERT_TRUE(spin([&] { return !s->quoting(); }));
  EXPECT_EQ(s->message(), QStringLiteral("已拒绝"));
  EXPECT_EQ(s->preview().targetSeats, 3);
  EXPECT_EQ(s->topupLabel()->text(), QStringLiteral("¥500"));
}

TEST_F(SeatUpgradeSheetTest, AnUnavailableRouteIsRefusedBeforeAnythingIsSent) {
  SeatUpgradePreview p = previewFor(3);
  // With these options the balance has no route, while Alipay resolves to the split one, as the
  // last line checks. The sheet still starts on the balance, so confirming at once meets the
  // refusal.
  p.paymentOptions = PaymentOptions{false, false, true};
  ScriptedHost host;
  auto s = sheet(p, &host);
  ASSERT_EQ(s->payType(), kPayBalance);
  s->confirm();
  EXPECT_EQ(s->message(), QStringLiteral("该支付方式暂不可用，请换一种"));
  EXPECT_TRUE(sent("custom-plan/upgrade-purchase").empty());
  s->choosePayType(kPayAlipay);
  EXPECT_EQ(resolvePaymentRoute(s->preview().paymentOptions, s->payType()), SeatPaymentLane::split);
}

TEST_F(SeatUpgradeSheetTest, BalanceUpgradeOnTheDoubleClosesWithTrue) {
  setBalance(10'000'000);
  ScriptedHost host;
  auto s = sheet(previewFor(4), &host);
  QSignalSpy done(s.get(), &SeatUpgradeSheet::done);
  s->confirm();
  EXPECT_TRUE(s->submitting());
  EXPECT_EQ(s->confirmButton()->text(), QStringLiteral("处理中…"));
  ASSERT_TRUE(spin([&] { return done.size() == 1; }));
  // The signal's one argument tells the opener that the upgrade went through.
  EXPECT_TRUE(done.front().front().toBool());
  EXPECT_EQ(host.progressShown, 1);
  EXPECT_TRUE(host.messages.contains(QStringLiteral("套餐人数已增加并生效"))) << "the notice reaches the page";
  const auto charges = ledger();
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0]["kind"], "seats");
  EXPECT_EQ(charges[0]["amount_fen"], 100000);
}

TEST_F(SeatUpgradeSheetTest, APriceChangeOnPaymentShowsTheFreshOfferAndWaitsForTheUser) {
  setBalance(10'000'000);
  ScriptedHost host;
  SeatUpgradePreview stale = previewFor(4);
  // The double asks 100000 fen for the same 4 seats, so the sheet opens on a price 10000 too low.
  stale.topupFen = 90'000;
  stale.topupText = QStringLiteral("¥900");
  auto s = sheet(stale, &host);
  QSignalSpy done(s.get(), &SeatUpgradeSheet::done);
  const std::size_t previews = sent("custom-plan/upgrade-preview").size();
  // Holds for one request: the first confirmation is refused and the second gets through.
  fault("custom-plan/upgrade-purchase", "1013");
  s->confirm();
  // The refusal leads straight into a new preview, so both flags have to clear before the fresh
  // offer can be read.
  ASSERT_TRUE(spin([&] { return !s->submitting() && !s->quoting(); }));
  EXPECT_EQ(done.size(), 0) << "the sheet stays for a new confirmation";
  EXPECT_TRUE(ledger().empty());
  EXPECT_EQ(sent("custom-plan/upgrade-preview").size(), previews + 1);
  EXPECT_EQ(s->topupLabel()->text(), QStringLiteral("¥1000")) << "the fresh offer is shown";
  EXPECT_EQ(s->message(), QString()) << "the fresh offer replaces the price-change notice";

  s->confirm();
  ASSERT_TRUE(spin([&] { return done.size() == 1; }));
  const auto charges = ledger();
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0]["amount_fen"], 100000) << "what is paid is what was confirmed the second time";
}

TEST_F(SeatUpgradeSheetTest, ASheetThatGoesWhilePayingEndsTheFlowNotTheClient) {
  setBalance(10'000'000);
  ScriptedHost host;
  auto s = sheet(previewFor(4), &host);
  s->confirm();
  ASSERT_TRUE(s->submitting());
  s.reset();  // the answer is still on its way
  // The request had already left, so the service still charges once. Destroying the sheet stops
  // what would follow on the client, not the payment.
  ASSERT_TRUE(spin([&] { return ledger().size() == 1; }));
  settleEvents();
  EXPECT_EQ(host.progressShown, 0) << "nothing follows a payment whose sheet went";
  EXPECT_FALSE(host.messages.contains(QStringLiteral("套餐人数已增加并生效")));
}

}  // namespace
}  // namespace quorvex::test
