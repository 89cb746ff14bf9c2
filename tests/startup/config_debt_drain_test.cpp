/*
 * Checks how a configuration debt, noted on the revision coordinator, is paid, settled or kept
 * waiting by repeated drains. Each drain looks at the debt, at the time of the last committed
 * download and at the readiness ports, then logs its decision and may force one fetch. The fixture
 * counts fetches and captures the log, so a test can tell a paid debt from a settled one. The
 * coordinator has to be started with its ports in place before anything is owed.
 */
#include "startup/config_debt_drain.h"

#include <gtest/gtest.h>

#include "platform/preferences_store.h"
#include "profiles/revision_coordinator.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::waitRethrow;

// Fixture with a started coordinator whose fetch succeeds, and with flags that decide what the
// drain's ports report.
class ConfigDebtDrainTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    coordinator().ports().fetch = [this]() -> QCoro::Task<SubscriptionFetchResult> {
      ++fetches_;
      SubscriptionFetchResult r;
      r.observation = ApplyObservation::applied;
      r.appliedEntryIps = QStringList();
      co_return r;
    };
    coordinator().ports().entryPoolTrigger = [](QStringList) {};
    // Started only after the ports are replaced, so no round can reach the real ones.
    waitRethrow(coordinator().start());
  }
  SubscriptionRevisionCoordinator& coordinator() {
    return home_.context().service<SubscriptionRevisionCoordinator>();
  }
  ConfigDebtPorts ports() {
    ConfigDebtPorts p;
    p.accountRoundActive = [this] { return accountRound_; };
    p.coreInitialized = [this] {
      // Throws instead of answering false, to show that the drain copes with a status that cannot
      // be read.
      if (readinessThrows_) throw std::runtime_error("status gone");
      return coreReady_;
    };
    p.coreConnected = [this] { return coreReady_; };
    p.lastDownloadCommit = [this] { return committed_; };
    return p;
  }
  // The ports are built anew for each drain, so whatever keeps a line from being logged twice
  // cannot live in them.
  void drain() { waitRethrow(drainConfigDebt(&coordinator(), &clock_, ports())); }
  void owe() { waitRethrow(coordinator().noteConfigOwed(QStringLiteral("class 1→2"))); }

  // Installed while the members are built, which is before SetUp starts the coordinator.
  test::FakeClock& clock_ = test::FakeClock::install(home_.context());
  test::LogCapture logs_;
  bool accountRound_ = false;
  bool coreReady_ = true;
  bool readinessThrows_ = false;
  std::optional<QDateTime> committed_;
  int fetches_ = 0;
};

TEST_F(ConfigDebtDrainTest, NothingOwedIsLoggedOncePerReturnToIdle) {
  drain();
  drain();
  EXPECT_EQ(logs_.count("[config-debt] nothing owed"), 1);
  owe();
  drain();  // ready: the retry pays it
  drain();
  // The debt in between ended the idle stretch, so the next idle drain logs again: four drains,
  // two lines.
  EXPECT_EQ(logs_.count("[config-debt] nothing owed"), 2);
  EXPECT_EQ(fetches_, 1);
}

TEST_F(ConfigDebtDrainTest, ADownloadCommittedAfterTheDebtSettlesItWithoutARound) {
  owe();
  // Moves the commit past the moment the debt was noted; only a later download can settle it.
  clock_.advance(5s);
  committed_ = clock_.now();
  drain();
  EXPECT_FALSE(coordinator().debtOwedSince());
  EXPECT_TRUE(logs_.contains("[config-debt] settled by a download committed at " +
                             committed_->toString(Qt::ISODateWithMs)));
  EXPECT_EQ(fetches_, 0);

  // One committed before the debt settles nothing.
  owe();
  // committed_ still holds the earlier download's time, which is not later than the new debt, so
  // this one is paid by a fetch.
  drain();
  EXPECT_EQ(fetches_, 1);
}

TEST_F(ConfigDebtDrainTest, WaitingIsLoggedOnChangeOnlyAndTheDebtIsRetriedOnce) {
  owe();
  accountRound_ = true;
  drain();
  drain();
  const char* round =
      "[config-debt] waiting: started=true refreshing=false accountRound=true cooldown=false "
      "coreInitialized=true coreConnected=true";
  // The second drain found the same conditions, so it added no line.
  EXPECT_EQ(logs_.count(round), 1);
  accountRound_ = false;
  readinessThrows_ = true;
  drain();
  EXPECT_TRUE(logs_.contains("[config-debt] core readiness read failed, treating as not ready: ", LogLevel::warning));
  // coreConnected reads false although coreReady_ is still true: one failed read makes both core
  // values count as not ready.
  EXPECT_TRUE(logs_.contains("[config-debt] waiting: started=true refreshing=false accountRound=false cooldown=false "
                             "coreInitialized=false coreConnected=false"));
  EXPECT_EQ(fetches_, 0);
  // Waiting keeps the debt, so a later drain can still pay it.
  EXPECT_TRUE(coordinator().debtOwedSince());

  readinessThrows_ = false;
  drain();
  EXPECT_EQ(logs_.count("[config-debt] retrying once"), 1);
  EXPECT_EQ(fetches_, 1);
  EXPECT_FALSE(coordinator().debtOwedSince());
  drain();
  EXPECT_EQ(fetches_, 1) << "one forced round per debt";
}

TEST_F(ConfigDebtDrainTest, ACoolingDownCoordinatorWaitsUntilTheCoolDownEnds) {
  coordinator().ports().fetch = []() -> QCoro::Task<SubscriptionFetchResult> {
    co_return SubscriptionFetchResult::failure(QStringLiteral("x"));
  };
  // This failing round starts the cool-down. Its fetch is not counted, so fetches_ stays at 0
  // until the drain makes one.
  waitRethrow(coordinator().runRefreshRound(0));
  coordinator().ports().fetch = [this]() -> QCoro::Task<SubscriptionFetchResult> {
    ++fetches_;
    co_return SubscriptionFetchResult::failure(QStringLiteral("y"));
  };
  owe();
  drain();
  EXPECT_TRUE(logs_.contains("cooldown=true"));
  EXPECT_EQ(fetches_, 0);
  // By 61 s the cool-down is over, and the same debt is retried without being noted again.
  clock_.advance(61s);
  drain();
  EXPECT_EQ(fetches_, 1);
}

TEST_F(ConfigDebtDrainTest, AStopDropsTheDebtAndTheAccountStatus) {
  owe();
  coordinator().accountStatus.set(QStringLiteral("expired"));
  // Stopping clears what belonged to the account: the debt goes, and the status returns from
  // "expired" to "active".
  coordinator().stop();
  EXPECT_FALSE(coordinator().debtOwedSince());
  EXPECT_EQ(coordinator().accountStatus.value(), QStringLiteral("active"));
  drain();
  EXPECT_TRUE(logs_.contains("[config-debt] nothing owed"));
}

}  // namespace
}  // namespace quorvex
