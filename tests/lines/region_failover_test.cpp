// The failover manager on a fake clock: probes and selections are the
// ports' doubles, each taking one fake second, so every burst, switch,
// back-off and hold is walked through in virtual time.
#include "lines/region_failover.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSet>

#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Walks the failover manager through whole probe and switch sequences with the ports replaced. The
// fixture plays the core: probeOf() answers from dead_, selectOf() writes a successful switch into
// inputs_, and the manager reads inputs_ back through scopeInputs. A typical test calls
// startWith(), marks lines dead and calls tick(), which asks for an evaluation and runs 40 fake
// seconds. The recorded probes, selections and events keep their order, so an expected list fixes
// the sequence as well as the outcome.
const QString kGroup = QStringLiteral("节点选择");

// One group holds three lines, with HK-01 selected. Tests steer through dead_, proxyRunning_,
// selectOutcome_ and inputs_, and read the results from probes_, selects_, severe_ and notices_.
class FailoverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = &FakeClock::install(home_.context());
    // The ports capture the fixture and read its fields when called, so inputs_ can be filled
    // after this line and changed in the middle of a test.
    manager_ = std::make_unique<RegionFailoverManager>(*clock_, fixturePorts());
    Group group;
    group.name = kGroup;
    for (const char* name : {"HK-01", "JP-02", "SG-03"}) {
      Proxy p;
      p.name = name;
      group.all << p;
    }
    group.now = "HK-01";
    inputs_.groups = {group};
    // selectedMap is the chosen line and now is the one in use. selectOf() changes only now, so
    // HK-01 stays the home line after a failover.
    inputs_.selectedMap = {{kGroup, "HK-01"}};
  }

  // The fixture's probe, selection and records.
  RegionFailoverPorts fixturePorts() {
    RegionFailoverPorts ports;
    ports.probe = [this](QString proxy, QStringList, qint64) -> QCoro::Task<ProbeVerdict> {
      return probeOf(proxy);
    };
    ports.select = [this](QString group, QString proxy, std::function<bool()> wanted) -> QCoro::Task<SelectOutcome> {
      return selectOf(group, proxy, wanted);
    };
    ports.proxyRunning = [this] { return proxyRunning_; };
    ports.scopeInputs = [this] { return inputs_; };
    // A constant 0 removes the jitter, which makes the probe interval exactly 180 s in the tests
    // that use these ports.
    ports.random = [](int, int) { return 0; };
    ports.severe = [this](FailoverSevereEvent e) { severe_ << e.reason; };
    ports.notify = [this](QString text) { notices_ << text; };
    return ports;
  }

  // The candidates are line ids: under the map in startWith(), 2 is JP-02 and 3 is SG-03. The
  // argument is pasted in as the value of "global", so it must be a complete JSON object.
  FailoverPolicy policy(const char* global = R"({"enabled":true,"fallback_candidates":[
      {"line_id":2,"priority":1},{"line_id":3,"priority":2}]})") {
    return parseFailoverPolicy(Json::parse(std::string(R"({"policy_revision":4,"global":)") + global + "}"), 100, 0,
                               clock_->nowMs());
  }

  // The manager becomes active once it is started and has both a policy and the line id map. The
  // first pass is then run to its end and its probes are forgotten, so a test counts only what it
  // causes itself. This uses 40 fake seconds.
  void startWith(const FailoverPolicy& p) {
    manager_->start();
    manager_->setPolicy(p);
    manager_->updateSidecarMap({{"HK-01", 1}, {"JP-02", 2}, {"SG-03", 3}});
    settle();
    probes_.clear();
  }

  // The probe is recorded when it starts, but dead_ is read when its second is over, so a line
  // that changes in between is judged by its later state.
  QCoro::Task<ProbeVerdict> probeOf(QString proxy) {
    probes_ << proxy;
    co_await clock_->sleep(1s);
    co_return ProbeVerdict{!dead_.contains(proxy), dead_.contains(proxy) ? std::nullopt : std::optional<int>(80), {},
                           clock_->nowMs()};
  }

  QCoro::Task<SelectOutcome> selectOf(QString group, QString proxy, std::function<bool()> wanted) {
    co_await clock_->sleep(1s);
    // wanted() is asked after the sleep, so a sign-out during that second gives cancelled and
    // leaves no entry in selects_. A rejected switch is recorded, since the entry is made before
    // the outcome is looked at.
    if (!wanted()) co_return SelectOutcome::cancelled;
    selects_ << group + "->" + proxy;
    if (selectOutcome_ == SelectOutcome::switched) {
      // An entry switch names the wrapper, such as HK-01, which is no group in inputs_, so it is
      // recorded without changing anything here.
      for (Group& g : inputs_.groups)
        if (g.name == group) g.now = proxy;
    }
    co_return selectOutcome_;
  }

  // Runs what is due and the steps after it, a fake second at a time.
  void settle(int seconds = 40) {
    for (int i = 0; i < seconds; ++i) clock_->advance(1s);
  }
  // A user action to its end on the fake clock.
  void waitFor(QCoro::Task<> action) {
    // The shared handle lets the loop ask whether the action has ended. An action with nothing to
    // do is ready at once and moves no time.
    SharedTask<void> running = SharedTask<void>::start(std::move(action));
    for (int i = 0; i < 40 && !running.isReady(); ++i) clock_->advance(1s);
    ASSERT_TRUE(running.isReady());
  }
  // Each tick costs 40 fake seconds, which count towards holds, cooldowns and probe timers.
  void tick(const QString& reason = "user_changed") {
    manager_->evaluateWhenActive(reason);
    settle();
  }
  QStringList eventNames() const {
    QStringList names;
    // The manager lists the newest event first; prepending turns the names into the order in which
    // things happened.
    for (const FailoverEvent& e : manager_->recentFailoverEvents.value()) names.prepend(e.name);
    return names;
  }
  // A group without a state reads as the phase of a default GroupFailoverState, so this does not
  // tell whether a state exists; stateOf() does.
  FailoverPhase phase() const { return manager_->stateOf(kGroup).value_or(GroupFailoverState{}).phase; }

  TempHome home_;
  FakeClock* clock_ = nullptr;
  std::unique_ptr<RegionFailoverManager> manager_;
  FailoverScopeInputs inputs_;
  bool proxyRunning_ = true;
  QSet<QString> dead_;
  QStringList probes_;
  QStringList selects_;
  QStringList severe_;
  QStringList notices_;
  SelectOutcome selectOutcome_ = SelectOutcome::switched;
};

