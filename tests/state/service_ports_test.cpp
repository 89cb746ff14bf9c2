// The service ports of the lines, shop, chat, messages, updates and LAN
// quota subsystems: what a read before any operation sees, and the LAN
// pollers' pause and resume on a fake clock.
#include <gtest/gtest.h>

#include <functional>

#include "api/api_client.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "state/line_services.h"
#include "state/service_singletons.h"
#include "state/shop_services.h"
#include "state/state_container.h"
#include "state/support_services.h"
#include "state/update_services.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Reads each service port of a context before anything has run, then drives the two LAN pollers
// through pause and resume. The first test is a table: one check per service, all against the same
// context. The poller tests share a fixture that replaces the real poll and kick with counters, so
// a count tells how often a timer fired. Time moves only when a test advances the fake clock,
// which is installed in the context before the services are asked for.
QCoro::Task<> fetched() {
  co_return;
}

TEST(ServicePortsTest, AReadBeforeAnyOperationSeesTheStartingState) {
  TempHome home;
  AppContext& context = home.context();
  // Installed before any row asks for a service, because the policy refresh row expects its
  // coordinator to hold this very clock.
  FakeClock& clock = FakeClock::install(context);

  struct Row {
    const char* service;
    // A std::function rather than a plain function pointer, since the policy refresh row captures
    // the clock.
    std::function<void(AppContext&)> check;
  };
  const Row rows[] = {
      {"LanQuotaEnforcer",
       [](AppContext& c) {
         auto& e = c.service<LanQuotaEnforcer>();
         EXPECT_EQ(e.state.value(), LanQuotaState{});
         EXPECT_TRUE(e.state.value().blockedAddresses.isEmpty());
         EXPECT_FALSE(e.running || e.paused || e.kicking || e.evaluating);
         EXPECT_TRUE(e.overQuotaHolds.isEmpty() && e.closeFailures.isEmpty());
         EXPECT_FALSE(e.recheckTimerArmed());
       }},
      {"CurrentProxyLatencyMonitor",
       [](AppContext& c) {
         auto& m = c.service<CurrentProxyLatencyMonitor>();
         EXPECT_FALSE(m.latency.value().resolved);
         EXPECT_EQ(m.latency.value().state, CurrentProxyLatencyStatus::unknown);
         EXPECT_FALSE(m.started || m.hasInputs);
         EXPECT_TRUE(m.accepting);
         EXPECT_EQ(m.mode, Mode::rule);
         EXPECT_TRUE(m.groups.isEmpty() && m.selectedMap.isEmpty());
       }},
      {"CrispChatManager",
       [](AppContext& c) {
         auto& o = c.service<CrispChatManager>();
         EXPECT_FALSE(o.visible || o.disposing);
         EXPECT_TRUE(o.temporaryFiles.isEmpty());
       }},
      {"CrispRealtimeWebviewHost",
       [](AppContext& c) {
         auto& h = c.service<CrispRealtimeWebviewHost>();
         EXPECT_EQ(h.unreadCount.value(), 0);
         EXPECT_FALSE(h.latestPreview.value().has_value());
         EXPECT_FALSE(h.panelOpen.value());
         EXPECT_EQ(h.panelState.value(), SupportPanelLoadState::loading);
         EXPECT_EQ(h.panelSize, QSize(400, 560));
         EXPECT_FALSE(h.ready || h.lifecycleObserver);
         EXPECT_EQ(h.generation + h.rebuildAttempts + h.pullAttempts, 0);
         EXPECT_TRUE(h.pushedIdentity.isEmpty());
         EXPECT_EQ(h.life.mode, SupportLifeMode::closed);
         EXPECT_EQ(h.life.generation, 0);
         EXPECT_FALSE(h.life.resetIssued || h.life.shown);
       }},
      {"PurchaseIntentService",
       [](AppContext& c) {
         auto& p = c.service<PurchaseIntentService>();
         EXPECT_FALSE(p.pendingIntent.value().has_value());
         EXPECT_FALSE(p.blockedIntent.value().has_value());
         EXPECT_EQ(p.authBoundary + p.blockedVersion, 0);
         // Compares addresses: the service must hand out the context's own ApiClient, not a second
         // one.
         EXPECT_EQ(&p.api(), &c.service<ApiClient>());
       }},
      {"ShopData",
       [](AppContext& c) {
         auto& s = c.service<ShopData>();
         EXPECT_EQ(s.state.value().upgradeInfoStatus, UpgradeInfoStatus::notStarted);
         EXPECT_FALSE(s.state.value().loading);
         EXPECT_FALSE(s.state.value().plans || s.state.value().errorText);
         EXPECT_FALSE(s.stale);
         EXPECT_EQ(s.plansGeneration + s.upgradeInfoGeneration + s.seatConfigGeneration, 0);
       }},
      {"DelayAutoManager",
       [](AppContext& c) {
         auto& d = c.service<DelayAutoManager>();
         EXPECT_TRUE(d.runningBatches.value().isEmpty());
         EXPECT_FALSE(d.attached);
         // Tokens are counted from 1, unlike the generations in the other rows, which start at 0.
         EXPECT_EQ(d.nextToken, 1);
         EXPECT_TRUE(d.batches.isEmpty() && d.lastSuccessAt.isEmpty() && d.activeTokens.isEmpty() &&
                     d.cancelledTokens.isEmpty() && d.latestTokenByLine.isEmpty() &&
                     d.runningBatchKeys.isEmpty() && d.successListeners.isEmpty());
       }},
      {"AppMessageCoordinator",
       [](AppContext& c) {
         auto& m = c.service<AppMessageCoordinator>();
         EXPECT_TRUE(m.messages.value().isEmpty());
         EXPECT_EQ(m.unreadCount.value(), 0);
         EXPECT_FALSE(m.started || m.fetchInFlight);
         EXPECT_TRUE(m.popupQueue.isEmpty() && m.readIds.isEmpty() && m.popupShownIds.isEmpty());
       }},
      {"UpdateRefreshCoordinator",
       [](AppContext& c) {
         auto& u = c.service<UpdateRefreshCoordinator>();
         EXPECT_EQ(u.phase, HintJitterState::idle);
         EXPECT_FALSE(u.started || u.fetchInFlight || u.hintPush || u.waiterPending);
         EXPECT_EQ(u.generation + u.localBuild, 0);
         // The loop below calls this function, so an empty one must end the check here. ASSERT
         // returns only from this lambda; the remaining rows still run.
         ASSERT_TRUE(u.random);
         // Twenty draws check the range alone. Nothing demands that 3, 4 and 5 all turn up, so the
         // test can't fail by chance.
         for (int i = 0; i < 20; ++i) {
           const int n = u.random(3, 5);
           EXPECT_TRUE(n >= 3 && n <= 5) << n;  // both ends included
         }
       }},
      {"PolicyRefreshCoordinator",
       [&clock](AppContext& c) {
         auto& p = c.service<PolicyRefreshCoordinator>();
         EXPECT_FALSE(p.fetchInFlight);
         EXPECT_FALSE(p.knownRevision || p.cooldownUntil);
         EXPECT_EQ(p.currentBuild, 0);
         EXPECT_EQ(p.currentUserId, 0);
         EXPECT_EQ(p.cooldown, 3s);
         EXPECT_EQ(&p.manager(), &c.service<RegionFailoverManager>());
         EXPECT_EQ(&p.clock(), &clock);
       }},
      {"UpdateRevocationRegistry",
       [](AppContext& c) {
         auto& r = c.service<UpdateRevocationRegistry>();
         EXPECT_TRUE(r.versionCodes.isEmpty() && r.listeners.isEmpty());
       }},
  };
  for (const Row& row : rows) {
    // Adds the service's name to a failure, which would otherwise show little more than the
    // expression inside the lambda.
    SCOPED_TRACE(row.service);
    row.check(context);
  }
}

