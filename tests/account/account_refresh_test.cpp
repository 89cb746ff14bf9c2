// Account refresh rounds on a fake clock: throttles, the failure window and
// its manual bypass, joining, the purchase's own round and the boundary.
#include "account/account_refresh.h"
#include "foundation/async/shared_task.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "l10n/localized_message.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using S = AccountRefreshSource;

// Drives AccountRefresh through ports whose answers the tests set, while time moves only through
// the fake clock. userFetches counts the user-info requests, which tells a round that ran from one
// that was throttled, held back or joined. The rounds of one test share the state kept in
// refresh_, so the order of calls and clock advances matters. Loops keep their cases apart by
// resetForAuthBoundary, a long advance, a forced round or an AccountRefresh of their own.
const QString kJustRefreshed = QString::fromUtf8("账户信息刚刚已刷新");

class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = &FakeClock::install(home_.context());
    // The answers are compared in the Chinese table.
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
    AccountRefreshPorts ports;
    // The ports read the flags when they are called, not when they are built, so a test can change
    // userOk or holdUser between two rounds of the same refresh_.
    ports.fetchUserInfo = [this] {
      ++userFetches;
      if (holdUser) {
        // Suspends the round until the test completes this completer. A later held fetch replaces
        // it, so only the latest one can be finished.
        pendingUser.emplace();
        return pendingUser->task().wait();
      }
      return SharedTask<bool>::ready(userOk).wait();
    };
    ports.fetchConfig = [this] {
      ConfigFetchOutcome o;
      if (!configOk) o.error = "down";
      return SharedTask<ConfigFetchOutcome>::ready(o).wait();
    };
    ports.legs.add(AccountRefreshLeg::plans, QStringLiteral("plans"),
                   [this](bool) { return SharedTask<bool>::ready(shopOk).wait(); });
    refresh_ = std::make_unique<AccountRefresh>(home_.context(), ports);
  }
  // Waits until the round has ended, so it must not be used while holdUser is set; tests that hold
  // the fetch call refresh() themselves.
  AccountRefreshResult run(S source, bool force = false, bool config = false, bool shop = false) {
    return waitRethrow(refresh_->refresh(source, force, config, shop));
  }

  TempHome home_;
  FakeClock* clock_ = nullptr;
  std::unique_ptr<AccountRefresh> refresh_;
  int userFetches = 0;
  bool userOk = true;
  bool configOk = true;
  bool shopOk = true;
  bool holdUser = false;
  std::optional<Completer<bool>> pendingUser;
};

TEST_F(Refresh, SecondPressWithinTwelveSecondsOfASuccessSendsNothing) {
  EXPECT_TRUE(run(S::manualButton).ok);
  clock_->advance(5s);
  const AccountRefreshResult again = run(S::manualButton);
  EXPECT_FALSE(again.ok);
  EXPECT_TRUE(again.quiet);
  EXPECT_EQ(again.message, kJustRefreshed);
  EXPECT_EQ(userFetches, 1);
  // 5 + 8 = 13 seconds after the first success, past the twelve. The refused press at 5 seconds
  // did not start the count again, or only 8 would have passed and this press would be refused
  // too.
  clock_->advance(8s);
  EXPECT_TRUE(run(S::manualButton).ok);
  EXPECT_EQ(userFetches, 2);
  EXPECT_TRUE(refresh_->lastSuccessAt());
}

TEST_F(Refresh, FailureWindowHoldsAutomaticSourcesAndAPressBypassesItOnce) {
  struct Case {
    const char* name;
    bool bypassSucceeds;
    QString secondPress;
  };
  // The second press comes 5 seconds after the bypass, which leaves 12 - 5 = 7 to wait. After a
  // failed bypass the sentence names those 7 seconds; after a successful one it says the account
  // was just refreshed.
  const Case cases[] = {
      {"bypass round fails again", false, QString::fromUtf8("请稍等 7 秒再刷新")},
      {"bypass round succeeds", true, kJustRefreshed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case ends with its failure window still holding, and without this reset the
    // appResume round below would come back quiet instead of failing.
    refresh_->resetForAuthBoundary();
    userFetches = 0;
    userOk = false;
    const AccountRefreshResult failed = run(S::appResume);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.quiet);
    clock_->advance(1s);
    // The window was opened by appResume and holds shopVisible as well, so it belongs to the
    // automatic sources together and not to the one that failed.
    const AccountRefreshResult held = run(S::shopVisible);
    EXPECT_EQ(held.message, QString::fromUtf8("暂时无法刷新（失败后自动退避中）"));
    EXPECT_TRUE(held.quiet);
    EXPECT_EQ(userFetches, 1);
    userOk = c.bypassSucceeds;
    run(S::manualButton);
    EXPECT_EQ(userFetches, 2);
    clock_->advance(5s);
    const AccountRefreshResult second = run(S::manualButton);
    EXPECT_EQ(second.message, c.secondPress);
    EXPECT_TRUE(second.quiet);
    EXPECT_EQ(userFetches, 2);
    // The bypass never clears the automatic window.
    EXPECT_TRUE(run(S::appResume).quiet);
    EXPECT_EQ(userFetches, 2);
    userOk = true;
  }
}

