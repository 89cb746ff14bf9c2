// The current line's latency record over the failover engine's published
// line records, on a fake clock.
#include "lines/latency_monitor.h"

#include <gtest/gtest.h>

#include "foundation/app_context.h"
#include "lines/delay_store.h"
#include "lines/region_failover.h"
#include "support/fake_clock.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using State = CurrentProxyLatencyStatus;

// Sets nothing but the name, so a test that needs a hidden group changes the result itself.
Group selector(const QString& name) {
  Group g;
  g.name = name;
  return g;
}

// Tests drive the monitor from three sides: onLine sets the user's groups and choices, record and
// the manager's status play the failover engine, and the fake clock moves time. The outcome is
// read from the published latency value.
class LatencyMonitorTest : public ::testing::Test {
 protected:
  // The status is made active before the monitor is attached, because an inactive failover reports
  // unsupported whatever else is set. The monitor is not started here; tests call start
  // themselves, so some can look at the state before it.
  void SetUp() override {
    manager = std::make_unique<RegionFailoverManager>(clock, RegionFailoverPorts{});
    FailoverStatus active;
    active.active = true;
    manager->status.set(active);
    monitor.attach(clock, *manager);
    monitor.latency.subscribe([this](const CurrentLineLatency&) { ++published; });
  }
  // Detaches while the manager and the clock given to attach still exist.
  void TearDown() override { monitor.detach(); }

  // Replaces the whole input: one group, with the line as its choice.
  void onLine(const QString& group, const QString& line) {
    monitor.setInputs(Mode::rule, {selector(group)}, {{group, line}});
  }
  // Copies the published map, replaces one group's record and sets the map again, so other groups
  // keep theirs. The age is turned into a time before the fake clock's present; 150'000 means
  // measured 150 seconds ago.
  void record(const QString& group, std::optional<int> delay, qint64 ageMs, int failures = 0) {
    auto records = manager->lineStatusMap.value();
    records[group] = LineProbeStatus{delay, clock.nowMs() - ageMs, failures};
    manager->lineStatusMap.set(records);
  }
  State state() const { return monitor.latency.value().state; }

  AppContext context;
  // Members are initialised in the order they are declared, so the context must stay above the
  // clock that is installed in it.
  FakeClock& clock = FakeClock::install(context);
  std::unique_ptr<RegionFailoverManager> manager;
  CurrentProxyLatencyMonitor monitor;
  // Counts the calls of the subscriber. Tests compare it with an earlier reading and not with a
  // fixed number.
  int published = 0;
};

TEST_F(LatencyMonitorTest, ANewLineIsCheckingForThirtySecondsThenUnknown) {
  onLine("Proxy", "香港 01");
  // Before the start the line is named but nothing is judged.
  EXPECT_EQ(monitor.latency.value().lineName, QStringLiteral("香港 01"));
  EXPECT_EQ(state(), State::unknown);
  monitor.start();
  EXPECT_EQ(state(), State::checking);
  // The end of the window is exact: still checking at 29 seconds, unknown once the next second
  // makes it 30.
  clock.advance(29s);
  EXPECT_EQ(state(), State::checking);
  clock.advance(1s);
  EXPECT_EQ(state(), State::unknown);
  // Another group opens the window again.
  clock.advance(90s);
  // By now 120 seconds have passed since the start, so the window must be counted from the change
  // of group.
  onLine("Auto", "日本 02");
  EXPECT_EQ(state(), State::checking);
  clock.advance(30s);
  EXPECT_EQ(state(), State::unknown);
}

