/*
 * Checks when a refresh round may fetch, what it stores, and how long it holds back afterwards.
 * The coordinator is real, while its fetch port answers from a queue the test fills and the clock
 * moves only when told to. A round goes from runRefreshRound through the fetch to the stored
 * revision, the cooldown, the count of unconfirmed rounds and the pending entry pool. Stopping and
 * starting the coordinator marks the border between two sessions.
 */
#include "profiles/revision_coordinator.h"

#include <gtest/gtest.h>

#include <deque>

#include "api/entry_pool.h"
#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "platform/preferences_store.h"
#include "profiles_test_support.h"
#include "support/fake_clock.h"

namespace quorvex {
namespace {

using test::waitRethrow;

SubscriptionFetchResult applied(std::optional<qint64> revision, bool joined = false) {
  SubscriptionFetchResult r;
  r.observation = ApplyObservation::applied;
  r.revision = revision;
  r.joined = joined;
  r.appliedEntryIps = QStringList();
  return r;
}

// Differs from applied only in the observation and carries no error: the download worked, but the
// core did not confirm it.
SubscriptionFetchResult unconfirmed() {
  SubscriptionFetchResult r = applied(std::nullopt);
  r.observation = ApplyObservation::notApplied;
  return r;
}

class RevisionCoordinatorTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    // The expected notices are the Chinese sentences, so the catalog is fixed here and does not
    // depend on the machine's language.
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
    clock_ = &test::FakeClock::install(home_.context());
    coordinator().ports().fetch = [this]() -> QCoro::Task<SubscriptionFetchResult> {
      // Counted before the gate, so a test can see that a fetch has begun while it is still held
      // back.
      ++fetches_;
      if (gate_) co_await gate_->task();
      // The answer is picked after the gate opens. An empty queue gives an applied result without
      // a revision.
      SubscriptionFetchResult r = answers_.empty() ? applied(std::nullopt) : answers_.front();
      if (!answers_.empty()) answers_.pop_front();
      co_return r;
    };
    coordinator().ports().entryPoolTrigger = [this](QStringList pool) { handedPools_.push_back(pool); };
    waitRethrow(coordinator().start());
  }
  SubscriptionRevisionCoordinator& coordinator() {
    return home_.context().service<SubscriptionRevisionCoordinator>();
  }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }
  void round(qint64 target, RoundOptions options = {.explicitTarget = true}) {
    waitRethrow(coordinator().runRefreshRound(target, options));
    // 61 seconds carry the clock past the 60 second cooldown, so the next round in a test is not
    // turned away by it.
    clock_->advance(std::chrono::seconds(61));
  }

  test::FakeClock* clock_ = nullptr;
  std::deque<SubscriptionFetchResult> answers_;
  // Null lets a fetch run straight through; a test that sets it holds the fetch until it completes
  // the gate.
  std::shared_ptr<Completer<void>> gate_;
  int fetches_ = 0;
  std::vector<QStringList> handedPools_;
  test::LogCapture logs_;
};