TEST_F(Refresh, SignOutDuringTheUserLegEndsTheRoundQuietlyAndLeavesNoWindow) {
  holdUser = true;
  LogCapture logs;
  auto round = refresh_->refresh(S::manualButton);
  // The task runs up to the held fetch without being awaited, so the completer already exists here
  // and the boundary can be crossed in the middle of the round.
  ASSERT_TRUE(pendingUser);
  EXPECT_TRUE(refresh_->busy());
  refresh_->resetForAuthBoundary();
  // Has to come after the reset, because the round notices the boundary once the fetch returns.
  // The answer is false on purpose: in a live round it would open a failure window, which the
  // automatic shopVisible round below would run into.
  pendingUser->complete(false);
  const AccountRefreshResult r = waitRethrow(std::move(round));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.quiet);
  EXPECT_TRUE(r.message.isEmpty());
  EXPECT_TRUE(logs.contains("auth boundary crossed (after-user-info) — abort"));
  EXPECT_FALSE(refresh_->busy());
  holdUser = false;
  EXPECT_TRUE(run(S::shopVisible).ok);  // no failure window was left behind
  EXPECT_EQ(userFetches, 2);
}

TEST_F(Refresh, CallersJoinTheRunningRoundButAPurchaseRunsItsOwn) {
  holdUser = true;
  auto first = refresh_->refresh(S::appResume);
  auto joined = refresh_->refresh(S::manualButton);
  auto purchase = refresh_->refresh(S::purchaseSuccess, true, true, true);
  // Three calls but one fetch: the first two share a round, and the purchase waits for it to end
  // before starting its own.
  EXPECT_EQ(userFetches, 1);
  // Must be cleared before the completion, since the purchase's round fetches once the first has
  // ended and would otherwise hang on a new completer that nobody completes.
  holdUser = false;
  pendingUser->complete(true);
  EXPECT_TRUE(waitRethrow(std::move(first)).ok);
  EXPECT_TRUE(waitRethrow(std::move(joined)).ok);
  EXPECT_TRUE(waitRethrow(std::move(purchase)).ok);
  EXPECT_EQ(userFetches, 2);
}

TEST_F(Refresh, RecentAutomaticRefreshIsNotRepeated) {
  for (S source : {S::shopVisible, S::appResume}) {
    SCOPED_TRACE(memberName(source).toStdString());
    refresh_->resetForAuthBoundary();
    userFetches = 0;
    EXPECT_TRUE(run(source, false, false, true).ok);
    clock_->advance(59s);
    const AccountRefreshResult again = run(source, false, false, true);
    // A repeated automatic round counts as ok and skipped, unlike a throttled button press, which
    // is not ok but quiet.
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.skipped);
    EXPECT_EQ(userFetches, 1);
    EXPECT_TRUE(run(source, true, false, true).ok);  // forced
    EXPECT_EQ(userFetches, 2);
  }
}

