// The custom plan page's quote against the double on a fake clock: one
// request per pause in a drag, only the latest round kept, expiry 30 s
// before the service's limit.
#include "shop/seat_quote.h"

#include "shop_flow_support.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

TEST(SeatQuoteStateTest, AQuoteExpiresThirtySecondsBeforeTheServicesLimitAndALateRoundIsIgnored) {
  struct Case {
    qint64 expireIn;
    qint64 expiresAfterMs;
  };
  const Case cases[] = {{20, 0}, {30, 0}, {90, 60'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expireIn);
    CustomPlanQuoteState s;
    const int round = s.beginRound();
    CustomPlanQuote q;
    q.quoteExpireInSeconds = c.expireIn;
    EXPECT_FALSE(s.applyQuote(round - 1, q, 1000));
    EXPECT_TRUE(s.applyQuote(round, q, 1000));
    EXPECT_EQ(*s.expiresAtMs, 1000 + c.expiresAfterMs);
  }
}

class SeatQuoteTest : public ShopFlowTest {
 protected:
  std::vector<qint64> quotedSeats() {
    std::vector<qint64> out;
    for (const auto& r : sent("custom-plan/quote"))
      out.push_back(DevService::json::parse(r["body"].get<std::string>())["seats"].get<qint64>());
    return out;
  }
  bool shown = true;
};

TEST_F(SeatQuoteTest, ADragAsksOnceForTheLastCountAfterAPauseAndTheQuoteLapsesEarly) {
  SeatQuoter quoter(context(), [this] { return shown; });
  quoter.requoteForSeats(3);
  clock_->advance(100ms);
  quoter.requoteForSeats(4);
  clock_->advance(100ms);
  quoter.requoteForSeats(5.4);
  clock_->advance(399ms);
  spinFor(50ms);
  EXPECT_TRUE(quotedSeats().empty());
  clock_->advance(1ms);
  ASSERT_TRUE(spin([&] { return quoter.state().status == SeatQuotePhase::quoted; }));
  EXPECT_EQ(quotedSeats(), std::vector<qint64>{5});
  ASSERT_TRUE(quoter.currentQuote());
  EXPECT_EQ(quoter.currentQuote()->seats, 5);
  // The same count again, with a quote shown, asks nothing.
  quoter.requoteForSeats(5);
  EXPECT_EQ(quoter.state().status, SeatQuotePhase::quoted);
  // The double's quotes run 600 s.
  clock_->advance(569s);
  EXPECT_TRUE(quoter.currentQuote());
  clock_->advance(1s);
  EXPECT_FALSE(quoter.currentQuote());
}

TEST_F(SeatQuoteTest, AnAnswerForAnOlderRoundChangesNothing) {
  SeatQuoter quoter(context(), [this] { return shown; });
  quoter.requoteForSeats(6, true);
  quoter.requoteForSeats(7, true);
  ASSERT_TRUE(spin([&] { return quoter.state().status == SeatQuotePhase::quoted; }));
  spinFor(100ms);
  EXPECT_EQ(quotedSeats(), (std::vector<qint64>{6, 7}));
  EXPECT_EQ(quoter.state().quote->seats, 7);
  EXPECT_EQ(quoter.state().round, 2);
}

}  // namespace
}  // namespace quorvex::test
