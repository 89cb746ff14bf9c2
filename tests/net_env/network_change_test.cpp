// What a change of the network sets off, with the network's kinds coming
// from a fake NetworkManager on a private system bus.
#include <gtest/gtest.h>

#include "net_env/network_change.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/net_daemons.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Feeds the network change listener from a fake NetworkManager and counts what it calls through
// its ports. A test sets the active connections, the state source reads them over the private bus
// and publishes the kinds, and the listener reacts to each change. The fixture's tests subscribe
// their report counter before starting the listener and wait for the first report, which is the
// baseline for what follows. Bus traffic takes real time and is waited for, while the delayed
// clock check runs on the fake clock.
class NetworkChangeTest : public TempHomeTest {
 protected:
  void SetUp() override {
    net_ = FakeNetDaemons::shared();
    // Skipping in SetUp also skips the test body, so the bodies can use net_ without a null check.
    if (!net_) GTEST_SKIP() << "no dbus-daemon";
    // The daemons are shared between tests, so what an earlier test set up must go first.
    net_->reset();
    clock_ = &FakeClock::install(home_.context());
    NetworkStateSource::Options options;
    // With no interfaces listed, the machine's own network cannot influence the kinds.
    options.interfaces = [] { return QList<InterfaceAddresses>{}; };
    source_ = std::make_unique<NetworkStateSource>(net_->qtBus(), options);
    NetworkChangePorts ports;
    ports.refreshLocalAddress = [this] { ++refreshes_; };
    ports.recheckPublicAddress = [this] { ++rechecks_; };
    ports.checkClockSkew = [this] { ++skewChecks_; };
    ports.controllerAttached = [this] { return attached_; };
    ports.connectivityChanged = [this] { ++changes_; };
    ports.onNetworkRecovered = [this]() -> QCoro::Task<> {
      ++recoveries_;
      co_return;
    };
    listener_ = std::make_unique<NetworkChangeListener>(*source_, ports, *clock_);
  }
  void connections(const QList<std::pair<QString, QString>>& active) {
    // Read before the change is sent, so that a quick report is not missed. The count rises
    // through the test's own subscription, which must already exist.
    const int before = reports_;
    net_->nmActive(active);
    ASSERT_TRUE(eventually([&] { return reports_ > before; }));
  }

  FakeNetDaemons* net_ = nullptr;
  FakeClock* clock_ = nullptr;
  std::unique_ptr<NetworkStateSource> source_;
  // Declared after source_ and so destroyed before it, since it is built on a reference to the
  // source.
  std::unique_ptr<NetworkChangeListener> listener_;
  bool attached_ = true;
  int refreshes_ = 0, rechecks_ = 0, skewChecks_ = 0, recoveries_ = 0, reports_ = 0, changes_ = 0;
};

TEST_F(NetworkChangeTest, AReturnAfterNoNetworkAsksTheRecoveryOnce) {
  net_->nmActive({{"/ac/1", "802-11-wireless"}}, false);
  ASSERT_TRUE(net_->own(kNetworkManager));
  source_->kinds.subscribe([this](const NetworkKinds&) { ++reports_; });
  LogCapture logs;
  listener_->start();
  ASSERT_TRUE(eventually([this] { return reports_ == 1; }));
  EXPECT_EQ(refreshes_ + rechecks_ + recoveries_ + changes_, 0) << "the first report is the state at start";

  connections({});
  EXPECT_TRUE(logs.contains("connectivityChanged [none]"));
  connections({{"/ac/1", "802-11-wireless"}});
  EXPECT_EQ(recoveries_, 1);
  connections({{"/ac/1", "802-11-wireless"}, {"/ac/2", "gsm"}});
  EXPECT_EQ(recoveries_, 1) << "more kinds while connected are no return";
  EXPECT_EQ(refreshes_, 3);
  EXPECT_EQ(changes_, 3) << "each change reaches the failover's trigger";

  // Three changes within 10 s: one clock-skew check, 10 s after the last.
  EXPECT_EQ(skewChecks_, 0);
  clock_->advance(9s);
  EXPECT_EQ(skewChecks_, 0);
  // A fourth change starts the 10 s again: 9 s later, 18 s after the third, there is still no
  // check, and one more second brings it.
  connections({{"/ac/1", "802-11-wireless"}});
  clock_->advance(9s);
  EXPECT_EQ(skewChecks_, 0);
  clock_->advance(1s);
  EXPECT_EQ(skewChecks_, 1);
}

TEST_F(NetworkChangeTest, TheClientsOwnTunnelComingOrGoingChecksNoPublicAddress) {
  net_->nmActive({{"/ac/1", "802-3-ethernet"}}, false);
  ASSERT_TRUE(net_->own(kNetworkManager));
  source_->kinds.subscribe([this](const NetworkKinds&) { ++reports_; });
  listener_->start();
  ASSERT_TRUE(eventually([this] { return reports_ == 1; }));
  // The counts add up over the steps. In the third, Ethernet leaves together with the tunnel and
  // still no check is made; the plain switch from Wi-Fi to Ethernet makes the second.
  const struct {
    QList<std::pair<QString, QString>> active;
    int rechecks;
  } steps[] = {
      {{{"/ac/1", "802-3-ethernet"}, {"/ac/9", "tun"}}, 0},
      {{{"/ac/1", "802-3-ethernet"}, {"/ac/9", "tun"}, {"/ac/2", "802-11-wireless"}}, 1},
      {{{"/ac/2", "802-11-wireless"}}, 1},
      {{{"/ac/1", "802-3-ethernet"}}, 2},
  };
  for (const auto& step : steps) {
    connections(step.active);
    EXPECT_EQ(rechecks_, step.rechecks) << networkKindsText(source_->kinds.value()).toStdString();
  }
}

TEST_F(NetworkChangeTest, NoRecoveryIsAskedBeforeTheControllerIsAttached) {
  attached_ = false;
  // Starting without a network makes the Wi-Fi below a true return, so the missing controller is
  // what holds the recovery back.
  net_->nmActive({}, false);
  ASSERT_TRUE(net_->own(kNetworkManager));
  source_->kinds.subscribe([this](const NetworkKinds&) { ++reports_; });
  listener_->start();
  ASSERT_TRUE(eventually([this] { return reports_ == 1; }));
  connections({{"/ac/1", "802-11-wireless"}});
  EXPECT_EQ(recoveries_, 0);
}

TEST(OnlineTransitionTrackerTest, OnlyAReturnFromNoNetworkCounts) {
  // A new tracker counts as having no network, so its first report with one is a return.
  OnlineTransitionTracker tracker;
  EXPECT_TRUE(tracker.record({NetworkKind::wifi}));
  EXPECT_FALSE(tracker.record({NetworkKind::wifi, NetworkKind::mobile}));
  EXPECT_FALSE(tracker.record({NetworkKind::none}));
  EXPECT_TRUE(tracker.record({NetworkKind::ethernet}));
}

}  // namespace
}  // namespace quorvex::test
