// The quote loader: only the answer to the screen's latest request, and
// only while the screen is shown, is stored.
#include "shop/quote_loader.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// The price picks the outcome: a negative one becomes an exception after the same second on the
// fake clock, so a refusal arrives just as late as an answer would.
QCoro::Task<int> quoteAfter(Clock* clock, int price) {
  co_await clock->sleep(std::chrono::seconds(1));
  if (price < 0) throw std::runtime_error("quote refused");
  co_return price;
}

TEST(QuoteLoaderTest, TheQuoteLoaderStoresOnlyTheLatestAnswerForAShownScreen) {
  TempHome home;
  FakeClock& clock = FakeClock::install(home.context());
  struct Screen {
    int request = 1;
    bool shown = true;
    int fetches = 0;
    QList<int> stored;
  };
  auto loadFor = [&clock](Screen& screen, int price) {
    return QuoteLoad<int>{
        .currentRequest = [&screen] { return screen.request; },
        .shown = [&screen] { return screen.shown; },
        .fetch =
            [&screen, &clock, price] {
              ++screen.fetches;
              return quoteAfter(&clock, price);
            },
        .store = [&screen](int quote) { screen.stored << quote; },
    };
  };

  // What happens to the screen between the sending of the request and its answer.
  enum class During { nothing, newerRequest, hidden };
  struct Case {
    const char* name;
    int captured;
    During during;
    bool stored;
  };
  const Case cases[] = {
      {"the answer to the current request", 1, During::nothing, true},
      {"a request already outdated is not sent", 0, During::nothing, false},
      {"a newer request while waiting", 1, During::newerRequest, false},
      {"the screen went away while waiting", 1, During::hidden, false},
  };
  for (const Case& c : cases) {
    Screen screen;
    // The coroutine runs at once up to its first wait, so the changes below fall after the fetch
    // and before the answer.
    auto task = loadQuote(loadFor(screen, 120), c.captured);
    if (c.during == During::newerRequest) screen.request = 2;
    if (c.during == During::hidden) screen.shown = false;
    clock.advance(std::chrono::seconds(1));
    // The result tells whether the quote was stored, and the list is checked beside it so that the
    // two cannot disagree.
    EXPECT_EQ(waitRethrow(std::move(task)), c.stored) << c.name;
    EXPECT_EQ(screen.stored, c.stored ? QList<int>{120} : QList<int>{}) << c.name;
    // Captured request 0 differs from the screen's 1, so nothing is fetched. The two late cases
    // have fetched by then and lose just the storing.
    EXPECT_EQ(screen.fetches, c.captured == 1 ? 1 : 0) << c.name;
  }

  Screen screen;
  auto failing = loadQuote(loadFor(screen, -1), 1);
  clock.advance(std::chrono::seconds(1));
  // A refused fetch reaches the caller as its own exception.
  EXPECT_THROW(waitRethrow(std::move(failing)), std::runtime_error);
  EXPECT_TRUE(screen.stored.isEmpty());
}

}  // namespace
}  // namespace quorvex::test
