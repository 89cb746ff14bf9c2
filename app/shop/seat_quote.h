#pragma once
// The custom plan page's quote: each seat change starts a round, a drag
// asks once 400 ms after the user pauses, only the latest round's answer is
// kept, and a quote counts as expired 30 s before the service's limit.
//
//   SeatQuoter quoter(context, [page] { return page && page->isVisible(); });
//   quoter.requoteForSeats(7);                     // asks 400 ms later
//   if (auto q = quoter.currentQuote()) buy(*q);   // none once expired
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/clock.h"
#include "shop/shop_records.h"

namespace quorvex {

class AppContext;
class ApiClient;

struct CustomPlanQuoteState {
  SeatQuotePhase status = SeatQuotePhase::idle;
  int round = 0;
  std::optional<CustomPlanQuote> quote;
  std::optional<qint64> expiresAtMs;
  QString errorMessage;

  int beginRound();
  // Each is ignored (false) unless the round is the current one.
  bool applyQuote(int round, CustomPlanQuote quote, qint64 nowMs);
  bool applyError(int round, QString message);
};

class SeatQuoter {
 public:
  SeatQuoter(AppContext& context, std::function<bool()> shown);
  SeatQuoter(ApiClient& api, Clock& clock, std::function<bool()> shown);
  ~SeatQuoter();

  void requoteForSeats(double seats, bool immediate = false);
  // A preset enterprise item: quoted by its shop id at once, no seat count.
  void requoteForShop(qint64 shopId);
  // The quote while it has not expired.
  std::optional<CustomPlanQuote> currentQuote() const;
  const CustomPlanQuoteState& state() const { return state_; }
  qint64 seats() const { return seats_; }
  // Called after every change of the state.
  std::function<void()> changed;

 private:
  void quoteStep(int round);
  ApiClient* api_;
  Clock* clock_;
  std::function<bool()> shown_;
  CustomPlanQuoteState state_;
  qint64 seats_ = 0;
  std::optional<qint64> shopId_;
  std::unique_ptr<Timer> timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvex
