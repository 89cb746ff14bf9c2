// The policy refresh on a fake clock with a real preferences file: one
// fetch for announcements that overlap, the 60 s cooldowns (a foreign
// policy included) and the restore of the stored snapshot.
#include "lines/policy_refresh.h"

#include <gtest/gtest.h>

#include "foundation/async/clock.h"
#include "lines/region_failover.h"
#include "platform/preferences_store.h"
#include "support/fake_clock.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Runs the policy refresh against a real failover manager and a real preferences file, with time
// and the server's answer replaced. A test sets code_ and body_, starts a refresh, and run() moves
// the fake clock until it ends; answer() reads both fields after its one-second sleep, so their
// values at that moment decide the reply. An accepted answer shows up both in the manager's policy
// and in the stored keys, and the tests compare the two sides.
class PolicyRefreshFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake clock has to exist before the managers are built, since both take it; it is what
    // lets advance() end their sleeps.
    clock_ = &FakeClock::install(home_.context());
    prefs_ = &home_.context().service<PreferencesStore>();
    waitRethrow(prefs_->open());
    RegionFailoverPorts ports;
    // No line id map is given to this manager, so it holds a policy but stays inactive, and the
    // probe and select ports can stay unset.
    ports.proxyRunning = [] { return true; };
    manager_ = std::make_unique<RegionFailoverManager>(*clock_, ports);
    manager_->start();
    PolicyRefreshPorts p;
    p.fetch = [this]() -> QCoro::Task<ApiEnvelope> { return answer(); };
    p.saveScope = [this](Json scope) -> QCoro::Task<> {
      // The coroutine is a lambda without captures that gets its data as parameters. Parameters
      // live in the coroutine frame, whereas captures live in the closure object, which can be
      // gone when the write resumes.
      return [](PreferencesStore* prefs, Json scope) -> QCoro::Task<> {
        co_await prefs->setString(policy_keys::scope, QString::fromStdString(scope.dump()));
      }(prefs_, std::move(scope));
    };
    coordinator_ = std::make_unique<PolicyRefreshCoordinator>(*manager_, *clock_, *prefs_, p);
    // User 9 matches the scope in the default body_, so the default answer is accepted, while a
    // scope of user 5 counts as foreign.
    coordinator_->currentUserId = 9;
    coordinator_->currentBuild = 100;
  }

  QCoro::Task<ApiEnvelope> answer() {
    // This second is the window in which a second announcement or a sign-out can meet a fetch in
    // flight.
    co_await clock_->sleep(1s);
    ApiEnvelope e;
    e.code = code_;
    e.message = "x";
    // body_ has to be valid JSON itself, which is why the HTML case wraps its page in quotes as a
    // JSON string.
    e.data = Json::parse(body_);
    co_return e;
  }

  // Drives a task that waits on the fake clock and on real file writes. Up to ten rounds give it
  // one fake second and then up to 50 ms of real time, so one call can use as much as 10 s of a
  // cooldown. A task already finished when the loop is reached moves no time.
  void run(QCoro::Task<> task) {
    bool done = false;
    auto watch = [](QCoro::Task<> t, bool* d) -> QCoro::Task<> {
      co_await std::move(t);
      *d = true;
    }(std::move(task), &done);
    // The fake second of the fetch, then the real file writes.
    for (int i = 0; i < 10 && !done; ++i) {
      clock_->advance(1s);
      if (!done) eventually([&done] { return done; }, 50ms);
    }
    ASSERT_TRUE(done);
  }

  // Members are destroyed in reverse order, so the coordinator goes before the manager it was
  // built on, and both go before the home that owns the context and its services.
  TempHome home_;
  FakeClock* clock_ = nullptr;
  PreferencesStore* prefs_ = nullptr;
  std::unique_ptr<RegionFailoverManager> manager_;
  std::unique_ptr<PolicyRefreshCoordinator> coordinator_;
  int code_ = 0;
  std::string body_ = R"({"policy_revision":8,"scope":{"user_id":9},"global":{"enabled":true}})";
};

