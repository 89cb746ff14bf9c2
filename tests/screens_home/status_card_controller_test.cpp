// The status card's fetch lifecycle: spacing, forced spacing, cool-downs,
// expiry and the basis check under a fake clock with the fetch answered at
// its port; then the real fetch against the service double.
#include <QCoreApplication>

#include "api/api_client.h"
#include "api/status_card_fetch.h"
#include "foundation/async/clock.h"
#include "models/enums/screen_enums.h"
#include "screens/home/status_card/status_card_controller.h"
#include "status_card_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "../api/api_test_support.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Every field except the id goes into localCardBasis, so a test that changes userClass afterwards
// makes a card built for this user stop fitting. The shift uses LL because 100 << 30 is
// 107374182400, beyond a 32-bit int.
UserInfo demoUser() {
  UserInfo u;
  u.id = 5;
  u.userClass = 1;
  u.planExpire = 0;
  u.hasBought = true;
  u.planType = QStringLiteral("P");
  u.transferTotal = 100LL << 30;
  return u;
}

// The basis is computed from `u`, so the card fits exactly as long as the session's user keeps the
// same account fields. The default of 300 s lies between the parser's limits of 30 and 3600 and is
// used unchanged.
Json cardFor(const UserInfo& u, int maxAge = 300) {
  return statusCardFor(u, maxAge, {{"key", "k"}, {"title", "套餐有效"}});
}

// The constructor runs before SetUp, while `clock` is still null, so it may only fill the session
// and must not touch the clock.
class StatusCardLifecycle : public StatusCardTest {
 protected:
  StatusCardLifecycle() { user = demoUser(); }
  // Call this before the trigger: the port copies `next` when a fetch runs, so a later change
  // reaches only later fetches. Resetting first keeps the code of an earlier failure out of the
  // answer.
  void answerCard(Json data) {
    next = ApiOutcome{};
    next.kind = ApiOutcomeKind::ok;
    next.data = std::move(data);
  }
  void answerFailure() {
    next = ApiOutcome{};
    next.kind = ApiOutcomeKind::server;
    next.code = 5000;
  }
};

TEST_F(StatusCardLifecycle, AttachFetchesAndShowsAFittingCard) {
  answerCard(cardFor(*user));
  StatusCardController cards(session, ports());
  int changes = 0;
  QObject::connect(&cards, &StatusCardController::viewChanged, [&] { ++changes; });
  cards.attach();
  settle();
  EXPECT_EQ(fetches, 1);
  ASSERT_TRUE(cards.view().active);
  EXPECT_EQ(cards.view().primary->title, QStringLiteral("套餐有效"));
  // Only a lower bound, so the test does not fix how many times the controller signals on the way
  // to the shown card.
  EXPECT_GE(changes, 1);
  // A shown card is kept: an automatic trigger does not fetch again.
  cards.evaluate(StatusCardTrigger::foreground);
  settle();
  EXPECT_EQ(fetches, 1);
}

// Fetches fall at 0 s, 61 s and 121 s. Two different rules hold the others back: an unchanged
// mismatch at 61 s, and the 60 s spacing at 81 s.
TEST_F(StatusCardLifecycle, AutomaticTriggersWithinAMinuteShareOneFetch) {
  answerCard(cardFor(demoUser()));
  user->userClass = 2;  // the card does not fit: nothing is shown
  StatusCardController cards(session, ports());
  cards.attach();
  settle();
  EXPECT_EQ(fetches, 1);
  EXPECT_FALSE(cards.view().active);
  // The same mismatching card is not fetched again while nothing changed.
  clock->advance(61s);
  // More than 60 s have passed, so spacing cannot be what stops this fetch; only the unchanged
  // basis can.
  cards.evaluate(StatusCardTrigger::foreground);
  settle();
  EXPECT_EQ(fetches, 1);
  // A local change of the basis lets the next trigger through, spaced by 60 s.
  user = demoUser();
  // The answer still carries the basis of class 1, so class 3 does not fit either. The fetch goes
  // out because the local basis differs from the one that was already found not to match.
  user->userClass = 3;
  cards.evaluate(StatusCardTrigger::foreground);
  settle();
  EXPECT_EQ(fetches, 2);
  // The basis has to change once more, or the mismatch rule would block the triggers and the
  // spacing would not be tested.
  user->userClass = 4;
  clock->advance(20s);
  // Two triggers 20 s after the second fetch are merged into one deferred fetch, due at 60 s: 20 s
  // + 39.999 s is still too early, and the last millisecond releases it.
  cards.evaluate(StatusCardTrigger::tokenRenewed);
  cards.evaluate(StatusCardTrigger::foreground);
  settle();
  EXPECT_EQ(fetches, 2);
  clock->advance(39999ms);
  settle();
  EXPECT_EQ(fetches, 2);
  clock->advance(1ms);
  settle();
  EXPECT_EQ(fetches, 3);
}

