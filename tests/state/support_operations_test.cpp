// The controller's small decisions.
#include "state/support_operations.h"

#include <gtest/gtest.h>

#include "state/quote_loader.h"
#include "state/state_container.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Covers small decisions that mostly depend on their arguments alone, checked through tables of
// cases: reading a stat line, choosing an authorization notice, gating repeated work and judging
// whether the shop is on screen. The quote loader at the end is the asynchronous one: it asks its
// screen for the current request and visibility through callbacks, so a test can change the screen
// between the fetch and the answer.
TEST(SupportOperationsTest, StatLinesAndTheSetUidCoreTest) {
  struct Case {
    const char* line;
    bool parses;
    bool setUidCore;
  };
  // The fields are user id, group id and the mode in hex. 8ded is octal 106755, a regular file
  // with set-uid, set-gid and 0755; 81ed is octal 100755, without the two bits. A fourth field may
  // follow but has to be a number. The 1000:1000 row parses, yet fails the core test because root
  // doesn't own the file.
  const Case cases[] = {
      {"0:0:8ded", true, true},        {"0:0:81ed", true, false},  // 0755 without set-uid/gid
      {"1000:1000:8ded", true, false}, {"0:0:8dxd", false, false},
      {"0:0:18ded", false, false},  // more than four digits
      {"0:0", false, false},           {"0:0:8ded:12", true, true},
      {"0:0:8ded:x", false, false},    {"-1:0:8ded", false, false},
  };
  for (const Case& c : cases) {
    const auto stat = parseStatLine(QString::fromLatin1(c.line));
    EXPECT_EQ(stat.has_value(), c.parses) << c.line;
    // An unparsed line has no value to dereference, so setUidCore means nothing in those rows.
    if (stat) {
      EXPECT_EQ(isSetUidCore(*stat), c.setUidCore) << c.line;
    }
  }
}

TEST(SupportOperationsTest, LinuxAuthorizationNotices) {
  using K = TunAuthorizeFailureKind;
  using S = TunAuthorizationResult;
  // One input serves the whole test. Each case overwrites status and appImage only, so the values
  // set here and after the loop carry on to the later checks.
  LinuxAuthorizationInput in;
  in.tunEnabled = true;
  struct Case {
    S status;
    bool appImage;
    std::optional<AuthorizationNotice> notice;
  };
  for (const Case& c :
       {Case{S::authorized, false, std::nullopt},
        Case{S::unknown, false, AuthorizationNotice{K::linuxProbeUnknown}},
        Case{S::notAuthorized, true, AuthorizationNotice{K::linuxUnsupportedLocation}},
        Case{S::notAuthorized, false, AuthorizationNotice{K::linuxNeedsAuthorization}}}) {
    in.status = c.status;
    in.runningFromAppImage = c.appImage;
    EXPECT_EQ(classifyLinuxAuthorization(in), c.notice) << enumText(c.status).toStdString();
  }
  // Status is still notAuthorized from the last case. The expected value is a notice with default
  // fields, which is different from no notice at all.
  in.tunEnabled = false;
  EXPECT_EQ(classifyLinuxAuthorization(in), AuthorizationNotice{});  // due, without a kind
  // An interactive attempt that ended in an error is reported even though TUN is still off.
  in.route = TunAuthorizationRoute::interactive;
  in.status = S::error;
  EXPECT_EQ(classifyLinuxAuthorization(in), AuthorizationNotice{K::linuxNotCompleted});
}

TEST(SupportOperationsTest, PredicatesAndGates) {
  using B = std::optional<bool>;
  EXPECT_FALSE(bothAllowed([] { return B(false); }, [] { return B(true); }));
  // An unset answer counts as allowed; only an explicit false refuses, whichever side gives it.
  EXPECT_TRUE(bothAllowed([] { return B(); }, [] { return B(); }));
  EXPECT_FALSE(bothAllowed([] { return B(true); }, [] { return B(false); }));

  using O = LinuxAuthorizationRequestOutcome;
  EXPECT_EQ(flightDecision({.contextLost = true}), O::contextLost);
  // The owner of the flight applies its result even when a newer one exists; the next line shows
  // the same flag without ownership.
  EXPECT_EQ(flightDecision({.isOwner = true, .newerExists = true}), O::apply);
  EXPECT_EQ(flightDecision({.newerExists = true}), O::superseded);
  EXPECT_EQ(flightDecision({.joinedAnother = true}), O::joined);

  ClashConfig patch;
  patch.tun.device = QStringLiteral("Quorvex");
  const ClashConfig on = withTunEnabled(patch, true);
  EXPECT_TRUE(on.tun.enable);
  // Switching on and off again must give back the whole config, so nothing but the enable flag may
  // change, the device name included.
  EXPECT_EQ(withTunEnabled(on, false), patch);

  TempHome home;
  FakeClock& clock = FakeClock::install(home.context());
  OncePerWindow gate(&clock);
  EXPECT_TRUE(gate.allow(QStringLiteral("k")));
  clock.advance(29min);
  // Refused a minute before the window of 30 ends. The refusal doesn't start a new window, or the
  // last check, at 30 minutes, would fail too.
  EXPECT_FALSE(gate.allow(QStringLiteral("k")));
  EXPECT_TRUE(gate.allow(QStringLiteral("other")));
  clock.advance(1min);
  EXPECT_TRUE(gate.allow(QStringLiteral("k")));
}

