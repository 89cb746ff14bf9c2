#include "tun_proxy/system_proxy_lane.h"

#include <gtest/gtest.h>

#include "foundation/async/shared_task.h"
#include "proxy_test_fixture.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "support/proxy_ports.h"
#include "platform/preferences_store.h"

#include <QDir>
#include <QFile>

namespace quorvex {
namespace {

using test::waitRethrow;

ProxyState running(int port, bool systemProxy = true) {
  return ProxyState{true, systemProxy, {}, port, {}};
}
ProxyState stopped(int port) {
  return ProxyState{false, true, {}, port, {}};
}

class LaneTest : public test::SystemProxyTest {
 protected:
  std::shared_ptr<SystemProxyLane> lane_ = std::make_shared<SystemProxyLane>(service());
  void run(ProxyState s) { waitRethrow(lane_->run(std::move(s))); }
  int setsOf(const QString& fragment) const {
    int n = 0;
    for (const QStringList& c : tools_.callsOf("gsettings", "set"))
      if (c.join(' ').contains(fragment)) ++n;
    return n;
  }
};

TEST_F(LaneTest, ApplyReportsWriteAndReadBack) {
  struct Case {
    const char* failing;
    SystemProxyApplyResult result;
    const char* line;
  } cases[] = {
      {nullptr,
       {true, true, true, false, false},
       "[proxy] diag-reapply ok(assumed) wrote=true verified=true (port=7890 bypass=31)"},
      {"mode manual",
       {false, false, false, false, false},
       "[proxy] diag-reapply incomplete wrote=false verified=false (port=7890 bypass=31)"},
      // Written, but the desktop cannot be read back.
      {"get org.gnome.system.proxy mode",
       {false, true, false, false, false},
       "[proxy] diag-reapply incomplete wrote=true verified=false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    tools_.clearRules();
    if (c.failing) tools_.failWhen(c.failing);
    test::LogCapture logs;
    const auto r =
        waitRethrow(service().applySystemProxy("diag-reapply", 7890, mergeBypassList({})));
    EXPECT_EQ(r, c.result);
    EXPECT_TRUE(logs.contains(c.line));
    EXPECT_TRUE(logs.contains("[proxy-write] linux(diag-reapply) desktop=\"null\" backend=gnome"));
  }
}

TEST_F(LaneTest, NothingStartsOnceTheExitBegan) {
  ports().isDesktopExitInProgress = [] { return true; };
  test::LogCapture logs;
  const auto r = waitRethrow(service().applySystemProxy("diag-reapply", 7890, {}));
  EXPECT_TRUE(r.notDispatched);
  EXPECT_FALSE(r.wrote);
  EXPECT_FALSE(service().mayShowResult("diag-reapply"));
  run(running(7890));
  EXPECT_TRUE(tools_.calls().empty());
  EXPECT_TRUE(
      logs.contains("[proxy] system-proxy SET not dispatched — desktop exit in progress "
                    "(site=diag-reapply, port=7890, TD-165)"));
  EXPECT_TRUE(logs.contains("(site=lane, port=7890, TD-165)"));
  EXPECT_TRUE(
      logs.contains("[proxy] system-proxy result not shown — desktop exit in progress "
                    "(site=diag-reapply, TD-165)"));
}

TEST_F(LaneTest, StartSetsAndStopClears) {
  int warningResets = 0;
  std::vector<bool> failedValues;
  ports().clearTakeoverWarningFlags = [&] { ++warningResets; };
  ports().applyFailedChanged = [&](bool f) { failedValues.push_back(f); };
  service().setSystemProxyApplyFailed(true);

  run(running(7890));
  EXPECT_EQ(gnomeState(), "manual 127.0.0.1:7890");
  EXPECT_FALSE(service().systemProxyApplyFailed());
  EXPECT_TRUE(lane_->laneFlag());
  EXPECT_EQ(warningResets, 1);
  EXPECT_EQ(service().heldPort(), 7890);

  // The user turns the switch off while the proxy runs.
  run(running(7890, false));
  EXPECT_EQ(gnomeState(), "none 127.0.0.1:7890");
  EXPECT_FALSE(lane_->laneFlag());
  EXPECT_FALSE(service().systemProxyApplyFailed());
  EXPECT_EQ(service().heldPort(), std::nullopt);
  EXPECT_EQ(failedValues, (std::vector<bool>{true, false}));
}

// A core restarted by the recovery answers before it has taken its
// configuration and bound its listener: the start waits for the port, and
// only a port our core never takes counts as another program's.
TEST_F(LaneTest, APortOurCoreDoesNotHoldIsNeverSet) {
  struct Case {
    const char* name;
    int heldAfterMs;  // -1: never
    bool set;
  } cases[] = {
      {"held at once", 0, true},
      {"bound a moment after the core answered", 400, true},
      {"bound just before the wait ends", 9900, true},
      {"never ours", -1, false},
  };
  auto& clock = test::FakeClock::install(home_.context());
  // Runs a lane run to its end: the fake clock moves on in small steps while
  // the event loop serves the desktop tools' processes.
  auto drive = [&clock](QCoro::Task<> task) {
    bool finished = false;
    auto body = [](QCoro::Task<> t, bool* f) -> QCoro::Task<> {
      co_await std::move(t);
      *f = true;
    };
    auto running = body(std::move(task), &finished);
    for (int step = 0; step < 2000 && !finished; ++step) {
      clock.advance(std::chrono::milliseconds(50));
      test::spinFor(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(finished);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools_.clearCalls();
    tools_.clearRules();
    const qint64 started = clock.monotonicMs();
    int asked = 0;
    QStringList notices;
    ports().coreHoldsPort = [&](int port) {
      EXPECT_EQ(port, 7890);
      ++asked;
      return c.heldAfterMs >= 0 && clock.monotonicMs() - started >= c.heldAfterMs;
    };
    ports().showNotice = [&](const QString& text, std::chrono::milliseconds) { notices << text; };
    drive(lane_->run(stopped(7890)));
    drive(lane_->run(running(7890)));
    EXPECT_GE(asked, 1);
    EXPECT_EQ(setsOf("mode manual"), c.set ? 1 : 0);
    EXPECT_EQ(gnomeState(), c.set ? "manual 127.0.0.1:7890" : "none 127.0.0.1:7890");
    EXPECT_EQ(service().systemProxyApplyFailed(), !c.set);
    EXPECT_EQ(notices.size(), c.set ? 0 : 1);
    EXPECT_EQ(service().heldPort(), c.set ? std::optional<int>(7890) : std::nullopt);
  }
}

// A stop while the start still waits for the port ends the wait at once,
// with no verdict on the port: nothing is set and no notice shows.
TEST_F(LaneTest, AStopEndsTheWaitForThePort) {
  auto& clock = test::FakeClock::install(home_.context());
  ports().coreHoldsPort = [](int) { return false; };
  QStringList notices;
  ports().showNotice = [&](const QString& text, std::chrono::milliseconds) { notices << text; };
  SystemProxyFeeder host(lane_);
  host.proxyStateChanged(running(7890));
  clock.advance(std::chrono::milliseconds(300));
  host.proxyStateChanged(stopped(7890));
  clock.advance(std::chrono::milliseconds(200));
  waitRethrow(host.idle());
  EXPECT_EQ(lane_->runs(), 2);
  EXPECT_EQ(setsOf("mode manual"), 0);
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_FALSE(service().systemProxyApplyFailed());
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(LaneTest, FailuresSetTheFailedFlag) {
  struct Case {
    const char* failing;
    ProxyState state;
    const char* line;
    int manualSets;
  } cases[] = {
      {"mode manual", running(7890),
       "[proxy] startProxy failed — native apply incomplete (write, refresh, or command) "
       "(port=7890 systemProxy=true bypass=31)",
       1},
      // Written but never confirmed: one retry, then given up.
      {"get org.gnome.system.proxy mode", running(7890),
       "[proxy] startProxy set but verify failed after retry (port=7890 systemProxy=true "
       "bypass=31)",
       2},
      {"mode none", stopped(7890),
       "[proxy] stopProxy failed — native apply incomplete (write or refresh); system proxy may "
       "still be set (isStart=false systemProxy=true port=7890 relevant=true)",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    tools_.clearRules();
    tools_.clearCalls();
    setForeignProxy("127.0.0.1", 7890);  // our own, as a stop expects
    tools_.failWhen(c.failing);
    test::LogCapture logs;
    run(c.state);
    EXPECT_TRUE(service().systemProxyApplyFailed());
    EXPECT_TRUE(logs.contains(c.line));
    EXPECT_EQ(setsOf("mode manual"), c.manualSets);
  }
}

// The marker is what lets the next start recognise a crashed run's proxy:
// without it on disk the desktop is left alone.
TEST_F(LaneTest, AMarkerThatCannotBeWrittenLeavesTheDesktopAlone) {
  PreferencesStore& store = home_.context().service<PreferencesStore>();
  ASSERT_TRUE(waitRethrow(store.setString("probe", "x")));
  // The file's place taken by a folder that is not empty: no rename lands.
  const QString file = home_.supportDir() + "/" + PreferencesStore::fileName();
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_TRUE(QDir().mkpath(file + "/held"));
  test::LogCapture logs;
  run(running(7890));
  EXPECT_EQ(gnomeState(), "none :0");
  EXPECT_EQ(setsOf("mode manual"), 0);
  EXPECT_TRUE(service().systemProxyApplyFailed());
  EXPECT_TRUE(logs.contains("[proxy-owner] marker write failed"));
  EXPECT_TRUE(logs.contains(
      "[proxy] system proxy not set: the owner marker could not be written (port=7890)"));
}

TEST_F(LaneTest, StopLeavesAProxyThatIsNotOurs) {
  setForeignProxy("10.0.0.1", 3128);
  test::LogCapture logs;
  run(stopped(7890));
  EXPECT_EQ(gnomeState(), "manual 10.0.0.1:3128");
  EXPECT_TRUE(tools_.callsOf("gsettings", "set").empty());
  EXPECT_FALSE(service().systemProxyApplyFailed());
  EXPECT_TRUE(logs.contains("[proxy] stop: desktop proxy 10.0.0.1:3128 is not this client's"));

  // A proxy of ours on another port than the state's (the port changed).
  run(running(7001));
  run(stopped(7002));
  EXPECT_EQ(gnomeState(), "none 127.0.0.1:7001");
}

TEST_F(LaneTest, ReapplyAndClearDoNotInterleave) {
  auto reapply = service().applySystemProxy("diag-reapply", 7890, mergeBypassList({}));
  auto clear = service().clearDesktopProxy("stop");
  waitRethrow(std::move(reapply));
  waitRethrow(std::move(clear));
  const auto sets = tools_.callsOf("gsettings", "set");
  ASSERT_FALSE(sets.empty());
  // All of the re-apply's commands, then the clear's one.
  EXPECT_EQ(sets.back().join(' '), "gsettings set org.gnome.system.proxy mode none");
  EXPECT_EQ(sets[sets.size() - 2].join(' '), "gsettings set org.gnome.system.proxy mode manual");
  EXPECT_EQ(gnomeState(), "none 127.0.0.1:7890");
}

TEST_F(LaneTest, ThreeQuickChangesGiveOneMoreRunWithTheLast) {
  SystemProxyFeeder host(lane_);
  host.proxyStateChanged(running(7001));
  ASSERT_TRUE(host.draining());
  host.proxyStateChanged(running(7002));
  host.proxyStateChanged(running(7003));
  host.proxyStateChanged(running(7004));
  waitRethrow(host.idle());
  EXPECT_EQ(lane_->runs(), 2);
  EXPECT_EQ(setsOf("port 7002") + setsOf("port 7003"), 0);
  EXPECT_EQ(gnomeState(), "manual 127.0.0.1:7004");

  // An unchanged state runs nothing; a run-flag drop during the trusted
  // Wi-Fi pause runs the lane again with the current state.
  host.proxyStateChanged(running(7004));
  EXPECT_FALSE(host.draining());
  host.isStartChanged(true, false, false, stopped(7004));
  EXPECT_FALSE(host.draining());
  host.isStartChanged(true, false, true, running(7004));
  EXPECT_TRUE(host.draining());
  waitRethrow(host.idle());
  EXPECT_EQ(lane_->runs(), 3);
}

// The layer goes while an apply runs: that apply finishes, the value that
// waited and any later one are never applied.
TEST_F(LaneTest, ADisposedFeederFinishesItsRunningApplyAndStartsNoOther) {
  SystemProxyFeeder host(lane_);
  host.proxyStateChanged(running(7001));
  ASSERT_TRUE(host.draining());
  host.proxyStateChanged(running(7002));
  host.dispose();
  host.proxyStateChanged(running(7003));
  host.submit(running(7004));
  waitRethrow(host.idle());
  EXPECT_EQ(lane_->runs(), 1);
  EXPECT_EQ(gnomeState(), "manual 127.0.0.1:7001");
  EXPECT_EQ(setsOf("port 7002") + setsOf("port 7003") + setsOf("port 7004"), 0);
  EXPECT_FALSE(host.draining());
}

TEST_F(LaneTest, ARunThatOutlivesItsServiceStopsAtItsNextStep) {
  // The desktop cannot be read back, so a live run writes a second time.
  tools_.failWhen("get org.gnome.system.proxy mode");
  run(running(7890));
  EXPECT_EQ(setsOf("mode manual"), 2);
  tools_.clearCalls();

  // The client's context goes at exit while the run's first step (the
  // owner marker, stored before the desktop is touched) is in flight: the
  // run stops there and never writes the desktop.
  auto other = std::make_unique<test::TempHome>();
  test::answerStandalone(other->context().service<SystemProxyService>().ports());
  auto lane = std::make_shared<SystemProxyLane>(other->context().service<SystemProxyService>());
  auto orphan = SharedTask<void>::start(lane->run(running(7891)));
  ASSERT_FALSE(orphan.isReady());
  other.reset();
  ASSERT_TRUE(test::eventually([&] { return orphan.isReady(); }));
  EXPECT_EQ(setsOf("mode manual"), 0);
  EXPECT_EQ(lane->runs(), 1);
}

TEST_F(LaneTest, ExitClearsOnlyWhatThisClientSet) {
  EXPECT_TRUE(waitRethrow(service().clearForExit()));
  EXPECT_TRUE(tools_.calls().empty());  // nothing of ours was set

  run(running(7890));
  EXPECT_TRUE(waitRethrow(service().clearForExit()));
  EXPECT_EQ(gnomeState(), "none 127.0.0.1:7890");

  run(running(7890));
  setForeignProxy("10.0.0.1", 3128);  // changed by someone else since
  tools_.clearCalls();
  EXPECT_TRUE(waitRethrow(service().clearForExit()));
  EXPECT_EQ(gnomeState(), "manual 10.0.0.1:3128");
  EXPECT_TRUE(tools_.callsOf("gsettings", "set").empty());
}

TEST_F(LaneTest, RootCoreAnswerDecidesWhetherTheDesktopWriterRuns) {
  struct Case {
    std::optional<QString> answer;
    bool done;
    bool parseError;
  } cases[] = {
      {QString(R"({"ok":true})"), true, false},
      {QString(R"({"ok":false})"), false, false},
      {QString(R"({"ok":"true"})"), false, false},
      {QString("[true]"), false, false},
      {QString("not json"), false, true},
      {QString(""), false, false},
      {std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    QString error;
    EXPECT_EQ(RootCoreProxyLane::answerDone(c.answer, &error), c.done);
    EXPECT_EQ(!error.isEmpty(), c.parseError);
  }

  QStringList actions;
  ports().invokeRootCore = [&](QString action, QString,
                               std::chrono::milliseconds) -> QCoro::Task<std::optional<QString>> {
    actions << action;
    co_return QString(R"({"ok":false})");
  };
  run(running(7890));
  EXPECT_EQ(actions, QStringList{"macosSetSystemProxy"});
  EXPECT_EQ(gnomeState(), "manual 127.0.0.1:7890");
}

}  // namespace
}  // namespace quorvex