TEST_F(FailoverFixture, TheInactiveReasonNamesTheFirstThingMissing) {
  EXPECT_EQ(manager_->inactiveReason(), "管理器未启动");
  manager_->start();
  EXPECT_EQ(manager_->inactiveReason(), "尚未拉取到策略");
  manager_->setPolicy(policy());
  EXPECT_EQ(manager_->inactiveReason(), "尚未收到节点 ID 映射");
  // A policy without a line id map does not arm the probe timer, and the skip is recorded as an
  // event.
  EXPECT_TRUE(eventNames().contains("timer_skipped"));
  manager_->updateSidecarMap({{"HK-01", 1}});
  EXPECT_TRUE(manager_->status.value().active);
  FailoverPolicy both = policy();
  // Both flags are set together so that the reason shows which is judged first; clearing the kill
  // switch then uncovers the read-only reason.
  both.killSwitch = true;
  both.readOnly = true;
  manager_->setPolicy(both);
  EXPECT_EQ(manager_->status.value().reason, "管理员已暂停自动切换 (kill_switch)") << "the kill switch is told first";
  EXPECT_FALSE(manager_->armedIntervalSec().has_value());
  both.killSwitch = false;
  manager_->setPolicy(both);
  EXPECT_EQ(manager_->status.value().reason, "客户端版本过低，仅展示策略不切换");
  // A policy with neither flag is put back, or its reason could hide the one for the user's own
  // switch.
  manager_->setPolicy(policy());
  manager_->setUserEnabled(false);
  EXPECT_EQ(manager_->status.value().reason, "已被你手动关闭");
  manager_->setUserEnabled(true);
  proxyRunning_ = false;
  manager_->onVpnRunningChanged(false);
  // The VPN notification only queues its step on the Qt event loop, so the status has to wait for
  // the events to be processed.
  QCoreApplication::processEvents();
  EXPECT_EQ(manager_->status.value().reason, "VPN 未启动");
}