TEST_F(StatusCardLifecycle, ManualRefreshSoonAfterAnotherWaitsForTheRestOfTenSeconds) {
  answerCard(cardFor(*user));
  StatusCardController cards(session, ports());
  cards.attach();
  settle();
  // The attach fetch happened at this same fake instant, yet the refresh goes out at once: the ten
  // seconds are counted from an earlier manual refresh, not from an automatic fetch.
  cards.onUserAction(StatusCardTrigger::manualRefresh);
  settle();
  EXPECT_EQ(fetches, 2);
  clock->advance(5s);
  cards.onUserAction(StatusCardTrigger::manualRefresh);
  settle();
  EXPECT_EQ(fetches, 2);
  clock->advance(4999ms);
  settle();
  EXPECT_EQ(fetches, 2);
  clock->advance(1ms);
  settle();
  EXPECT_EQ(fetches, 3);
}

// The wait doubles from 10 minutes and is capped at 60, so an argument of 3 gives 60 and not 80.
// The argument is the number of failures before the current one: the first failure logs 10min, the
// second 20min.
TEST_F(StatusCardLifecycle, FailuresBackOffAndAManualRefreshWaitsForTheCooldown) {
  EXPECT_EQ(statusCardBackoffMinutes(0), 10);
  EXPECT_EQ(statusCardBackoffMinutes(1), 20);
  EXPECT_EQ(statusCardBackoffMinutes(2), 40);
  EXPECT_EQ(statusCardBackoffMinutes(3), 60);
  EXPECT_EQ(statusCardBackoffMinutes(9), 60);
  LogCapture logs;
  answerFailure();
  StatusCardController cards(session, ports());
  cards.attach();
  settle();
  EXPECT_TRUE(logs.contains("[status-card] cooldown 10min: "));
  // No trigger is sent here; the end of the cool-down starts the fetch by itself.
  clock->advance(10min);  // cool-down ends: fetched again, fails again
  settle();
  EXPECT_EQ(fetches, 2);
  EXPECT_TRUE(logs.contains("[status-card] cooldown 20min: "));
  clock->advance(5min);
  cards.onUserAction(StatusCardTrigger::manualRefresh);
  settle();
  EXPECT_EQ(fetches, 2);  // only marked
  // Set before the clock moves, since the fetch at the end of the cool-down takes whatever `next`
  // holds then. The second cool-down runs from minute 10 to minute 30, and 10 + 5 + 15 reaches its
  // end.
  answerCard(cardFor(*user));
  clock->advance(15min);
  settle();
  EXPECT_EQ(fetches, 3);
  EXPECT_TRUE(cards.view().active);
}