// Every round targets 12. An answer that names 15 stores 15, and a confirmed one without a number
// stores the target. A joined fetch without a number stores nothing, and neither does an
// unconfirmed or failed one.
TEST_F(RevisionCoordinatorTest, OnlyAConfirmedFetchAdvancesTheStoredRevision) {
  struct Case {
    const char* name;
    SubscriptionFetchResult answer;
    std::optional<qint64> stored;
  };
  const std::vector<Case> cases = {
      {"revision_in_the_answer", applied(15), 15},
      {"no_revision_takes_the_target", applied(std::nullopt), 12},
      {"joined_without_revision", applied(std::nullopt, true), std::nullopt},
      {"not_applied", unconfirmed(), std::nullopt},
      {"failed", SubscriptionFetchResult::failure(QStringLiteral("网络错误")), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stopped before the key is removed and started afterwards, so each row begins with neither a
    // remembered nor a saved revision.
    coordinator().stop();
    waitRethrow(prefs().remove(QStringLiteral("client_subscription_revision")));
    waitRethrow(coordinator().start());
    answers_ = {c.answer};
    round(12);
    EXPECT_EQ(coordinator().storedRevision(), c.stored);
    EXPECT_EQ(prefs().getInt(QStringLiteral("client_subscription_revision")), c.stored);
  }
}

TEST_F(RevisionCoordinatorTest, ThreeUnconfirmedRoundsStopRetryingThatRevision) {
  for (int i = 0; i < 3; ++i) {
    answers_ = {unconfirmed()};
    round(12);
  }
  EXPECT_EQ(coordinator().notice.value(), QStringLiteral("线路配置已下载，应用状态未确认；如未生效请重启应用"));
  // A fourth unconfirmed answer for the same revision must not be logged as a fourth attempt; the
  // count has ended at three.
  answers_ = {unconfirmed()};
  round(12);
  EXPECT_EQ(logs_.count(QStringLiteral("连续 3 次「fetch 成功但未确认进内核」")), 1);
  EXPECT_EQ(logs_.count(QStringLiteral("连续 4 次")), 0);
  EXPECT_FALSE(coordinator().storedRevision());

  answers_ = {unconfirmed()};
  round(13);
  // The count belongs to one revision: moving from 12 to 13 starts again at 1, and so retrying is
  // allowed again.
  EXPECT_EQ(coordinator().unconfirmedCount(), 1);
  EXPECT_TRUE(logs_.contains(QStringLiteral("[Coordinator] revision=13 未确认进内核(1/3),60s 冷却后重试")));

  answers_ = {applied(13)};
  round(13);
  // A confirmed round clears the count as well as storing its revision.
  EXPECT_EQ(coordinator().unconfirmedCount(), 0);
  EXPECT_EQ(coordinator().storedRevision(), 13);
  EXPECT_EQ(coordinator().notice.value(), QStringLiteral("连接信息已自动更新"));
}

TEST_F(RevisionCoordinatorTest, TheNoticeSpeaksTheChosenLanguage) {
  // Replaces the catalog after the coordinator has started, so the sentence must be looked up when
  // the notice is raised.
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  answers_ = {applied(13)};
  round(13);
  EXPECT_EQ(coordinator().notice.value(), QStringLiteral("Connection details were updated automatically"));
}

TEST_F(RevisionCoordinatorTest, AFailureCoolsDownAndKeepsTheCarriedPool) {
  answers_ = {SubscriptionFetchResult::failure(QStringLiteral("x"))};
  const QStringList pool{QStringLiteral("1.2.3.4")};
  waitRethrow(coordinator().runRefreshRound(0, {.pool = pool}));
  // The failed round did not deliver the pool, so the pool stays pending and is not lost with the
  // round.
  EXPECT_EQ(coordinator().pendingPool(), pool);
  ASSERT_TRUE(coordinator().cooldownUntil());
  // Cooling down: no fetch.
  waitRethrow(coordinator().runRefreshRound(0));
  // Still the one fetch from the first round: the second call returned without reaching the port.
  EXPECT_EQ(fetches_, 1);
  // The pending pool is handed on once the round has ended.
  QCoreApplication::processEvents();
  clock_->runDue();
  ASSERT_TRUE(test::spinUntil([&] { return !handedPools_.empty(); }, 2000));
  EXPECT_EQ(handedPools_.front(), pool);
}

// An ordinary unconfirmed round starts a cooldown and raises the count. One marked as a debt retry
// does neither, so it cannot use up the three attempts of a normal refresh.
TEST_F(RevisionCoordinatorTest, ANotConfirmedDebtRetryChangesNothing) {
  answers_ = {unconfirmed()};
  waitRethrow(coordinator().runRefreshRound(5, {.configDebtRetry = true}));
  EXPECT_FALSE(coordinator().cooldownUntil());
  EXPECT_EQ(coordinator().unconfirmedCount(), 0);
  EXPECT_FALSE(coordinator().storedRevision());
  EXPECT_TRUE(logs_.contains(QStringLiteral("[config-debt] retry settled nothing")));

  waitRethrow(coordinator().noteConfigOwed(QStringLiteral("plan changed")));
  EXPECT_TRUE(coordinator().debtOwedSince());
  EXPECT_FALSE(prefs().containsKey(QStringLiteral("client_last_config_refresh")));
}

TEST_F(RevisionCoordinatorTest, ASecondCallerWaitsForTheRunningRoundAndAStopDiscardsIt) {
  gate_ = std::make_shared<Completer<void>>();
  answers_ = {applied(20)};
  auto first = coordinator().runRefreshRound(20, {.explicitTarget = true});
  auto second = coordinator().runRefreshRound(20, {.explicitTarget = true});
  EXPECT_TRUE(coordinator().refreshing());
  coordinator().stop();
  // Awaited while the gate is still closed, so the stop itself has to release the waiting caller.
  // If the caller hung on the fetch, the test would not get past this line.
  waitRethrow(std::move(second));
  gate_->complete();
  waitRethrow(std::move(first));
  // One fetch for two calls: the second joined the running round and did not start its own.
  EXPECT_EQ(fetches_, 1);
  EXPECT_FALSE(coordinator().storedRevision());  // the stop made the answer stale
  EXPECT_FALSE(prefs().getInt(QStringLiteral("client_subscription_revision")).has_value());
}

TEST_F(RevisionCoordinatorTest, EntryPoolRoundsRunAtMostOncePerFiveMinutes) {
  // The API layer's trigger, as a changed pool in an answer reaches it.
  coordinator().ports().entryPoolTrigger = nullptr;
  auto& trigger = home_.context().service<Coordinator>();
  const QStringList a{QStringLiteral("10.0.0.1")};
  const QStringList b{QStringLiteral("10.0.0.2")};
  const auto settled = [this] { return !coordinator().refreshing(); };

  trigger.onEntryPoolChanged(a);
  ASSERT_TRUE(test::spinUntil(settled, 2000));
  EXPECT_EQ(fetches_, 1);
  ASSERT_TRUE(coordinator().poolThrottleUntil());
  // The throttle ends exactly 300000 milliseconds, five minutes, after the present time of the
  // fake clock.
  EXPECT_EQ(clock_->nowMs() + 300000 - coordinator().poolThrottleUntil()->toMSecsSinceEpoch(), 0);

  // Within the 5 minutes a new pool waits.
  clock_->advance(std::chrono::minutes(4));
  trigger.onEntryPoolChanged(b);
  EXPECT_EQ(fetches_, 1);
  EXPECT_EQ(coordinator().pendingPool(), b);

  // After them the heartbeat's hand-off of the pending pool runs a round.
  clock_->advance(std::chrono::minutes(1));
  coordinator().onEntryPoolSeen(*coordinator().pendingPool());
  ASSERT_TRUE(test::spinUntil(settled, 2000));
  EXPECT_EQ(fetches_, 2);

  // A stop forgets the throttle: the next session's first pool runs at once.
  coordinator().stop();
  EXPECT_FALSE(coordinator().poolThrottleUntil());
  waitRethrow(coordinator().start());
  // The same pool as at the start of the test. It runs again because the throttle went with the
  // old session.
  trigger.onEntryPoolChanged(a);
  ASSERT_TRUE(test::spinUntil(settled, 2000));
  EXPECT_EQ(fetches_, 3);
}

TEST_F(RevisionCoordinatorTest, APoolThatArrivesDuringARoundIsCarriedByTheNextOne) {
  coordinator().ports().entryPoolTrigger = nullptr;
  auto& trigger = home_.context().service<Coordinator>();
  const QStringList pool{QStringLiteral("10.0.0.3")};
  gate_ = std::make_shared<Completer<void>>();
  // The gate keeps this round inside its fetch, so the pool below arrives while the round is under
  // way.
  auto running = coordinator().runRefreshRound(7, {.explicitTarget = true});
  // The answer pipeline stores a changed pool before it triggers.
  waitRethrow(prefs().setStringList(QStringLiteral("client_entry_server_ips"), pool));
  trigger.onEntryPoolChanged(pool);
  // The new pool neither starts a parallel fetch nor is dropped; it waits as the pending pool.
  EXPECT_EQ(fetches_, 1);
  EXPECT_EQ(coordinator().pendingPool(), pool);
  gate_->complete();
  waitRethrow(std::move(running));
  // The first round's configuration was not built with the pool: the
  // hand-off after it starts a pool round, which starts the throttle.
  ASSERT_TRUE(test::spinUntil([this] { return fetches_ == 2 && !coordinator().refreshing(); }, 2000));
  EXPECT_TRUE(coordinator().poolThrottleUntil());
}


// Read from the preferences file itself, before any coordinator runs.
TEST_F(RevisionCoordinatorTest, TheStoredRevisionIsReadFromThePreferencesFile) {
  // With nothing stored the result is nullopt, not the text "0", so a first start can be told
  // apart from a stored revision.
  EXPECT_EQ(test::waitRethrow(storedRevisionText(&prefs())), std::nullopt);
  ASSERT_TRUE(test::waitRethrow(prefs().setInt(QStringLiteral("client_subscription_revision"), 42)));
  EXPECT_EQ(test::waitRethrow(storedRevisionText(&prefs())), QStringLiteral("42"));
}

}  // namespace
}  // namespace quorvex
