// "我已支付": the confirmation loop on a fake clock, against the real
// session state; the account refresh is scripted per attempt.
#include <QCoreApplication>

#include "account/auth_service.h"
#include "shop/payment_confirm.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using S = PaymentConfirmStatus;
using O = BlockedRefreshOutcome;
using namespace std::chrono_literals;

// Walks the confirmation loop through its phases by moving a fake clock and reading the state, the
// times of the refreshes and the log. The controller reaches the account through ports made of
// lambdas: a refresh notes its time, moves lastRefresh and then runs onRefresh, where a test plays
// the server by changing the current user. A consumer has to be attached before startOrJoin, or
// the start is rejected. The rules that judge one attempt are tested by themselves, as a function
// over a set of facts.
UserInfo expiredPlan(qint64 id = 7) {
  UserInfo u;
  u.id = id;
  u.email = "paid@quorvex.test";
  u.accountStatus = "expired";
  u.planExpire = 1000;
  u.userClass = 1;
  return u;
}

// Keeps user id 7, so this is the same account with a later expiry, 5000 after 1000. A different
// id would count as an account switch.
UserInfo renewed() {
  UserInfo u = expiredPlan();
  u.accountStatus = "active";
  u.planExpire = 5000;
  u.userClass = 2;
  u.hasBought = true;
  return u;
}

// The port lambdas capture this and use the members below. confirm_ is declared last and so
// destroyed first, while everything its ports touch still exists.
class PaymentConfirm : public TempHomeTest {
 protected:
  void SetUp() override {
    // Comes first because the controller is given this clock and start_ is read from it.
    clock_ = &FakeClock::install(home_.context());
    auth().setCurrentUser(expiredPlan());
    auth().setAuthState(AuthState::authenticated);
    PaymentConfirmPorts ports;
    ports.refreshAccount = [this]() -> QCoro::Task<AccountRefreshResult> {
      // Stored relative to start_, so the first attempt of a test that has not moved the clock is
      // at 0.
      refreshTimes.push_back(clock_->monotonicMs() - start_);
      // The answer came: the refresh's success time moves.
      lastRefresh = clock_->nowMs();
      // Runs after lastRefresh has been moved, so a test can take that change back and act as if
      // no answer had come.
      if (onRefresh) onRefresh(static_cast<int>(refreshTimes.size()));
      // Nothing is awaited, so the refresh finishes at once. That is why tests can read the result
      // of the first attempt right after startOrJoin.
      co_return AccountRefreshResult{.ok = true};
    };
    ports.viewShowsBlock = [](const UserInfo& u) { return u.blockReason().has_value(); };
    ports.lastRefreshAt = [this] { return lastRefresh; };
    ports.watchAccountStatus = [this](std::function<void()> changed) -> std::shared_ptr<void> {
      statusChanged = std::move(changed);
      auto handle = std::make_shared<int>(0);
      // Only a weak reference is kept here, so statusHandle expires as soon as the controller lets
      // go of its watch.
      statusHandle = handle;
      return handle;
    };
    confirm_ = std::make_unique<PaymentConfirmController>(auth(), *clock_, ports);
    QObject::connect(confirm_.get(), &PaymentConfirmController::stateChanged,
                     [this] { phases.push_back(confirm_->state().phase); });
    start_ = clock_->monotonicMs();
  }
  AuthService& auth() { return home_.context().service<AuthService>(); }
  PaymentConfirmController& confirm() { return *confirm_; }
  // Several rounds, so that an event posted while handling another is delivered too. The fake
  // clock does not move.
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  FakeClock* clock_ = nullptr;
  qint64 start_ = 0;
  std::optional<qint64> lastRefresh;
  std::vector<qint64> refreshTimes;
  std::function<void(int attempt)> onRefresh;
  // The heartbeat's account status notifier, as the loop watches it.
  std::function<void()> statusChanged;
  std::weak_ptr<void> statusHandle;
  std::vector<S> phases;
  LogCapture logs;
  std::unique_ptr<PaymentConfirmController> confirm_;
};

