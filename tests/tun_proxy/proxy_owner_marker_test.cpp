#include "tun_proxy/proxy_owner_marker.h"
#include "tun_proxy/system_proxy_lane.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include "foundation/json/json.h"
#include "platform/preferences_store.h"
#include "proxy_test_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/wait.h"
#include "tun_proxy/proxy_ownership_tracker.h"

namespace quorvex {
namespace {

using test::waitRethrow;

const QDateTime kSetAt = QDateTime::fromMSecsSinceEpoch(1704067200000, Qt::UTC);

TEST(ProxyOwnerMarkerJson, WritesTheKeysInOrder) {
  const ProxyOwnerMarker m{"127.0.0.1", 7890, "127.0.0.1:7890", kSetAt, 4711};
  EXPECT_EQ(encodeProxyOwnerMarker(m),
            R"({"schema_version":2,"host":"127.0.0.1","port":7890,)"
            R"("proxy_server":"127.0.0.1:7890","set_at":"2024-01-01T00:00:00Z","pid":4711})");
  ProxyOwnerMarker noPid = m;
  noPid.pid.reset();
  EXPECT_FALSE(encodeProxyOwnerMarker(noPid).contains("pid"));
  EXPECT_EQ(decodeProxyOwnerMarker(encodeProxyOwnerMarker(m)), m);
}

TEST(ProxyOwnerMarkerJson, ReadsTheCurrentAndTheEarlierForm) {
  const ProxyOwnerMarker current{"127.0.0.1", 7890, "127.0.0.1:7890", kSetAt, 42};
  const ProxyOwnerMarker earlier{"127.0.0.1", 7890, "127.0.0.1:7890", kSetAt, std::nullopt};
  const QString base = R"("host":"127.0.0.1","port":7890,"set_at":"2024-01-01T00:00:00Z")";
  struct Case {
    QString text;
    std::optional<ProxyOwnerMarker> marker;
  } cases[] = {
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"(["a"])", std::nullopt},
      {"{" + base + R"(,"schema_version":1,"proxy_server":"127.0.0.1:7890","pid":42})", current},
      // An unknown schema falls back to the earlier form: rebuilt server, no pid.
      {"{" + base + R"(,"schema_version":3,"proxy_server":"x:1","pid":42})", earlier},
      {"{" + base + "}", earlier},
      // A pid that is not an integer reads as none.
      {"{" + base + R"(,"schema_version":2,"proxy_server":"127.0.0.1:7890","pid":"42"})", earlier},
      {R"({"host":"127.0.0.1","port":7890,"set_at":"yesterday"})", std::nullopt},
      {R"({"host":"127.0.0.1","port":"7890","set_at":"2024-01-01T00:00:00Z"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(decodeProxyOwnerMarker(c.text), c.marker);
  }
}

class MarkerTest : public test::SystemProxyTest {
 protected:
  PreferencesStore& prefs() {
    auto& store = home_.context().service<PreferencesStore>();
    waitRethrow(store.open());
    return store;
  }
  std::optional<QString> storedMarker() { return prefs().getString(kProxyOwnerMarkerKey); }
  void storeMarker(int port) {
    waitRethrow(writeProxyOwnerMarker(
        {"127.0.0.1", port, "127.0.0.1:" + QString::number(port), kSetAt, 1}));
  }
  void setState(ProxyState s) {
    ports().proxyState = [s] { return s; };
  }
};

TEST_F(MarkerTest, TrackerWritesAfterAQuietSecondAndRemovesWhenOff) {
  auto& clock = test::FakeClock::install(home_.context());
  ports().portOwnership = [](int) { return PortOwnership::unknown; };
  setState({true, true, {}, 7890, {}});
  ProxyOwnershipTracker tracker(home_.context());
  tracker.start();
  tracker.start();
  clock.advance(std::chrono::milliseconds(600));
  tracker.changed();  // restarts the wait
  clock.advance(std::chrono::milliseconds(999));
  EXPECT_FALSE(storedMarker().has_value());
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return storedMarker().has_value(); }, 5000));

  const auto json = parseJsonObject(*storedMarker());
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ((*json)["schema_version"], 2);
  EXPECT_EQ((*json)["host"], "127.0.0.1");
  EXPECT_EQ((*json)["port"], 7890);
  EXPECT_EQ((*json)["proxy_server"], "127.0.0.1:7890");
  EXPECT_EQ((*json)["set_at"], "2024-01-01T00:00:01.600Z");
  EXPECT_EQ((*json)["pid"], QCoreApplication::applicationPid());

  setState({true, false, {}, 7890, {}});
  tracker.changed();
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !storedMarker().has_value(); }, 5000));
}

TEST_F(MarkerTest, EvaluationKeepsTheMarkerWhenTheProxyIsNotProvablyHeld) {
  struct Case {
    const char* name;
    ProxyState state;
    bool applyFailed;
    PortOwnership ownership;
    bool kept;
  } cases[] = {
      {"apply failed", {true, true, {}, 7890, {}}, true, PortOwnership::unknown, true},
      {"port not ours", {true, true, {}, 7890, {}}, false, PortOwnership::notOurs, true},
      {"port zero", {true, true, {}, 0, {}}, false, PortOwnership::unknown, true},
      {"stopped", {false, true, {}, 7890, {}}, true, PortOwnership::notOurs, false},
  };
  ProxyOwnershipTracker tracker(home_.context());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storeMarker(1234);
    const QString before = *storedMarker();
    setState(c.state);
    service().setSystemProxyApplyFailed(c.applyFailed);
    ports().portOwnership = [&c](int) { return c.ownership; };
    waitRethrow(tracker._evaluate());
    EXPECT_EQ(storedMarker(), c.kept ? std::optional<QString>(before) : std::nullopt);
  }
}