// A policy that monitors none of the known lines is told as such: running,
// with nothing to watch; a line the policy turns on is watched.
TEST_F(FailoverFixture, APolicyWithEveryLineOffIsToldAsOffByTheService) {
  startWith(policy(R"({"enabled":false})"));
  EXPECT_TRUE(manager_->status.value().active);
  EXPECT_TRUE(manager_->status.value().policyOff);
  // The entry for id 2, JP-02, overrides the global off. One watched line is enough to clear
  // policyOff, even though the group is on HK-01.
  const FailoverPolicy oneOn = parseFailoverPolicy(Json::parse(R"({"policy_revision":5,"global":{"enabled":false},
      "by_line_id":{"2":{"enabled":true}}})"), 100, 0, clock_->nowMs());
  manager_->setPolicy(oneOn);
  EXPECT_FALSE(manager_->status.value().policyOff) << "line 2 is watched";
  manager_->setPolicy(policy());
  EXPECT_FALSE(manager_->status.value().policyOff);
}

TEST_F(FailoverFixture, TheVpnEdgeIsToldOnceAndOnlyToTheStartItWasSeenIn) {
  auto transitions = [this] {
    int n = 0;
    for (const FailoverEvent& e : manager_->recentFailoverEvents.value()) n += e.name == "vpn_running_transition";
    return n;
  };
  manager_->onVpnRunningChanged(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(transitions(), 0) << "a stopped manager changes nothing";
  // The manager has to start with the proxy down, so that the later true is a change and not the
  // value it already knows.
  proxyRunning_ = false;
  startWith(policy());
  proxyRunning_ = true;
  manager_->onVpnRunningChanged(true);
  manager_->onVpnRunningChanged(true);
  EXPECT_EQ(transitions(), 0) << "the step runs after the notification";
  QCoreApplication::processEvents();
  EXPECT_EQ(transitions(), 1) << "the same value twice is one edge";
  // A stop and restart between the edge and its step: the step is dropped.
  manager_->onVpnRunningChanged(false);
  // The reset drops the recorded events, so a count of 0 after the restart shows that the queued
  // step added none.
  manager_->resetForSignOut();
  manager_->start();
  QCoreApplication::processEvents();
  EXPECT_EQ(transitions(), 0) << "the restart dropped the events and the late step told nothing";
}

TEST_F(FailoverFixture, NetworkChangesWithinTenSecondsOfTheLastAreIgnored) {
  QStringList quiet;
  RegionFailoverPorts ports;
  ports.proxyRunning = [] { return true; };
  ports.scopeInputs = [this] { return inputs_; };
  ports.random = [](int, int) { return 0; };
  ports.probe = [](QString, QStringList, qint64) -> QCoro::Task<ProbeVerdict> { co_return ProbeVerdict{true, 50}; };
  ports.networkQuiet = [&quiet](QString reason) { quiet << reason; };
  manager_ = std::make_unique<RegionFailoverManager>(*clock_, ports);
  manager_->onNetworkChanged();
  EXPECT_TRUE(quiet.isEmpty()) << "not while stopped";
  startWith(policy());
  manager_->onNetworkChanged();
  clock_->advance(9s);
  manager_->onNetworkChanged();
  EXPECT_EQ(quiet, QStringList{"network_change"});
  // 9 s and 1 s make exactly 10 s after the first change, which is enough. The window runs from
  // the last handled change; had the ignored one restarted it, only 1 s would have passed.
  clock_->advance(1s);
  manager_->onNetworkChanged();
  EXPECT_EQ(quiet.size(), 2) << "10 s after the last handled one";
  settle();
  int passes = 0;
  for (const FailoverEvent& e : manager_->recentFailoverEvents.value())
    passes += e.name == "tick_done" && e.fields["reason"] == "network_change";
  EXPECT_GE(passes, 1);
}

TEST_F(FailoverFixture, TheProbeTimerStaysInsideItsBounds) {
  struct Case {
    const char* global;
    int offset;
    qint64 want;
  };
  // The default interval is 180 s, so offsets of -30 and 30 give 150 and 210. Taken at face value,
  // 30 - 300 is -270 and 3600 + 300 is 3900; the armed values stay at the bounds of 30 and 600.
  const Case cases[] = {
      {R"({"enabled":true})", -30, 150},
      {R"({"enabled":true})", 30, 210},
      {R"({"enabled":true,"probe_interval_sec":30,"probe_jitter_sec":300})", -300, 30},
      {R"({"enabled":true,"probe_interval_sec":3600,"probe_jitter_sec":300})", 300, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.global);
    RegionFailoverPorts ports;
    ports.proxyRunning = [] { return true; };
    // The wanted offset is clamped to the range the manager asks for, as a real random source
    // would respect it.
    ports.random = [&c](int lo, int hi) { return std::clamp(c.offset, lo, hi); };
    RegionFailoverManager manager(*clock_, ports);
    manager.start();
    manager.setPolicy(policy(c.global));
    manager.updateSidecarMap({{"HK-01", 1}});
    EXPECT_EQ(manager.armedIntervalSec(), c.want);
  }
  // Each periodic tick arms the next one.
  startWith(policy());
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(manager_->armedIntervalSec(), 180);
    // This goes one second past the 180 s timer; the 5 s after it let the pass finish, so the next
    // round can find a timer armed again.
    clock_->advance(181s);
    settle(5);
  }
  int periodic = 0;
  for (const FailoverEvent& e : manager_->recentFailoverEvents.value())
    periodic += e.name == "tick_done" && e.fields["reason"] == "periodic";
  EXPECT_EQ(periodic, 3);
}