TEST(ServicePortsTest, ThePolicyRefreshReachesTheManagersFetchOnceItHasOne) {
  TempHome home;
  AppContext& context = home.context();
  PolicyRefreshCoordinator& coordinator = context.service<PolicyRefreshCoordinator>();
  // Without a fetch yet, a refresh completes and does nothing.
  waitRethrow(coordinator.refresh());

  int fetches = 0;
  // Set after the coordinator exists and has already refreshed once, so the coordinator must look
  // the function up at each refresh instead of keeping what it found at first.
  context.service<RegionFailoverManager>().refreshPolicy = [&fetches]() -> QCoro::Task<> {
    ++fetches;
    // The lambda is no coroutine itself: it counts when called and passes on a finished task. A
    // coroutine lambda would reach its captures through the closure object, which would then have
    // to outlive the task.
    return fetched();
  };
  waitRethrow(coordinator.refresh());
  EXPECT_EQ(fetches, 1);
}

// Members are initialised in the order they are declared, so home must stay above clock, whose
// initialiser needs the context.
struct LanPollersTest : ::testing::Test {
  TempHome home;
  FakeClock& clock = FakeClock::install(home.context());
  StateContainer container;
  int polls = 0;
  int kicks = 0;

  void allowLan(bool on) {
    container.patchClashConfigProvider.update([on](ClashConfig c) {
      c.allowLan = on;
      return c;
    });
  }
  // Returns the context's single tracker and wires it to the fixture. Each call sets the container
  // again, so a test that wants none must clear it afterwards.
  LanClientTracker& tracker() {
    auto& t = home.context().service<LanClientTracker>();
    t.container = &container;
    t.poll = [this] { ++polls; };
    return t;
  }
  // Only the kick is replaced here. Who is blocked comes from the enforcer's own state, which the
  // test sets itself.
  LanQuotaEnforcer& enforcer() {
    auto& e = home.context().service<LanQuotaEnforcer>();
    e.kick = [this] { ++kicks; };
    return e;
  }
};