TEST_F(StatusCardLifecycle, SwitchedOffAndInvalidCards) {
  struct Case {
    const char* what;
    Json data;
    const char* log;
  };
  // Both answers arrive with kind ok, so the cool-down comes from the content. The logged text is
  // "invalid:" followed by the reason from parseStatusCard.
  const Case cases[] = {
      {"switched off", Json{{"enabled", false}}, "[status-card] cooldown 60min: disabled"},
      {"invalid", Json{{"enabled", true}, {"contract_version", 2}}, "[status-card] cooldown 10min: invalid:contract_version:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture logs;
    answerCard(c.data);
    // A new controller for each case, because the 60 minute cool-down of the first would keep the
    // second from fetching.
    StatusCardController cards(session, ports());
    cards.attach();
    settle();
    EXPECT_FALSE(cards.view().active);
    EXPECT_TRUE(logs.contains(c.log));
  }
}

TEST_F(StatusCardLifecycle, AnExpiredCardIsReplacedWithoutAGapOrDropsWhenItsRefetchFails) {
  answerCard(cardFor(*user, 30));
  StatusCardController cards(session, ports());
  cards.attach();
  settle();
  ASSERT_TRUE(cards.view().active);
  Json newer = cardFor(*user, 30);
  newer["primary"]["title"] = "新卡片";
  answerCard(newer);
  bool gap = false;
  // The flag latches: one inactive view at any signal is remembered even if an active one follows.
  // Looking only at the final view would miss a short gap.
  QObject::connect(&cards, &StatusCardController::viewChanged, [&] { gap = gap || !cards.view().active; });
  clock->advance(30s);
  settle();
  EXPECT_EQ(fetches, 2);
  EXPECT_FALSE(gap);
  EXPECT_EQ(cards.view().primary->title, QStringLiteral("新卡片"));
  // The new card expires 30 s after its own fetch, at 60 s. With no replacement it must go, since
  // an expired card may not stay up.
  answerFailure();
  clock->advance(30s);
  settle();
  EXPECT_EQ(fetches, 3);
  EXPECT_FALSE(cards.view().active);
}

TEST_F(StatusCardLifecycle, WallClockExpiresACardAcrossASleep) {
  answerCard(cardFor(*user, 30));
  StatusCardController cards(session, ports());
  cards.attach();
  settle();
  ASSERT_TRUE(cards.view().active);
  clock->setWallMs(clock->nowMs() + 3600 * 1000);  // slept for an hour
  // A failure is needed here: a fresh fitting card would make the view active again and hide
  // whether the old one had expired.
  answerFailure();
  cards.evaluate(StatusCardTrigger::foreground);
  settle();
  EXPECT_FALSE(cards.view().active);
  EXPECT_EQ(fetches, 2);
}

TEST_F(StatusCardLifecycle, LosingTheUserStopsEverything) {
  answerCard(cardFor(*user));
  StatusCardController cards(session, ports());
  cards.attach();
  settle();
  ASSERT_TRUE(cards.view().active);
  user.reset();
  cards.onAccountChanged();
  // Checked without settle(), so the view has to be emptied inside onAccountChanged itself.
  EXPECT_FALSE(cards.view().active);
  cards.onUserAction(StatusCardTrigger::manualRefresh);
  // Two hours outlast the card's 300 s and the longest cool-down of 60 min, so a timer left
  // running would show up as a second fetch.
  clock->advance(2h);
  settle();
  EXPECT_EQ(fetches, 1);
}

TEST_F(StatusCardLifecycle, TheNextAccountAfterASignOutIsFetchedAtOnce) {
  answerCard(cardFor(*user));
  StatusCardController cards(session, ports());
  cards.attach();
  settle();
  ASSERT_EQ(fetches, 1);
  const auto first = user;
  user.reset();
  cards.onAccountChanged();  // signed out, seconds after the first fetch
  user = first;
  // The id is not part of the basis, so both accounts have the same one and only the id tells them
  // apart. No fake time passes either, so a surviving 60 s spacing would hold the second fetch
  // back.
  user->id += 1;
  answerCard(cardFor(*user));
  cards.attach();
  settle();
  EXPECT_EQ(fetches, 2) << "the spacing of the account that left does not hold the next one back";
  EXPECT_TRUE(cards.view().active);
}

// The real fetch through the API client, against the service double.
class StatusCardAgainstTheDouble : public ApiDoubleTest {};

TEST_F(StatusCardAgainstTheDouble, ShowsTheDoublesCardForTheSignedInUser) {
  signIn();
  ApiEnvelope info = waitRethrow(api().get(QStringLiteral("/client-api/v1/user/info")));
  ASSERT_EQ(info.code, 0);
  // The user comes from the double's own answer, so that the local basis can agree with the one in
  // the double's card.
  std::optional<UserInfo> user = UserInfo::fromJson(info.data);
  ASSERT_TRUE(user);
  SessionValues session;
  session.user = user;
  StatusCardPorts ports;
  ports.fetch = [this] { return fetchStatusCard(&api()); };
  StatusCardController cards(session, ports);
  bool changed = false;
  QObject::connect(&cards, &StatusCardController::viewChanged, [&] { changed = true; });
  cards.attach();
  while (cards.inFlight()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_TRUE(changed);
  ASSERT_TRUE(cards.view().active);
  EXPECT_EQ(cards.view().primary->title, QStringLiteral("套餐有效"));
  EXPECT_EQ(purchaseEntry(cards.view()), PurchaseEntry::inAppShop);
  // The double's service failing: a manual refresh keeps the still-valid card.
  LogCapture logs;
  service().setFault(host(0), "html");
  cards.onUserAction(StatusCardTrigger::manualRefresh);
  while (cards.inFlight()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_TRUE(logs.contains("[status-card] cooldown 10min: "));
  EXPECT_TRUE(cards.view().active);
}

}  // namespace
}  // namespace quorvex::test
