// The LAN services: their starting state, the LAN count the heartbeat
// reports, and the tracker's and enforcer's polling with LAN access and the
// app's pause and resume.
#include "net_env/lan_services.h"

#include <gtest/gtest.h>

#include "foundation/app_context.h"
#include "state/state_container.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

TEST(LanServicesTest, AReadBeforeAnyOperationSeesTheStartingState) {
  TempHome home;
  AppContext& context = home.context();

  LanClientTracker& tracker = context.service<LanClientTracker>();
  EXPECT_TRUE(tracker.snapshot.value().isEmpty());
  EXPECT_FALSE(tracker.running || tracker.paused || tracker.polling);
  EXPECT_EQ(tracker.lastReportedCount(), 0);

  // Created once: a second read is the same object.
  EXPECT_EQ(&context.service<LanClientTracker>(), &tracker);

  auto& e = context.service<LanQuotaEnforcer>();
  EXPECT_EQ(e.state.value(), LanQuotaState{});
  EXPECT_TRUE(e.state.value().blockedAddresses.isEmpty());
  EXPECT_FALSE(e.running || e.paused || e.kicking || e.evaluating);
  EXPECT_TRUE(e.overQuotaHolds.isEmpty() && e.closeFailures.isEmpty());
  EXPECT_FALSE(e.recheckTimerArmed());
}

TEST(LanServicesTest, TheHeartbeatReportsADropToNoClientsOnce) {
  LanClientTracker tracker;
  EXPECT_EQ(tracker.lanCountForReport(), std::nullopt);  // never reported, none now

  const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1704067200000);
  LanClientSnapshot three;
  for (const char* address : {"192.168.1.20", "192.168.1.21", "192.168.1.22"})
    three.append({QString::fromLatin1(address), t0, t0, 10, 20});
  tracker.snapshot.set(three);
  ASSERT_EQ(tracker.lanCountForReport(), 3);
  tracker.setLastReportedCount(3);

  tracker.snapshot.set({});
  ASSERT_EQ(tracker.lanCountForReport(), 0);
  tracker.setLastReportedCount(0);
  EXPECT_EQ(tracker.lanCountForReport(), std::nullopt);

  tracker.setLastReportedCount(-4);  // stored as 0
  EXPECT_EQ(tracker.lastReportedCount(), 0);
  EXPECT_EQ(tracker.lanCountForReport(), std::nullopt);
}

TEST(LanServicesTest, LanSnapshotsCompareTimesByInstantAndKind) {
  const QDateTime utc = QDateTime::fromMSecsSinceEpoch(1704067200000, Qt::UTC);
  const QDateTime local = utc.toLocalTime();  // the same instant, local
  const LanClientRecord a{QStringLiteral("10.0.0.2"), utc, utc, 1, 2};
  LanClientRecord b = a;
  EXPECT_EQ(LanClientSnapshot{a}, LanClientSnapshot{b});
  b.lastSeen = local;
  EXPECT_NE(a, b);
  b = a;
  b.downloadBytes = 3;
  EXPECT_NE(a, b);
  EXPECT_NE(LanClientSnapshot{a}, (LanClientSnapshot{a, a}));
}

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
  LanClientTracker& tracker() {
    auto& t = home.context().service<LanClientTracker>();
    t.container = &container;
    t.poll = [this] { ++polls; };
    return t;
  }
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

  t.running = true;
  t.localAddressesAtMs = clock.monotonicMs();
  t.resume();
  EXPECT_FALSE(t.paused);
  EXPECT_FALSE(t.localAddressesAtMs.has_value());  // collected again on the next poll
  EXPECT_EQ(polls, 1);
  clock.advance(10s);
  EXPECT_EQ(polls, 3);
  t.resume();  // already polling: no extra poll, no second timer
  clock.advance(5s);
  EXPECT_EQ(polls, 4);

  t.pause();
  EXPECT_FALSE(t.pollTimerArmed());
  clock.advance(30s);
  EXPECT_EQ(polls, 4);

  allowLan(false);
  t.resume();
  EXPECT_FALSE(t.paused);
  clock.advance(30s);
  EXPECT_EQ(polls, 4);
  EXPECT_FALSE(t.pollTimerArmed());
}

TEST_F(LanPollersTest, ATrackerWithoutItsContainerDoesNotPoll) {
  LanClientTracker& t = tracker();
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
  e.resume();  // nobody blocked: nothing to re-check
  EXPECT_FALSE(e.paused);
  EXPECT_FALSE(e.recheckTimerArmed());

  LanQuotaState blocked;
  blocked.blockedAddresses = {QStringLiteral("192.168.1.30")};
  e.state.set(blocked);
  e.pause();
  e.resume();
  EXPECT_EQ(kicks, 0);  // the first kick waits for the timer
  clock.advance(9s);
  EXPECT_EQ(kicks, 3);
  e.resume();  // armed already
  clock.advance(3s);
  EXPECT_EQ(kicks, 4);

  e.pause();
  clock.advance(30s);
  EXPECT_EQ(kicks, 4);

  e.running = false;
  e.resume();
  EXPECT_TRUE(e.paused);
  clock.advance(30s);
  EXPECT_EQ(kicks, 4);
}

}  // namespace
}  // namespace quorvex::test