TEST_F(MarkerTest, StartUpCleanClearsOnlyAProxyThatIsStillTheMarkers) {
  struct Case {
    const char* name;
    CoreStatus core;
    std::optional<std::pair<QString, int>> desktop;  // manual proxy, or none
    QString after;
    bool markerKept;
  } cases[] = {
      {"crash left our proxy", CoreStatus::disconnected, std::pair{QString("127.0.0.1"), 7890},
       "none 127.0.0.1:7890", false},
      {"someone else's proxy", CoreStatus::disconnected, std::pair{QString("10.0.0.1"), 3128},
       "manual 10.0.0.1:3128", false},
      {"our host, other port", CoreStatus::disconnected, std::pair{QString("127.0.0.1"), 7891},
       "manual 127.0.0.1:7891", false},
      {"already off", CoreStatus::disconnected, std::nullopt, "none :0", false},
      // The earlier run's proxy goes even while a new core comes up.
      {"core connected", CoreStatus::connected, std::pair{QString("127.0.0.1"), 7890},
       "none 127.0.0.1:7890", false},
      {"core connecting", CoreStatus::connecting, std::pair{QString("127.0.0.1"), 7890},
       "none 127.0.0.1:7890", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools_.clearCalls();
    const QString s = "org.gnome.system.proxy";
    tools_.setGnome(s, "mode", "none");
    tools_.setGnome(s + ".http", "host", "");
    tools_.setGnome(s + ".http", "port", "0");
    if (c.desktop) setForeignProxy(c.desktop->first, c.desktop->second);
    storeMarker(7890);
    ports().coreStatus = [&c] { return c.core; };
    waitRethrow(silentSelfClean());
    EXPECT_EQ(gnomeState(), c.after);
    EXPECT_EQ(storedMarker().has_value(), c.markerKept);
    if (c.after.startsWith("manual") || !c.desktop) {
      EXPECT_TRUE(tools_.callsOf("gsettings", "set").empty());
    }
  }
}

TEST_F(MarkerTest, StartUpCleanLeavesWhatThisRunHolds) {
  ports().coreStatus = [] { return CoreStatus::connected; };
  setForeignProxy("127.0.0.1", 7890);
  // This process's own marker: the proxy it set.
  waitRethrow(writeProxyOwnerMarker(ownProxyOwnerMarker(7890)));
  tools_.clearCalls();
  waitRethrow(silentSelfClean());
  EXPECT_EQ(gnomeState(), "manual 127.0.0.1:7890");
  EXPECT_TRUE(storedMarker().has_value());
  EXPECT_TRUE(tools_.callsOf("gsettings", "set").empty());
}

TEST_F(MarkerTest, TheLaneLeavesItsMarkerWhenItSetsTheDesktop) {
  // No tracker runs here: the marker comes from the lane itself, written
  // before the desktop is changed.
  SystemProxyLane lane(service());
  waitRethrow(lane.run({true, true, {}, 7890, {}}));
  EXPECT_EQ(gnomeState(), "manual 127.0.0.1:7890");
  const auto marker = decodeProxyOwnerMarker(storedMarker().value_or(QString()));
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->port, 7890);
  EXPECT_EQ(marker->pid, QCoreApplication::applicationPid());
}

TEST_F(MarkerTest, StartUpCleanAfterTheClientWasKilledWithTheProxySet) {
  QProcess holder;
  holder.setProgram(QStringLiteral(QUORVEX_PROXY_HOLDER));
  holder.setArguments({"7895"});
  holder.start();
  ASSERT_TRUE(holder.waitForStarted(5000));
  QByteArray out;
  while (!out.contains('\n') && holder.waitForReadyRead(15000))
    out += holder.readAllStandardOutput();
  ASSERT_EQ(out.trimmed(), "ready") << holder.readAllStandardError().toStdString();
  const qint64 pid = holder.processId();
  ::kill(pid_t(pid), SIGKILL);
  ASSERT_TRUE(holder.waitForFinished(5000));
  EXPECT_EQ(holder.exitStatus(), QProcess::CrashExit);

  // What the killed client left: its proxy on the desktop and its marker.
  EXPECT_EQ(gnomeState(), "manual 127.0.0.1:7895");
  const auto left = decodeProxyOwnerMarker(storedMarker().value_or(""));
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->port, 7895);
  EXPECT_EQ(left->pid, pid);

  test::LogCapture logs;
  waitRethrow(silentSelfClean());
  EXPECT_EQ(gnomeState(), "none 127.0.0.1:7895");
  EXPECT_FALSE(storedMarker().has_value());
  EXPECT_TRUE(logs.contains("[proxy-write] linux(startup-clean)"));
}

}  // namespace
}  // namespace quorvex