TEST(PaymentConfirmClassification, TheRulesApplyInTheirOrder) {
  const UserInfo base = expiredPlan();
  // The expiry grows from 1000 to 2000 while the account stays expired, which is a renewal that
  // does not lift the block.
  UserInfo longer = base;
  longer.planExpire = 2000;
  UserInfo other = expiredPlan(8);
  struct Case {
    const char* name;
    ConfirmAttemptFacts facts;
    O expected;
  };
  // Each case starts from the same facts, a signed-in user who is unchanged and still blocked with
  // a refresh that went well, and edits only what it is about.
  auto facts = [&](auto edit) {
    ConfirmAttemptFacts f{.authenticated = true, .user = base, .baseline = base, .blockedNow = true,
                          .viewShowsBlock = true, .refresh = {.ok = true}};
    edit(f);
    return f;
  };
  // The unedited facts give failed, because an ok refresh alone is no proof that an answer came.
  // With counterMoved as well it becomes unchanged, and with counterMoved but a failed refresh it
  // is failed again. A skipped refresh is throttled if it names a reason and stale if not.
  const Case cases[] = {
      // Signed out wins over everything, even a lifted block.
      {"signed out", facts([](auto& f) { f.authenticated = false; f.blockedNow = false; }), O::stale},
      {"no user", facts([](auto& f) { f.user.reset(); }), O::stale},
      {"another user", facts([&](auto& f) { f.user = other; f.blockedNow = false; }), O::stale},
      {"block lifted", facts([](auto& f) { f.blockedNow = false; f.viewShowsBlock = false; }), O::updated},
      {"gate clear, view still blocked", facts([](auto& f) { f.blockedNow = false; }), O::unchanged},
      // A grown entitlement counts even when the refresh was throttled.
      {"longer but blocked",
       facts([&](auto& f) { f.user = longer; f.refresh = {.skipped = true, .skipReason = "throttle"}; }),
       O::entitlementUpdatedStillBlocked},
      {"skipped with a reason", facts([](auto& f) { f.refresh = {.skipped = true, .skipReason = "throttle"}; }),
       O::throttled},
      {"skipped without a reason", facts([](auto& f) { f.refresh = {.skipped = true}; }), O::stale},
      {"new record", facts([](auto& f) { f.newAccountState = true; f.refresh = {}; }), O::unchanged},
      {"counter moved and synced", facts([](auto& f) { f.counterMoved = true; }), O::unchanged},
      {"counter moved, refresh failed", facts([](auto& f) { f.counterMoved = true; f.refresh = {}; }), O::failed},
      {"nothing came", facts([](auto&) {}), O::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyPaymentConfirmation(c.facts), c.expected);
  }
}

TEST_F(PaymentConfirm, EightUnchangedAttemptsFifteenSecondsApartEndNotChangedThenIdle) {
  confirm().attachConsumer();
  confirm().startOrJoin("dialog");
  EXPECT_EQ(confirm().state().phase, S::checking);
  EXPECT_EQ(confirm().state().attempts, 2);  // the next one is announced
  // Eight attempts 15 s apart end at 7 x 15 = 105 s. The result then shows for 120 s, until 225 s,
  // so at 200 s it must still be there.
  clock_->advance(200s);
  const std::vector<qint64> expected = {0, 15000, 30000, 45000, 60000, 75000, 90000, 105000};
  EXPECT_EQ(refreshTimes, expected);  // no ninth
  // The result shows two minutes from the eighth attempt.
  EXPECT_EQ(confirm().state().phase, S::notChanged);
  EXPECT_TRUE(logs.contains("[PaymentConfirm] stop reason=attempt-limit status=notChanged attempt=8"));
  EXPECT_TRUE(logs.contains("[PaymentConfirm] continue id=1 next=8 afterMs=15000"));
  // 200 + 25 = 225 s is the very moment the result expires.
  clock_->advance(25s);
  // Compared with a default state, so the attempt count and the baseline have to be reset along
  // with the phase.
  EXPECT_EQ(confirm().state(), PaymentConfirmState{});
  EXPECT_TRUE(logs.contains("stop reason=result-expired status=idle"));
}