TEST_F(FailoverFixture, ADeadLineIsVerifiedThenSwitchedToTheFirstLiveCandidate) {
  startWith(policy());
  // JP-02 has priority 1 but is dead. It costs a single probe, without a burst of its own, and the
  // choice falls to SG-03 with priority 2.
  dead_ = {"HK-01", "JP-02"};
  tick();
  // One probe, the burst of three, the candidates in priority order, then
  // the follow-up's probe of the new line.
  EXPECT_EQ(probes_, QStringList({"HK-01", "HK-01", "HK-01", "HK-01", "JP-02", "SG-03", "SG-03"}));
  EXPECT_EQ(selects_, QStringList({kGroup + "->SG-03"}));
  EXPECT_EQ(phase(), FailoverPhase::failedOver);
  EXPECT_EQ(manager_->stateOf(kGroup)->currentTarget, "SG-03");
  const QStringList events = eventNames();
  for (const char* name : {"probe_result", "verify_confirmed_dead", "candidate_dead", "failover"})
    EXPECT_TRUE(events.contains(name)) << name;
  // The published view is checked besides stateOf(), because a state change has to reach both.
  EXPECT_EQ(manager_->groupStatesView.value().value(kGroup).phase, FailoverPhase::failedOver);
}

TEST_F(FailoverFixture, TheUsersSwitchBackTakesTheHomeLineAndHoldsItForAnHour) {
  startWith(policy());
  // Not failed over: nothing is sent and nothing is told.
  waitFor(manager_->userManualRevert(kGroup));
  EXPECT_TRUE(selects_.isEmpty() && notices_.isEmpty());

  dead_ = {"HK-01", "JP-02"};
  tick();
  ASSERT_EQ(phase(), FailoverPhase::failedOver);
  selects_.clear();
  // A core that rejects the switch back: the notice, and the group stays.
  selectOutcome_ = SelectOutcome::rejected;
  waitFor(manager_->userManualRevert(kGroup));
  EXPECT_EQ(notices_, QStringList{"切回失败，请稍后重试"});
  EXPECT_EQ(phase(), FailoverPhase::failedOver);

  selectOutcome_ = SelectOutcome::switched;
  // HK-01 is still in dead_, so the user's switch back is carried out although the line does not
  // answer.
  waitFor(manager_->userManualRevert(kGroup));
  EXPECT_EQ(selects_.last(), kGroup + "->HK-01");
  EXPECT_EQ(phase(), FailoverPhase::healthy);
  EXPECT_EQ(manager_->stateOf(kGroup)->currentTarget, "HK-01");
  EXPECT_EQ(manager_->groupStatesView.value().value(kGroup).phase, FailoverPhase::healthy);
  EXPECT_TRUE(eventNames().contains("user_undo"));
  // Holds are asked for by kind and line id; 1 is HK-01 in the map of startWith().
  EXPECT_TRUE(manager_->holdActive("manual", 1));
  // The home line failing again within the hour starts no burst.
  selects_.clear();
  tick();
  EXPECT_TRUE(selects_.isEmpty());
  EXPECT_EQ(phase(), FailoverPhase::healthy);
}