TEST_F(LatencyMonitorTest, TheRecordOfTheGroupDecidesByFailuresAndAge) {
  // shownDelay is empty for states in which the screen must not show a number, even though the
  // record holds one.
  struct Case {
    const char* what;
    std::optional<int> delay;
    qint64 ageMs;
    int failures;
    State state;
    std::optional<int> shownDelay;
  };
  // The rows sit on the limits: one failure is tolerated and two are not, an age of 200 seconds is
  // already stale and 300 already unknown. A stale record still shows its delay, an unstable or
  // unknown one does not.
  const Case cases[] = {
      // The delay on the line list's scale, shaped for the line's region.
      {"fresh", 120, 10'000, 0, State::fresh, shapeDelay(120, "香港 01")},
      {"one failure is not yet unstable", 120, 10'000, 1, State::fresh, shapeDelay(120, "香港 01")},
      {"two failures", 120, 10'000, 2, State::unstable, std::nullopt},
      {"stale from 200 s", 80, 200'000, 0, State::stale, shapeDelay(80, "香港 01")},
      {"unknown from 300 s", 80, 300'000, 0, State::unknown, std::nullopt},
      {"a record without delay is checking", std::nullopt, 5'000, 0, State::checking, std::nullopt},
  };
  onLine("Proxy", "香港 01");
  monitor.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The clock stands still during the table, so the 30 second window opened by start has not run
    // out. A record with a delay takes precedence over it, which is why the row at 300 seconds is
    // unknown and not checking.
    record("Proxy", c.delay, c.ageMs, c.failures);
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(monitor.latency.value().delayMs, c.shownDelay);
  }
  // The 60 s tick ages a fresh record without any new probe.
  record("Proxy", 90, 150'000);
  EXPECT_EQ(state(), State::fresh);
  // The record was 150 seconds old and is 210 after the tick, past the limit of 200.
  clock.advance(60s);
  EXPECT_EQ(state(), State::stale);
}

TEST_F(LatencyMonitorTest, InactiveFailoverIsUnsupportedWhateverTheRecords) {
  onLine("Proxy", "香港 01");
  monitor.start();
  record("Proxy", 60, 1'000);
  EXPECT_EQ(state(), State::fresh);
  // The new status does not set active. The fresh record is still in the map, so the change to
  // unsupported comes from the status alone, and the line keeps its name.
  FailoverStatus off;
  off.killSwitch = true;
  manager->status.set(off);
  EXPECT_EQ(state(), State::unsupported);
  EXPECT_EQ(monitor.latency.value().lineName, QStringLiteral("香港 01"));
}

TEST_F(LatencyMonitorTest, StopPublishesTheEmptyRecordAndIgnoresInputsUntilTheNextStart) {
  onLine("Proxy", "香港 01");
  monitor.start();
  record("Proxy", 60, 1'000);
  // Taken after the first record. The clock does not move before the second, so both carry the
  // same time and compare equal.
  const int before = published;
  // The same record again changes nothing the screens see.
  record("Proxy", 60, 1'000);
  EXPECT_EQ(published, before);
  monitor.stop();
  EXPECT_EQ(monitor.latency.value(), CurrentLineLatency{});
  EXPECT_FALSE(monitor.started);
  // Inputs, records and two minutes of clock time all arrive while stopped, and none may bring
  // back a value.
  onLine("Proxy", "日本 02");
  record("Proxy", 70, 1'000);
  clock.advance(120s);
  EXPECT_EQ(monitor.latency.value(), CurrentLineLatency{});
  monitor.start();
  // The inputs are given again after the start, since those sent while stopped were ignored.
  onLine("Proxy", "日本 02");
  EXPECT_EQ(monitor.latency.value().lineName, QStringLiteral("日本 02"));
}

TEST_F(LatencyMonitorTest, ALineWrappedInAHiddenGroupRunsOnItsBackupEntries) {
  Group wrapper = selector("香港 01");
  wrapper.hidden = true;
  // The chosen line is itself the name of a hidden group, whose own choice is the entry really
  // used. The record reports a backup line but keeps the wrapper's name, not the entry's. Without
  // the wrapper, as in the onLine call below, the flag goes off again.
  monitor.setInputs(Mode::rule, {selector("Proxy"), wrapper}, {{"Proxy", "香港 01"}, {"香港 01", "_e2_香港 01"}});
  monitor.start();
  EXPECT_TRUE(monitor.latency.value().backupLine);
  EXPECT_EQ(monitor.latency.value().lineName, QStringLiteral("香港 01"));
  onLine("Proxy", "日本 02");
  EXPECT_FALSE(monitor.latency.value().backupLine);
}

TEST_F(LatencyMonitorTest, DirectModeOrNoGroupsGiveTheEmptyRecord) {
  // Started without any inputs, the monitor stays at the empty record and does not open a checking
  // window.
  monitor.start();
  EXPECT_EQ(monitor.latency.value(), CurrentLineLatency{});
  monitor.setInputs(Mode::direct, {selector("Proxy")}, {{"Proxy", "香港 01"}});
  EXPECT_EQ(monitor.latency.value(), CurrentLineLatency{});
  monitor.setInputs(Mode::rule, {}, {});
  EXPECT_EQ(monitor.latency.value(), CurrentLineLatency{});
}

// A failed-over group routes through its stand-in while the profile keeps
// the user's line: the record names the stand-in and the line it stands in
// for, and only the user's line once the group is back on it.
TEST_F(LatencyMonitorTest, AFailedOverGroupNamesItsStandInAndTheUsersLine) {
  onLine("Proxy", "香港 01");
  monitor.start();
  // Publishes a single group state with the home line fixed. setInputs is not called again, so the
  // changes of name below come from these states and not from the user's choice.
  auto states = [&](FailoverPhase phase, const QString& target) {
    GroupFailoverSnapshot snapshot;
    snapshot.homeLine = QStringLiteral("香港 01");
    snapshot.currentTarget = target;
    snapshot.phase = phase;
    manager->groupStatesView.set({{QStringLiteral("Proxy"), snapshot}});
  };
  states(FailoverPhase::verifying, QStringLiteral("香港 01"));
  EXPECT_EQ(monitor.latency.value().lineName, QStringLiteral("香港 01"));
  EXPECT_TRUE(monitor.latency.value().standInFor.isEmpty()) << "verifying moves nothing yet";
  states(FailoverPhase::failedOver, QStringLiteral("日本 01"));
  EXPECT_EQ(monitor.latency.value().lineName, QStringLiteral("日本 01"));
  EXPECT_EQ(monitor.latency.value().standInFor, QStringLiteral("香港 01"));
  states(FailoverPhase::healthy, QStringLiteral("香港 01"));
  EXPECT_EQ(monitor.latency.value().lineName, QStringLiteral("香港 01"));
  EXPECT_TRUE(monitor.latency.value().standInFor.isEmpty());
}

}  // namespace
}  // namespace quorvex::test