TEST_F(LanPollersTest, TheTrackerResumesPollingAtOnceAndEveryFiveSecondsWhileLanIsAllowed) {
  allowLan(true);
  LanClientTracker& t = tracker();
  t.pause();
  t.resume();  // never started: stays as it was
  EXPECT_TRUE(t.paused);
  EXPECT_EQ(polls, 0);

  // Set by hand in place of a real start, so that resume is the only thing that can poll or arm
  // the timer.
  t.running = true;
  // Gives resume a stored time to clear; without it the check below would pass on a value that was
  // never there.
  t.localAddressesAtMs = clock.monotonicMs();
  t.resume();
  EXPECT_FALSE(t.paused);
  EXPECT_FALSE(t.localAddressesAtMs.has_value());  // collected again on the next poll
  EXPECT_EQ(polls, 1);
  // One poll came from resume itself, and the ticks at 5 and 10 seconds add two: 1 + 2 = 3.
  clock.advance(10s);
  EXPECT_EQ(polls, 3);
  t.resume();  // already polling: no extra poll, no second timer
  // One more tick makes 4. An extra poll on the second resume, or a second timer, would push the
  // count higher.
  clock.advance(5s);
  EXPECT_EQ(polls, 4);

  t.pause();
  EXPECT_FALSE(t.pollTimerArmed());
  clock.advance(30s);
  EXPECT_EQ(polls, 4);

  // With LAN off, resume still lifts the pause but neither polls nor arms the timer, so the count
  // stays at 4.
  allowLan(false);
  t.resume();
  EXPECT_FALSE(t.paused);
  clock.advance(30s);
  EXPECT_EQ(polls, 4);
  EXPECT_FALSE(t.pollTimerArmed());
}

TEST_F(LanPollersTest, ATrackerWithoutItsContainerDoesNotPoll) {
  LanClientTracker& t = tracker();
  // Undoes what the helper has just wired. The tracker reads whether LAN is allowed from this
  // container, so without one it must stay idle even while running.
  t.container = nullptr;
  t.running = true;
  t.resume();
  clock.advance(10s);
  EXPECT_EQ(polls, 0);
}

TEST_F(LanPollersTest, TheEnforcerKicksEveryThreeSecondsOnlyWhileSomeoneIsBlocked) {
  LanQuotaEnforcer& e = enforcer();
  e.running = true;
  e.pause();
  // The pause is lifted although no timer is needed: being unpaused and having an armed timer are
  // separate states.
  e.resume();  // nobody blocked: nothing to re-check
  EXPECT_FALSE(e.paused);
  EXPECT_FALSE(e.recheckTimerArmed());

  LanQuotaState blocked;
  blocked.blockedAddresses = {QStringLiteral("192.168.1.30")};
  e.state.set(blocked);
  // The pause and resume make the enforcer look at the blocked addresses again, and this time it
  // finds one.
  e.pause();
  e.resume();
  EXPECT_EQ(kicks, 0);  // the first kick waits for the timer
  // Ticks at 3, 6 and 9 seconds give three kicks. Unlike the tracker, the enforcer does nothing at
  // the moment of resuming.
  clock.advance(9s);
  EXPECT_EQ(kicks, 3);
  e.resume();  // armed already
  // A second timer from the repeated resume would make this 5 instead of 4.
  clock.advance(3s);
  EXPECT_EQ(kicks, 4);

  e.pause();
  clock.advance(30s);
  EXPECT_EQ(kicks, 4);

  e.running = false;
  // An enforcer that isn't running ignores resume, so the pause set above remains in force.
  e.resume();
  EXPECT_TRUE(e.paused);
  clock.advance(30s);
  EXPECT_EQ(kicks, 4);
}

}  // namespace
}  // namespace quorvex::test