TEST_F(Refresh, WhichLegsDecideBySource) {
  struct Case {
    S source;
    bool configOk;
    bool shopOk;
    bool ok;
  };
  // A purchase needs both the config and the plans leg, shopVisible needs only the plans, and the
  // button and appResume need neither. userOk stays true, so the user leg does not decide any
  // case.
  const Case cases[] = {
      {S::purchaseSuccess, false, true, false}, {S::purchaseSuccess, true, false, false},
      {S::purchaseSuccess, true, true, true},   {S::shopVisible, false, true, true},
      {S::shopVisible, true, false, false},     {S::manualButton, false, false, true},
      {S::appResume, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(memberName(c.source).toStdString() + " config=" + std::to_string(c.configOk) +
                 " shop=" + std::to_string(c.shopOk));
    configOk = c.configOk;
    shopOk = c.shopOk;
    // The cases share refresh_ and the clock stands still, so each round is forced; an unforced
    // one could be answered by a throttle instead of by its legs.
    EXPECT_EQ(run(c.source, true, true, true).ok, c.ok);
  }
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

// What the account page's button shows of a round: nothing for a round that
// went through or stayed quiet, the round's own sentence, else the default.
TEST_F(Refresh, TheButtonShowsOnlyAFailureWithItsSentence) {
  EXPECT_EQ(waitRethrow(refreshUser(refresh_.get())), std::nullopt) << "a round that went through";
  clock_->advance(5s);
  EXPECT_EQ(waitRethrow(refreshUser(refresh_.get())), std::nullopt) << "quiet: just refreshed";
  // 5 + 20 = 25 seconds after the success, past the twelve, so this press reaches the failing
  // fetch instead of the quiet answer.
  clock_->advance(20s);
  userOk = false;
  const std::optional<QString> failed = waitRethrow(refreshUser(refresh_.get()));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->isEmpty());
  EXPECT_NE(*failed, kJustRefreshed);
}

// Before the start-up update check: a signed-in account's round first, then
// the hosts; signed out or without a refresh, only the hosts.
TEST_F(Refresh, TheUpdateCheckWaitsForTheAccountsRoundThenTheHosts) {
  struct Case {
    const char* name;
    bool withRefresh;
    bool signedIn;
    int userFetches;
  };
  const Case cases[] = {{"signed in", true, true, 1}, {"signed out", true, false, 0}, {"no refresh", false, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_->advance(1h);  // past every throttle of the round before
    userFetches = 0;
    holdUser = true;
    int resolves = 0;
    // Starts at -1 so that a resolver that never ran cannot pass for one that ran with 0 fetches
    // before it.
    int fetchesAtResolve = -1;
    // Started without being awaited, so the signed-in case can be looked at while its round is
    // still held.
    auto waiting = SharedTask<>::start(refreshBeforeUpdateCheck(
        c.withRefresh ? refresh_.get() : nullptr, [&c] { return c.signedIn; },
        [&]() -> QCoro::Task<> {
          ++resolves;
          fetchesAtResolve = userFetches;
          co_return;
        }));
    if (c.userFetches) {
      EXPECT_EQ(resolves, 0) << "the hosts waited for the round";
      ASSERT_TRUE(pendingUser);
      pendingUser->complete(true);
    }
    waitRethrow(waiting.wait());
    EXPECT_EQ(resolves, 1);
    EXPECT_EQ(fetchesAtResolve, c.userFetches);
    // Otherwise the ASSERT_TRUE above could pass on a completer left by an earlier case.
    pendingUser.reset();
  }
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

// The legs the subsystems above add: each one at the place runs, every one
// must come back for the round to count it, and a round that asks for a
// place nobody took fails instead of counting it done.
TEST_F(Refresh, APlacesLegsAllRunAndNoneTakenFailsTheRoundThatAsks) {
  struct Case {
    const char* name;
    std::vector<bool> legs;  // what each leg answers; none: the place not taken
    bool askPlans;
    bool ok;
    int runs;
  };
  const Case cases[] = {
      {"two legs, both back", {true, true}, true, true, 2},
      {"two legs, the second not back", {true, false}, true, false, 2},
      {"no leg, the round asks", {}, true, false, 0},
      {"no leg, the round does not ask", {}, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    AccountRefreshPorts ports;
    // fetchConfig stays unset, which is fine only because the round below passes config as false.
    ports.fetchUserInfo = [] { return SharedTask<bool>::ready(true).wait(); };
    for (std::size_t i = 0; i < c.legs.size(); ++i)
      ports.legs.add(AccountRefreshLeg::plans, QStringLiteral("leg%1").arg(i), [&runs, back = c.legs[i]](bool) {
        ++runs;
        return SharedTask<bool>::ready(back).wait();
      });
    // Not the fixture's refresh_, whose plans place already has a leg from SetUp; the cases with
    // no leg need a place that is still open.
    AccountRefresh refresh(home_.context(), ports);
    const AccountRefreshResult r = waitRethrow(refresh.refresh(S::shopVisible, true, false, c.askPlans));
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(ports.legs.placesNotTaken().isEmpty(), !c.legs.empty());
  }
}

}  // namespace
}  // namespace quorvex::test