TEST_F(FailoverFixture, AnEntryResetWithoutReplicasSendsNothing) {
  startWith(policy());
  dead_ = {"HK-01", "JP-02"};
  tick();
  selects_.clear();
  // The group is failed over at this point, yet the reset concerns entry replicas and no table was
  // set, so it neither selects nor notifies.
  waitFor(manager_->userManualResetEntry(kGroup));
  EXPECT_TRUE(selects_.isEmpty() && notices_.isEmpty());
}

TEST_F(FailoverFixture, ALineAnsweringDuringTheBurstStaysHome) {
  startWith(policy());
  dead_ = {"HK-01"};
  manager_->evaluateWhenActive("user_changed");
  clock_->advance(1s);  // the first probe failed
  // The failed probe has led to the burst, whose probes read dead_ as they end and now find the
  // line alive.
  dead_.clear();
  settle();
  EXPECT_TRUE(selects_.isEmpty());
  EXPECT_EQ(phase(), FailoverPhase::healthy);
  EXPECT_TRUE(eventNames().contains("verify_recovered"));
}

TEST_F(FailoverFixture, TheHomeLineIsTakenBackAfterEnoughAnswersInARow) {
  startWith(policy());
  dead_ = {"HK-01"};
  tick();
  ASSERT_EQ(phase(), FailoverPhase::failedOver);
  selects_.clear();
  dead_.clear();
  // The first revert probe is due 60 s after the failover.
  clock_->advance(61s);
  tick("periodic");
  EXPECT_TRUE(selects_.isEmpty()) << "one answer is not enough";
  EXPECT_EQ(manager_->stateOf(kGroup)->revertSuccessCount, 1);
  // The count stands at 1 after the first answer. This second round brings the second answer in a
  // row, which triggers the switch home.
  clock_->advance(61s);
  tick("periodic");
  EXPECT_EQ(selects_, QStringList({kGroup + "->HK-01"}));
  EXPECT_EQ(phase(), FailoverPhase::healthy);
  EXPECT_TRUE(eventNames().contains("failover_revert"));
}