TEST_F(PolicyRefreshFixture, AnnouncementsDuringAFetchShareIt) {
  // The coordinator was built before this write, so revision 7 can be known only if the stored
  // value is read when the announcement arrives.
  waitRethrow(prefs_->setInt(policy_keys::revision, 7));
  run(coordinator_->onRevisionReceived(7));
  EXPECT_EQ(coordinator_->fetchCount(), 0) << "revision 7 is known";
  // A QCoro task runs up to its first wait as soon as it is created, so both announcements are in
  // before the clock moves and the second finds the first one's fetch open.
  auto a = coordinator_->onRevisionReceived(8);
  auto b = coordinator_->onRevisionReceived(8);
  run(std::move(a));
  run(std::move(b));
  EXPECT_EQ(coordinator_->fetchCount(), 1);
  EXPECT_EQ(manager_->policy().policyRevision, 8);
  EXPECT_EQ(prefs_->getInt(policy_keys::revision), 8);
  EXPECT_TRUE(prefs_->getString(policy_keys::scope)->contains("\"user_id\":9"));
  EXPECT_EQ(manager_->status.value().policyRevision, 8);
}

TEST_F(PolicyRefreshFixture, EveryRefusedAnswerCoolsDownAndKeepsTheStoredPolicy) {
  struct Case {
    const char* name;
    int code;
    std::string body;
    bool emptiesManager;
  };
  const Case cases[] = {
      {"a failed fetch", 500, "null", false},
      {"an answer without an object", 0, R"("<html>oops</html>")", false},
      {"a newer schema", 0, R"({"schema_version":2})", false},
      // Without a cooldown the fetch after a mismatch would repeat every 3 s.
      {"another user's policy", 0, R"({"scope":{"user_id":5}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before ended with a second refused fetch and so left a cooldown behind, which would
    // block the good fetch that sets up revision 3.
    coordinator_->cooldownUntil.reset();
    body_ = R"({"policy_revision":3,"scope":{"user_id":9},"global":{"enabled":true}})";
    code_ = 0;
    run(coordinator_->refreshPolicy(3));
    ASSERT_EQ(manager_->policy().policyRevision, 3);
    const int before = coordinator_->fetchCount();
    code_ = c.code;
    body_ = c.body;
    run(coordinator_->refreshPolicy(4));
    EXPECT_EQ(coordinator_->fetchCount(), before + 1);
    ASSERT_TRUE(coordinator_->cooldownUntil.has_value());
    EXPECT_EQ(manager_->policy().fetched(), !c.emptiesManager);
    // After a foreign policy the key holds 0 and is not absent; after the other refusals revision
    // 3 stays. Sign-out, tested below, leaves no key.
    EXPECT_EQ(prefs_->getInt(policy_keys::revision), c.emptiesManager ? 0 : 3);
    // Within 60 s nothing is fetched; after it, again.
    clock_->advance(50s);
    run(coordinator_->refreshPolicy(4));
    EXPECT_EQ(coordinator_->fetchCount(), before + 1);
    // 50 s and 11 s make 61 s, just past the cooldown. The call skipped at 50 s did not extend it,
    // or this fetch would be held back as well.
    clock_->advance(11s);
    run(coordinator_->refreshPolicy(4));
    EXPECT_EQ(coordinator_->fetchCount(), before + 2);
  }
  // The schema refusal marks the policy the manager holds read-only.
  coordinator_->cooldownUntil.reset();
  // The last case emptied the manager, so a policy is fetched first to give the schema refusal
  // something to mark.
  code_ = 0;
  body_ = R"({"policy_revision":3,"global":{"enabled":true}})";
  run(coordinator_->refreshPolicy(3));
  body_ = R"({"schema_version":2})";
  run(coordinator_->refreshPolicy(4));
  EXPECT_TRUE(manager_->policy().readOnly);
}

TEST_F(PolicyRefreshFixture, TheStoredSnapshotIsRestoredOnlyForItsOwnUser) {
  struct Case {
    const char* name;
    QString snapshot;
    bool restored;
    QString reason;
  };
  // The snapshots are made with toJson() from parsed policies, so the restore reads the manager's
  // own stored form. The last argument is the fetch time that is checked after the restore.
  const FailoverPolicy mine = parseFailoverPolicy(
      Json::parse(R"({"policy_revision":6,"scope":{"user_id":9}})"), 100, 0, FakeClock::kDefaultWallMs);
  const FailoverPolicy anyone = parseFailoverPolicy(
      Json::parse(R"({"policy_revision":6,"scope":{"user_id":0}})"), 100, 0, FakeClock::kDefaultWallMs);
  const FailoverPolicy other = parseFailoverPolicy(
      Json::parse(R"({"policy_revision":6,"scope":{"user_id":5}})"), 100, 0, FakeClock::kDefaultWallMs);
  // User id 0 in a scope fits whoever is signed in, so it is restored for user 9. The reason
  // column only labels a failed proactive fetch and is not compared with anything.
  const Case cases[] = {
      {"nothing stored", "", false, "cold_cache"},
      {"a newer schema", R"({"schema_version":2})", false, "cache_corrupted"},
      {"not JSON", "{oops", false, "cache_corrupted"},
      {"another user's", QString::fromStdString(other.toJson().dump()), false, "scope_mismatch"},
      {"this user's", QString::fromStdString(mine.toJson().dump()), true, "post_restore_refresh"},
      {"nobody's in particular", QString::fromStdString(anyone.toJson().dump()), true, "post_restore_refresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the manager and rewriting both keys is needed in each round, because the proactive
    // fetch of the round before answers with revision 8 for user 9.
    manager_->setPolicy(FailoverPolicy::empty());
    waitRethrow(prefs_->setString(policy_keys::snapshot, c.snapshot));
    waitRethrow(prefs_->setInt(policy_keys::revision, 6));
    waitRethrow(coordinator_->restoreCachedSnapshot());
    EXPECT_EQ(manager_->policy().fetched(), c.restored);
    if (c.restored) {
      EXPECT_EQ(manager_->policy().fetchedAtMs, FakeClock::kDefaultWallMs) << "the stored fetch time";
      EXPECT_EQ(coordinator_->knownRevision, 6);
    } else if (!c.snapshot.isEmpty()) {
      EXPECT_EQ(prefs_->getString(policy_keys::snapshot), "{}") << "cleared";
    }
    // The proactive fetch follows 3 s later.
    const int before = coordinator_->fetchCount();
    // A cooldown left by an earlier step would suppress the proactive fetch that is counted next.
    coordinator_->cooldownUntil.reset();
    clock_->advance(3s);
    EXPECT_EQ(coordinator_->fetchCount(), before + 1) << c.reason.toStdString();
    // The fetch is counted when it starts but takes one more second to answer. These 2 s let it
    // end here, so that revision 8 does not land in the next case.
    clock_->advance(2s);
  }
}

TEST_F(PolicyRefreshFixture, AnAnswerArrivingAfterSignOutIsDropped) {
  // The fetch is already waiting when sign-out comes, and its answer would be valid for user 9, so
  // an empty manager afterwards shows that the late answer was discarded.
  auto fetching = coordinator_->refreshPolicy(8);
  coordinator_->resetForSignOut();
  manager_->resetForSignOut();
  run(std::move(fetching));
  EXPECT_FALSE(manager_->policy().fetched());
  EXPECT_FALSE(prefs_->getInt(policy_keys::revision).has_value());
  EXPECT_FALSE(coordinator_->fetchInFlight);
  // Nor does one account's cooldown hold the next one's first fetch back.
  code_ = 500;
  run(coordinator_->refreshPolicy(8));
  ASSERT_TRUE(coordinator_->cooldownUntil.has_value());
  coordinator_->resetForSignOut();
  code_ = 0;
  const int before = coordinator_->fetchCount();
  run(coordinator_->refreshPolicy(8));
  EXPECT_EQ(coordinator_->fetchCount(), before + 1);
}

}  // namespace
}  // namespace quorvex::test