TEST_F(PaymentConfirm, ARenewalOnTheThirdAttemptEndsUpdated) {
  onRefresh = [this](int attempt) {
    // The third refresh is at 30 s, and the user changes while it runs, so that attempt is the
    // first to see the renewal.
    if (attempt == 3) auth().setCurrentUser(renewed());
  };
  confirm().attachConsumer();
  confirm().startOrJoin("dialog");
  // Long enough for attempts at 45 s and 60 s too, so a count of three shows that the loop
  // stopped.
  clock_->advance(60s);
  EXPECT_EQ(refreshTimes.size(), 3u);
  EXPECT_EQ(confirm().state().phase, S::updated);
  // The baseline is still the account as it was at the start, not the renewed one it was compared
  // with.
  EXPECT_EQ(confirm().state().baseline, expiredPlan());
  EXPECT_TRUE(logs.contains("stop reason=query-updated status=updated attempt=3"));
}

TEST_F(PaymentConfirm, ASecondTapWhileCheckingJoins) {
  confirm().attachConsumer();
  confirm().startOrJoin("dialog");
  // The second tap is only noted in the log under the running check's id 1. It neither refreshes
  // nor starts a new series.
  confirm().startOrJoin("placeholder");
  EXPECT_EQ(refreshTimes.size(), 1u);
  EXPECT_TRUE(logs.contains("[PaymentConfirm] join origin=placeholder id=1"));
}

TEST_F(PaymentConfirm, WithoutAConsumerOrSessionTheStartIsRejected) {
  // SetUp has already signed the user in, so the missing consumer is the reason, as the log line's
  // consumers=0 shows.
  confirm().startOrJoin("dialog");
  EXPECT_TRUE(refreshTimes.empty());
  EXPECT_TRUE(logs.contains("start rejected origin=dialog consumers=0 auth=authenticated hasUser=true"));
  // A loop that never ran stops without a log line.
  EXPECT_FALSE(logs.contains("stop reason="));
}

TEST_F(PaymentConfirm, BackgroundingPausesAndOnlyATapRestarts) {
  confirm().attachConsumer();
  confirm().startOrJoin("dialog");
  confirm().onLifecycle(AppLifecycleState::hidden);
  EXPECT_EQ(confirm().state().phase, S::paused);
  EXPECT_TRUE(logs.contains("stop reason=lifecycle-hidden status=paused"));
  confirm().onLifecycle(AppLifecycleState::resumed);
  // Longer than the retry interval and the two minutes a result is shown, so either timer would
  // have fired if it were still running.
  clock_->advance(200s);
  EXPECT_EQ(refreshTimes.size(), 1u);  // no retry, no expiry of a pause
  EXPECT_EQ(confirm().state().phase, S::paused);
  // The tap starts a new check with a refresh at once, not after the 15 s interval.
  confirm().startOrJoin("dialog");
  EXPECT_EQ(refreshTimes.size(), 2u);
  EXPECT_EQ(confirm().state().phase, S::checking);
}

TEST_F(PaymentConfirm, ATapInTheBackgroundIsPausedAndAResultIsClearedOnReturn) {
  confirm().attachConsumer();
  confirm().onLifecycle(AppLifecycleState::paused);
  // The tap is remembered as paused without a refresh, and coming back does not start one either.
  confirm().startOrJoin("dialog");
  EXPECT_TRUE(refreshTimes.empty());
  EXPECT_EQ(confirm().state().phase, S::paused);
  confirm().onLifecycle(AppLifecycleState::resumed);
  // Set before the tap, because the first refresh already runs inside startOrJoin.
  onRefresh = [this](int) { auth().setCurrentUser(renewed()); };
  confirm().startOrJoin("dialog");
  ASSERT_EQ(confirm().state().phase, S::updated);
  // Going to the background pauses a running check but leaves a finished result alone. It is the
  // return that clears it.
  confirm().onLifecycle(AppLifecycleState::hidden);
  EXPECT_EQ(confirm().state().phase, S::updated);
  confirm().onLifecycle(AppLifecycleState::resumed);
  EXPECT_EQ(confirm().state().phase, S::idle);
  EXPECT_TRUE(logs.contains("stop reason=resumed-after-result status=idle"));
}