TEST_F(FailoverFixture, ADeadHomeLineIsProbedLessAndLessOften) {
  startWith(policy());
  dead_ = {"HK-01"};
  tick();
  ASSERT_EQ(phase(), FailoverPhase::failedOver);
  QList<qint64> nexts;
  for (int i = 0; i < 5; ++i) {
    // The jump goes 1 ms past the due time the manager itself reports, so the test follows the
    // back-off without computing it.
    const qint64 due = *manager_->stateOf(kGroup)->nextRevertProbeAtMs;
    clock_->advance(std::chrono::milliseconds(due - clock_->nowMs() + 1));
    tick("periodic");
    // Events come newest first, so the first revert_probe found belongs to this round.
    for (const FailoverEvent& e : manager_->recentFailoverEvents.value())
      if (e.name == "revert_probe") {
        nexts << e.fields["next_in_sec"].get<qint64>();
        break;
      }
  }
  // The wait doubles from the initial 60 s: 120, 240, 480. The next would be 960 and is cut to
  // 600, where it stays.
  EXPECT_EQ(nexts, QList<qint64>({120, 240, 480, 600, 600}));
}

TEST_F(FailoverFixture, HoldsAndCooldownsKeepTheEngineFromFighting) {
  // A rejected switch: 60 s during which the line's probes are ignored.
  {
    startWith(policy());
    dead_ = {"HK-01"};
    selectOutcome_ = SelectOutcome::rejected;
    tick();
    EXPECT_TRUE(manager_->holdActive("select_rejected", 1));
    EXPECT_EQ(phase(), FailoverPhase::healthy);
    probes_.clear();
    // This tick starts less than 40 fake seconds after the rejection, still inside the 60 s hold.
    // A further 61 s then put the next tick past it.
    tick();
    EXPECT_EQ(probes_, QStringList({"HK-01"})) << "probed, but no burst follows";
    clock_->advance(61s);
    selectOutcome_ = SelectOutcome::switched;
    tick();
    EXPECT_EQ(phase(), FailoverPhase::failedOver) << "after the cooldown it switches";
    manager_->resetForSignOut();
  }
  // No live candidate: 300 s without bursts, told to the recommendation.
  {
    selects_.clear();
    severe_.clear();
    dead_.clear();
    startWith(policy());
    clock_->advance(61s);  // out of the post-start quiet
    dead_ = {"HK-01", "JP-02", "SG-03"};
    // The value must be empty beforehand, or the check after the tick could pass on an older time.
    ASSERT_FALSE(manager_->lastNoCandidateAt.value().has_value());
    tick();
    EXPECT_TRUE(manager_->holdActive("no_candidate", 1));
    ASSERT_TRUE(manager_->lastNoCandidateAt.value().has_value()) << "the network detector's evidence";
    EXPECT_LE(manager_->lastNoCandidateAt.value()->toMSecsSinceEpoch(), clock_->nowMs());
    EXPECT_EQ(severe_, QStringList({"no_candidate"}));
    probes_.clear();
    tick();
    EXPECT_EQ(probes_, QStringList({"HK-01"}));
    manager_->resetForSignOut();
  }
  // The 24 h cap: the switch after the cap sets a 30 min hold instead.
  {
    selects_.clear();
    dead_.clear();
    startWith(policy(R"({"enabled":true,"max_switches_per_24h":1,"fallback_candidates":[{"line_id":3}]})"));
    dead_ = {"HK-01"};
    tick();
    ASSERT_EQ(selects_.size(), 1);
    // The switch to SG-03 used up the cap of 1. Dropping the failed-over state has the group
    // judged from HK-01 again, which calls for a second switch; the 24 h count survives the drop
    // and stops it.
    manager_->dropFailedOverStates("test");
    tick();
    EXPECT_EQ(selects_.size(), 1);
    EXPECT_TRUE(eventNames().contains("hit_24h_cap"));
    EXPECT_TRUE(manager_->holdActive("cap", 1));
  }
}