TEST(SupportOperationsTest, LogChangeSuppressorLogsChangesAndCountsRepeats) {
  using A = LogChangeSuppressor::Answer;
  using V = LogChangeSuppressor::Verdict;
  // With a limit of 3 the first text is logged, two repeats are suppressed and the third repeat
  // gives a heartbeat carrying the count 3.
  LogChangeSuppressor suppressor(3);
  const QString a = QStringLiteral("a");
  EXPECT_EQ(suppressor.feed(a), (V{A::logChange, 0}));
  EXPECT_EQ(suppressor.feed(a), (V{A::suppress, 0}));
  EXPECT_EQ(suppressor.feed(a), (V{A::suppress, 0}));
  EXPECT_EQ(suppressor.feed(a), (V{A::heartbeat, 3}));
  // The count starts again after a heartbeat.
  EXPECT_EQ(suppressor.feed(a), (V{A::suppress, 0}));
  // A change is logged at once and resets the count, also back to an old value.
  EXPECT_EQ(suppressor.feed(QStringLiteral("b")), (V{A::logChange, 0}));
  // Only the text directly before counts, so "a" is a change again after "b", although it was
  // logged earlier.
  EXPECT_EQ(suppressor.feed(a), (V{A::logChange, 0}));
  EXPECT_EQ(suppressor.feed(a), (V{A::suppress, 0}));
  // An empty text is a value like any other, not "nothing seen yet".
  LogChangeSuppressor fresh(2);
  EXPECT_EQ(fresh.feed(QString()), (V{A::logChange, 0}));
  EXPECT_EQ(fresh.feed(QString()), (V{A::suppress, 0}));
}

TEST(SupportOperationsTest, TheShopPageIsVisibleOnlyWhereTheUserSeesIt) {
  StateContainer state;
  struct Case {
    bool shopTab;
    bool routeCurrent;
    PageLabel shellPage;
    bool visible;
  };
  const Case cases[] = {
      // A pushed shop page: its route alone decides.
      {false, true, PageLabel::dashboard, true},
      {false, false, PageLabel::shop, false},
      // The shell's shop tab: also the shell must show the shop.
      {true, true, PageLabel::shop, true},
      {true, true, PageLabel::proxies, false},
      {true, false, PageLabel::shop, false},
  };
  for (const Case& c : cases) {
    // The container is shared by all cases, so each one sets the page itself and doesn't depend on
    // the row before.
    state.currentPageLabelProvider.set(c.shellPage);
    EXPECT_EQ(isShopPageVisible(c.shopTab, c.routeCurrent, state), c.visible)
        << c.shopTab << c.routeCurrent << enumText(c.shellPage).toStdString();
  }
}

// The parameters are copied into the coroutine's frame, so the price outlives the lambda that
// passed it. A negative price stands for a refused quote and throws after the wait, so the failure
// arrives through the awaited task.
QCoro::Task<int> quoteAfter(Clock* clock, int price) {
  co_await clock->sleep(std::chrono::seconds(1));
  if (price < 0) throw std::runtime_error("quote refused");
  co_return price;
}

TEST(SupportOperationsTest, TheQuoteLoaderStoresOnlyTheLatestAnswerForAShownScreen) {
  TempHome home;
  FakeClock& clock = FakeClock::install(home.context());
  struct Screen {
    int request = 1;
    bool shown = true;
    int fetches = 0;
    QList<int> stored;
  };
  // The callbacks hold the screen by reference: they see changes made while the quote is pending,
  // and the screen must outlive the task.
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
    // A QCoro task starts running when it is called, so the fetch is already waiting on the clock
    // when the next lines change the screen.
    auto task = loadQuote(loadFor(screen, 120), c.captured);
    if (c.during == During::newerRequest) screen.request = 2;
    if (c.during == During::hidden) screen.shown = false;
    // Lets the pending quote finish. The outdated case never fetched, so for it this changes
    // nothing.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(waitRethrow(std::move(task)), c.stored) << c.name;
    EXPECT_EQ(screen.stored, c.stored ? QList<int>{120} : QList<int>{}) << c.name;
    // Tells the two kinds of refusal apart: an outdated request (captured 0, current 1) isn't
    // fetched at all, while the other two are fetched once and their answer dropped.
    EXPECT_EQ(screen.fetches, c.captured == 1 ? 1 : 0) << c.name;
  }

  Screen screen;
  auto failing = loadQuote(loadFor(screen, -1), 1);
  clock.advance(std::chrono::seconds(1));
  // The loader passes a failed fetch on to its caller instead of answering false, and stores
  // nothing.
  EXPECT_THROW(waitRethrow(std::move(failing)), std::runtime_error);
  EXPECT_TRUE(screen.stored.isEmpty());
}

}  // namespace
}  // namespace quorvex::test