TEST_F(PaymentConfirm, AnAccountSwitchBeforeTheNextAttemptEndsIdle) {
  confirm().attachConsumer();
  confirm().startOrJoin("dialog");
  auth().setCurrentUser(expiredPlan(8));
  settle();  // the account watcher sees another user
  // Passes the 15 s mark at which the second attempt would have come.
  clock_->advance(20s);
  EXPECT_EQ(refreshTimes.size(), 1u);
  EXPECT_EQ(confirm().state(), PaymentConfirmState{});
}

TEST_F(PaymentConfirm, TheFirstOfTwoDetachesKeepsTheLoopTheSecondStopsIt) {
  confirm().detachConsumer();  // none attached: nothing
  EXPECT_EQ(confirm().consumers(), 0);
  confirm().attachConsumer();
  confirm().attachConsumer();
  confirm().startOrJoin("dialog");
  // One of two consumers is left, so the loop has to go on. 16 s is just past the next attempt.
  confirm().detachConsumer();
  clock_->advance(16s);
  EXPECT_EQ(refreshTimes.size(), 2u);
  EXPECT_EQ(confirm().state().phase, S::checking);
  // The count reaches zero, and the state goes back to idle at once without waiting for the
  // pending retry.
  confirm().detachConsumer();
  EXPECT_EQ(confirm().state(), PaymentConfirmState{});
  EXPECT_TRUE(logs.contains("stop reason=last-detach status=idle attempt=2"));
  clock_->advance(60s);
  EXPECT_EQ(refreshTimes.size(), 2u);
}

TEST_F(PaymentConfirm, ARenewalSeenBetweenAttemptsEndsTheCheckUpdated) {
  confirm().attachConsumer();
  confirm().startOrJoin("dialog");
  // The heartbeat brings the renewed record while the retry waits.
  auth().setCurrentUser(renewed());
  // The clock has not moved, so no retry can have run. The update is found by watching the
  // account.
  settle();
  EXPECT_EQ(confirm().state().phase, S::updated);
  EXPECT_TRUE(logs.contains("stop reason=observed-updated status=updated"));
  clock_->advance(20s);
  EXPECT_EQ(refreshTimes.size(), 1u);
}

// A refresh whose answer moved nothing but the account status the heartbeat
// published is an unchanged account, not a failed query: the check goes on.
TEST_F(PaymentConfirm, AnAccountStatusPublishedDuringTheRefreshCountsAsAnAnswer) {
  struct Case {
    const char* name;
    bool statusPublished;
    S phase;
  };
  const Case cases[] = {
      {"status published", true, S::checking},
      {"nothing moved", false, S::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one fixture, so the times of the previous case are dropped.
    refreshTimes.clear();
    onRefresh = [&](int) {
      // Takes back the success time the fixture has just set. The published status is then the one
      // sign of an answer: with it the account counts as unchanged and the check goes on, without
      // it the query counts as failed.
      lastRefresh = std::nullopt;  // no success time of its own
      if (c.statusPublished && statusChanged) statusChanged();
    };
    confirm().attachConsumer();
    confirm().startOrJoin("dialog");
    EXPECT_EQ(confirm().state().phase, c.phase);
    EXPECT_FALSE(statusHandle.expired()) << "watched while a consumer is attached";
    // Detaching ends the check and drops the watch, so the next case attaches to an idle
    // controller.
    confirm().detachConsumer();
    EXPECT_TRUE(statusHandle.expired()) << "the last detach lets the status go";
    // Delivers what is still queued now, so it cannot reach the next case.
    settle();
  }
}

TEST_F(PaymentConfirm, AThrowingRefreshEndsFailed) {
  // Thrown inside the refresh coroutine, so it reaches the controller when it awaits the result.
  // The loop has to catch it and end, with no retry.
  onRefresh = [](int) { throw std::runtime_error("socket closed"); };
  confirm().attachConsumer();
  confirm().startOrJoin("dialog");
  EXPECT_EQ(confirm().state().phase, S::failed);
  // Only the start of the line is compared, up to the colon, so the error text after it is left
  // open.
  EXPECT_TRUE(logs.contains("[PaymentConfirm] query failed id=1 attempt=1: "));
  EXPECT_TRUE(logs.contains("stop reason=query-exception status=failed"));
}

}  // namespace
}  // namespace quorvex::test
