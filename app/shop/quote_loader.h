#pragma once
// Loads a price quote for a screen that may have asked again or gone away
// while the quote was on its way: only the answer to the screen's latest
// request is stored, and only while the screen is shown.
//
//   QuoteLoad<SeatQuote> load{.currentRequest = [w] { return w ? w->requestNo() : -1; },
//                             .shown = [w] { return w && w->isVisible(); },
//                             .fetch = [request] { return fetchCustomPlanQuote(request); },
//                             .store = [w](SeatQuote q) { if (w) w->showQuote(q); }};
//   auto task = loadQuote(std::move(load), captured);
#include <qcoro/qcorotask.h>

#include <functional>
#include <utility>

namespace quorvex {

template <class Quote>
struct QuoteLoad {
  // The screen's request number now.
  std::function<int()> currentRequest;
  std::function<bool()> shown;
  std::function<QCoro::Task<Quote>()> fetch;
  std::function<void(Quote)> store;
};

// True when the quote was stored. A failed fetch reaches the caller.
template <class Quote>
QCoro::Task<bool> loadQuote(QuoteLoad<Quote> load, int captured) {
  auto current = [&load, captured] {
    return load.currentRequest && load.currentRequest() == captured;
  };
  if (!current() || !load.fetch) co_return false;
  QCoro::Task<Quote> fetching = load.fetch();
  Quote quote = co_await std::move(fetching);
  // A newer request answered while this one was on its way must not be
  // overwritten by the older answer.
  if (!current() || !load.shown || !load.shown()) co_return false;
  if (load.store) load.store(std::move(quote));
  co_return true;
}

}  // namespace quorvex