// A line served by entry replicas: its death moves the wrapper to the next
// live replica before any candidate; slow answers do the same; the primary
// is taken back once it answers again. Without a table nothing of it runs.
TEST_F(FailoverFixture, ALineWithEntryReplicasMovesToALiveReplicaAndBack) {
  // The key is the wrapper line and the list its replicas in order. Index 0 is the primary, so an
  // entryIndex of 2 means "HK-01 备2".
  manager_->setEntryReplicas({{"HK-01", {"HK-01 主", "HK-01 备1", "HK-01 备2"}}});
  startWith(policy());
  clock_->advance(61s);
  dead_ = {"HK-01", "HK-01 备1"};
  tick();
  EXPECT_EQ(selects_, QStringList({"HK-01->HK-01 备2"})) << "the wrapper, to the first live replica";
  // The group still selects HK-01 and only the wrapper's inner choice moved, so this is no
  // failover and the phase stays healthy.
  EXPECT_EQ(phase(), FailoverPhase::healthy);
  EXPECT_EQ(manager_->stateOf(kGroup)->entryIndex, 2);
  EXPECT_TRUE(eventNames().contains("entry_replica_dead"));
  EXPECT_TRUE(eventNames().contains("entry_switch"));
  // The primary answers twice in a row on later sweeps: back to it.
  selects_.clear();
  dead_ = {"HK-01"};
  // The primary needs several answers on separate sweeps, each more than 300 s after the last. The
  // loop ends at the first selection, so a later sweep cannot add another.
  for (int i = 0; i < 3 && selects_.isEmpty(); ++i) {
    clock_->advance(301s);
    tick("periodic");
  }
  EXPECT_EQ(selects_, QStringList({"HK-01->HK-01 主"}));
  EXPECT_EQ(manager_->stateOf(kGroup)->entryIndex, 0);
  EXPECT_TRUE(eventNames().contains("entry_revert"));
  manager_->resetForSignOut();

  // Every replica dead: the candidates take over as without replicas.
  dead_.clear();
  // The replica table is not set again: it outlasts resetForSignOut(), as the exhausted event
  // below depends on it.
  startWith(policy());
  selects_.clear();
  clock_->advance(61s);
  dead_ = {"HK-01", "HK-01 主", "HK-01 备1", "HK-01 备2"};
  tick();
  EXPECT_TRUE(eventNames().contains("entry_replicas_exhausted"));
  EXPECT_EQ(selects_, QStringList({kGroup + "->JP-02"}));
}

TEST_F(FailoverFixture, SigningOutAmidABurstOrAQueuedSwitchSwitchesNothingLater) {
  startWith(policy());
  dead_ = {"HK-01"};
  manager_->evaluateWhenActive("user_changed");
  // The first probe ends after one second, so at two seconds the burst is under way and no switch
  // has been asked for.
  clock_->advance(2s);  // inside the burst
  manager_->resetForSignOut();
  settle();
  EXPECT_TRUE(selects_.isEmpty());
  EXPECT_FALSE(manager_->stateOf(kGroup).has_value());
  EXPECT_TRUE(manager_->recentFailoverEvents.value().isEmpty());
  EXPECT_EQ(manager_->status.value().reason, "管理器未启动");

  // A switch waiting its turn behind another ends without a switch.
  dead_.clear();
  startWith(policy());
  // The first switch is inside its selection second and the second is queued behind it when the
  // reset comes. The first then finds wanted() false and ends as cancelled, so neither reaches
  // selects_.
  auto first = manager_->serializedSwitch(kGroup, "JP-02");
  auto second = manager_->serializedSwitch(kGroup, "SG-03");
  manager_->resetForSignOut();
  settle();
  EXPECT_TRUE(selects_.isEmpty()) << "the running one is told it is no longer wanted";
}

