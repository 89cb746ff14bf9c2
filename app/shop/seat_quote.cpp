/*
 * Asks the service what a custom plan costs and keeps the answer for the page. A change opens a
 * round in CustomPlanQuoteState, drops the old quote and calls changed; quoteStep then posts
 * either the shop id or the seat count through loadQuote. The round number ties an answer to its
 * request, so a late one finds another round and is dropped. Callers read the price through
 * currentQuote, which also checks the clock.
 */
#include "shop/seat_quote.h"

#include <cmath>

#include "api/api_client.h"
#include "foundation/app_context.h"
#include "foundation/async/shared_task.h"
#include "shop/shop_services.h"
#include "shop/shop_texts.h"
#include "shop/quote_loader.h"

namespace quorvex {
namespace {

Json seatsBody(qint64 seats) { return Json{{"seats", seats}}; }

}  // namespace

// Clears the old quote along with its expiry and error, so a price for the previous choice cannot
// be bought while the new one is being asked.
int CustomPlanQuoteState::beginRound() {
  ++round;
  status = SeatQuotePhase::quoting;
  quote.reset();
  expiresAtMs.reset();
  errorMessage.clear();
  return round;
}

bool CustomPlanQuoteState::applyQuote(int r, CustomPlanQuote q, qint64 nowMs) {
  if (r != round) return false;
  // Expired 30 s early, so a purchase never leaves with a quote about to lapse.
  const qint64 leftMs = (q.quoteExpireInSeconds - 30) * 1000;
  // A limit of 300 s gives 270,000 ms from now. A limit of 20 s gives -10,000, raised to 0, so
  // currentQuote treats that quote as expired at once.
  expiresAtMs = nowMs + std::max<qint64>(0, leftMs);
  quote = std::move(q);
  status = SeatQuotePhase::quoted;
  return true;
}

bool CustomPlanQuoteState::applyError(int r, QString message) {
  if (r != round) return false;
  status = SeatQuotePhase::error;
  errorMessage = std::move(message);
  quote.reset();
  expiresAtMs.reset();
  return true;
}

SeatQuoter::SeatQuoter(AppContext& context, std::function<bool()> shown)
    : SeatQuoter(context.service<ApiClient>(), context.service<ClockService>().clock(), std::move(shown)) {}
SeatQuoter::SeatQuoter(ApiClient& api, Clock& clock, std::function<bool()> shown)
    : api_(&api), clock_(&clock), shown_(std::move(shown)) {}
SeatQuoter::~SeatQuoter() = default;

std::optional<CustomPlanQuote> SeatQuoter::currentQuote() const {
  if (!state_.quote || !state_.expiresAtMs || clock_->nowMs() >= *state_.expiresAtMs) return std::nullopt;
  return state_.quote;
}

void SeatQuoter::requoteForSeats(double seats, bool immediate) {
  const qint64 n = std::llround(seats);
  // The same count is not asked again while its round is quoting, quoted or failed; immediate
  // forces a new round, for instance after an error.
  if (n == seats_ && state_.status != SeatQuotePhase::idle && !immediate) return;
  const int round = state_.beginRound();
  seats_ = n;
  shopId_.reset();
  timer_.reset();
  if (changed) changed();
  if (immediate) {
    quoteStep(round);
    return;
  }
  // Each further change replaces this timer. Even a late call would carry an old round, for which
  // loadQuote sends nothing.
  timer_ = clock_->startSingleShot(std::chrono::milliseconds(400), [this, round] { quoteStep(round); });
}

void SeatQuoter::requoteForShop(qint64 shopId) {
  const int round = state_.beginRound();
  shopId_ = shopId;
  timer_.reset();
  if (changed) changed();
  quoteStep(round);
}

void SeatQuoter::quoteStep(int round) {
  // Expires with the quoter; the callbacks test it before they touch self.
  std::weak_ptr<int> alive = alive_;
  SeatQuoter* self = this;
  const Json body = shopId_ ? Json{{"shop_id", *shopId_}} : seatsBody(seats_);
  // The page's one late-answer rule: only the latest round, only while shown.
  QuoteLoad<ShopCallResult> load{
      .currentRequest = [alive, self] { return alive.expired() ? -1 : self->state_.round; },
      .shown = [alive, self] { return !alive.expired() && self->shown_ && self->shown_(); },
      .fetch = [alive, self, body]() -> QCoro::Task<ShopCallResult> {
        return shopPost(*self->api_, QStringLiteral("/client-api/v1/shop/custom-plan/quote"), body);
      },
      .store =
          [self, round](ShopCallResult r) {
            // Runs straight after shown() answered true, with no wait between, so self still
            // stands here.
            bool applied = false;
            if (r.ok() && r.data.is_object()) {
              try {
                applied = self->state_.applyQuote(round, readCustomPlanQuote(r.data), self->clock_->nowMs());
              } catch (const JsonReadError&) {
                // An unreadable quote leaves the round quoting; the next change asks again.
              }
            } else {
              applied = self->state_.applyError(round, r.message.isEmpty() ? shopText("shopQuoteFailed") : r.message);
            }
            if (applied && self->changed) self->changed();
          },
  };
  SharedTask<bool>::start(loadQuote(std::move(load), round));
}

}  // namespace quorvex