TEST_F(FailoverFixture, TriggersDuringATickBecomeOneFollowUpOverTheirGroups) {
  Group other;
  other.name = "Streaming";
  Proxy hk;
  hk.name = "JP-02";
  other.all << hk;
  inputs_.groups << other;
  inputs_.selectedMap.insert("Streaming", "JP-02");
  startWith(policy());
  // This call starts a pass at once. The two that follow meet it running and are merged: two
  // tick_coalesced events, a union of Streaming and the main group of size 2, and one follow-up.
  manager_->evaluateWhenActive("user_changed");
  manager_->evaluateWhenActive("user_changed", {"Streaming"});
  manager_->evaluateWhenActive("network_change", {kGroup});
  settle();
  int coalesced = 0, followUps = 0;
  qint64 union_ = 0;
  for (const FailoverEvent& e : manager_->recentFailoverEvents.value()) {
    coalesced += e.name == "tick_coalesced";
    followUps += e.name == "tick_done" && e.fields.contains("queued_followup");
    if (e.name == "tick_coalesced" && e.fields.contains("pending_union_size"))
      union_ = std::max(union_, e.fields["pending_union_size"].get<qint64>());
  }
  EXPECT_EQ(coalesced, 2);
  EXPECT_EQ(followUps, 1);
  EXPECT_EQ(union_, 2);
  // The follow-up is never forced: lines just found healthy are not probed again.
  EXPECT_EQ(probes_.count("HK-01"), 1);
  EXPECT_EQ(probes_.count("JP-02"), 1);
}

TEST_F(FailoverFixture, AnAppliedConfigurationLeavesNoGroupOnADeadLine) {
  startWith(policy());
  dead_ = {"HK-01"};
  tick();
  ASSERT_EQ(phase(), FailoverPhase::failedOver);
  // The apply wrote the profile's selection (the dead home line) to the core.
  for (Group& g : inputs_.groups) g.now = "HK-01";
  // Without the drop the manager would go on treating the group as moved to JP-02 while the core
  // is back on the dead line. The return value counts the dropped states.
  EXPECT_EQ(manager_->dropFailedOverStates("config_applied"), 1);
  selects_.clear();
  tick();
  EXPECT_EQ(selects_, QStringList({kGroup + "->JP-02"})) << "judged again from its selection";
}

TEST_F(FailoverFixture, AGroupWhoseUserChoiceIsInFlightIsLeftAlone) {
  bool inFlight = true;
  RegionFailoverPorts ports = fixturePorts();
  ports.userSelectionInFlight = [&inFlight](const QString& group) { return inFlight && group == kGroup; };
  manager_ = std::make_unique<RegionFailoverManager>(*clock_, ports);
  startWith(policy());
  dead_ = {"HK-01"};
  tick();
  // The group is skipped before probing, not just kept from switching.
  EXPECT_TRUE(probes_.isEmpty());
  inFlight = false;
  tick();
  EXPECT_EQ(phase(), FailoverPhase::failedOver);
}

TEST_F(FailoverFixture, TheScopeMonitorsDirectSelectorsAndNeverGlobalInRuleMode) {
  Group global;
  global.name = "GLOBAL";
  Proxy member;
  member.name = "JP-02";
  global.all << member;
  global.now = "JP-02";
  inputs_.groups << global;
  manager_->start();
  manager_->setPolicy(policy());
  manager_->updateSidecarMap({{"HK-01", 1}, {"JP-02", 2}, {"SG-03", 3}});
  // GLOBAL has a selection with a known line id, so its absence here is due to rule mode alone.
  auto scope = manager_->computeMonitoredScope();
  ASSERT_EQ(scope.size(), 1u);
  EXPECT_EQ(scope[0].first, kGroup);
  inputs_.mode = Mode::global;
  scope = manager_->computeMonitoredScope();
  ASSERT_EQ(scope.size(), 2u);
  EXPECT_EQ(scope[0].first, "GLOBAL") << "its chain comes first in global mode";
  // A selection without a line id is not monitored.
  inputs_.mode = Mode::rule;
  // JP-02 still has an id, but the group selects HK-01, which has none now, so the scope is empty.
  manager_->updateSidecarMap({{"JP-02", 2}});
  EXPECT_TRUE(manager_->computeMonitoredScope().empty());
}

}  // namespace
}  // namespace quorvex::test
