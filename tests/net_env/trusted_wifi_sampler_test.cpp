// The trusted Wi-Fi sampler reading through the real plug-in (a fake
// NetworkManager on a private system bus) while its own time runs on a
// fake clock.
#include <gtest/gtest.h>

#include "net_env/trusted_wifi_sampler.h"
#include "platform/plugin_registry.h"
#include "state/state_container.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/net_daemons.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using K = NetworkKind;

const QString kDevice = QStringLiteral("/org/freedesktop/NetworkManager/Devices/3");
const QString kAp = QStringLiteral("/org/freedesktop/NetworkManager/AccessPoint/7");

// Two kinds of time meet here. The fake clock drives the sampling period, the read time-out and
// the back-off, while the plug-in's answers come over a real bus in real time. After moving the
// clock a test therefore waits with settled() before judging a result that depends on an answer.
class TrustedWifiSamplerTest : public TempHomeTest {
 protected:
  // The plug-in is loaded once for the whole suite. Without the daemons registry_ stays null, and
  // SetUp skips before touching it.
  static void SetUpTestSuite() {
    if (!FakeNetDaemons::shared()) return;
    registry_ = new PluginRegistry(QStringLiteral(QUORVEX_PLUGIN_DIR));
    registry_->load(QStringLiteral("wavelabel"));
  }
  void SetUp() override {
    net_ = FakeNetDaemons::shared();
    if (!net_) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(registry_->hasChannel(QStringLiteral("wifi_ssid")));
    net_->reset();
    clock_ = &FakeClock::install(home_.context());
    reader_ = std::make_unique<WifiNameReader>(*registry_);
    TrustedWifiSamplerPorts ports;
    ports.readName = [this] { return reader_->read(); };
    ports.currentNetworkKinds = [this] { return std::optional<NetworkKinds>(network_.value()); };
    ports.subscribeNetwork = [this](std::function<void(const NetworkKinds&)> f) { return network_.subscribe(f); };
    ports.unsubscribeNetwork = [this](int id) { network_.unsubscribe(id); };
    sampler_ = std::make_unique<TrustedWifiSampler>(ports, *clock_);
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp too, when no sampler was made.
    if (sampler_) {
      sampler_->stop();
      // A read may still be waiting on the bus after stop; letting it finish keeps its answer from
      // arriving while the reader and sampler are being destroyed.
      eventually([this] { return !sampler_->readInFlight(); });
    }
  }
  // The device and access point are described before the bus name is taken, so a lookup that finds
  // the service also finds them.
  void onWifi(const QByteArray& ssid) {
    net_->nmDevices({kDevice});
    net_->nmDevice(kDevice, 2, 100, kAp);
    net_->nmAccessPoint(kAp, ssid);
    net_->own(kNetworkManager);
  }
  // A lookup that answers null only after the fake clock's read time-out.
  void readsHang() {
    net_->send("hang /org/freedesktop/NetworkManager org.freedesktop.NetworkManager GetDevices");
    net_->own(kNetworkManager);
  }
  bool settled() { return eventually([this] { return !sampler_->readInFlight(); }); }
  // The list is set before start, which takes the first sample at once; on return that sample has
  // been answered.
  void startTrusting(const QStringList& list) {
    state_.excludeSSIDsProvider.set(list);
    sampler_->start(state_);
    ASSERT_TRUE(settled());
  }
  std::optional<QString> current() const { return state_.currentSSIDProvider.value(); }
  std::optional<QString> reason() const { return state_.trustedWifiSnapshotProvider.value().reason; }
  // Lands on a periodic sample: a read started inside the span would see its
  // own time-out fire within it.
  void tick(std::chrono::milliseconds by) {
    clock_->advance(by);
    ASSERT_TRUE(settled());
  }

  static inline PluginRegistry* registry_ = nullptr;
  FakeNetDaemons* net_ = nullptr;
  FakeClock* clock_ = nullptr;
  StateContainer state_;
  ObservableValue<NetworkKinds> network_{{K::wifi}};
  std::unique_ptr<WifiNameReader> reader_;
  std::unique_ptr<TrustedWifiSampler> sampler_;
};

// The first sample at 0 s only records the name, the periodic one at 30 s is the first to count
// and the one at 60 s confirms it. Once "Home" is confirmed, "Office" needs just the single sample
// at 90 s.
TEST_F(TrustedWifiSamplerTest, ATrustedNameCountsAfterTwoPeriodicSamplesOrOneManual) {
  onWifi("Home");
  startTrusting({"Home", "Office"});
  EXPECT_EQ(current(), std::nullopt) << "the event sample only records the name";
  EXPECT_EQ(state_.trustedWifiSnapshotProvider.value().ssid, QStringLiteral("Home"));
  tick(30s);
  EXPECT_EQ(current(), std::nullopt);
  tick(30s);
  EXPECT_EQ(current(), QStringLiteral("Home"));

  // Moving between trusted networks counts at once.
  net_->nmAccessPoint(kAp, "Office");
  tick(30s);
  EXPECT_EQ(current(), QStringLiteral("Office"));

  sampler_->stop();
  // The confirmed name is cleared by hand, so the later "Home" can only come from the manual
  // sample.
  state_.currentSSIDProvider.set(std::nullopt);
  net_->nmAccessPoint(kAp, "Home");
  sampler_->start(state_);
  ASSERT_TRUE(settled());
  EXPECT_EQ(current(), std::nullopt);
  EXPECT_TRUE(waitRethrow(sampler_->sample(SampleTrigger::manual)));
  EXPECT_EQ(current(), QStringLiteral("Home")) << "a manual sample confirms at once";
}

TEST_F(TrustedWifiSamplerTest, LeavingATrustedNetworkCountsAtTheFirstSample) {
  onWifi("Home");
  startTrusting({"Home"});
  ASSERT_TRUE(waitRethrow(sampler_->sample(SampleTrigger::manual)));
  ASSERT_EQ(current(), QStringLiteral("Home"));

  net_->nmAccessPoint(kAp, "Cafe");
  // Ten seconds after the starting sample is the earliest at which a network event is not dropped
  // as too close.
  clock_->advance(10s);
  network_.set({K::wifi, K::ethernet});
  ASSERT_TRUE(settled());
  EXPECT_EQ(current(), QStringLiteral("Cafe"));

  // With no access point given, the lookup has no name to report, which releases the current name
  // at the next sample.
  net_->nmDevice(kDevice, 2, 30);
  tick(20s);  // the next periodic sample, 30 s after the start
  EXPECT_EQ(current(), std::nullopt);
  EXPECT_EQ(reason(), QStringLiteral("ssid_null"));

  // Removing the current name from the list lets go of it at once.
  net_->nmDevice(kDevice, 2, 100, kAp);
  net_->nmAccessPoint(kAp, "Home");
  ASSERT_TRUE(waitRethrow(sampler_->sample(SampleTrigger::manual)));
  ASSERT_EQ(current(), QStringLiteral("Home"));
  // The next check follows without waiting for any read: the list change itself drops the name.
  state_.excludeSSIDsProvider.set({"Office"});
  EXPECT_EQ(current(), std::nullopt);
  ASSERT_TRUE(settled());
  // An empty list leaves nothing to look for, so the sampler goes inactive.
  state_.excludeSSIDsProvider.set({});
  EXPECT_FALSE(sampler_->active());
}

TEST_F(TrustedWifiSamplerTest, NetworkEventsCloserThanTenSecondsAreDropped) {
  onWifi("Home");
  startTrusting({"Home"});
  // Counted from the sample at start, the events fall at 9 s, 10 s and 20 s. The one at 9 s is
  // dropped and does not restart the spacing, or the one at 10 s would be dropped too; exactly 10
  // s apart is enough.
  const struct {
    std::chrono::milliseconds after;
    NetworkKinds kinds;
    bool read;
  } steps[] = {
      {9s, {K::ethernet}, false},
      {1s, {K::wifi, K::ethernet}, true},
      {10s, {K::wifi}, true},
  };
  for (const auto& step : steps) {
    clock_->advance(step.after);
    network_.set(step.kinds);
    EXPECT_EQ(sampler_->readInFlight(), step.read) << networkKindsText(step.kinds).toStdString();
    ASSERT_TRUE(settled());
  }
}

// Reads start at 0, 30 and 60 s and each times out 3 s later, so the third failure falls at 63 s
// and begins the back-off.
TEST_F(TrustedWifiSamplerTest, ThreeFailuresBackOffUntilTheNetworkKindsChange) {
  readsHang();
  LogCapture logs;
  state_.excludeSSIDsProvider.set({"Home"});
  sampler_->start(state_);
  for (int failure = 1; failure <= 3; ++failure) {
    if (failure > 1) {
      clock_->advance(30s - 3s);
      ASSERT_TRUE(sampler_->readInFlight()) << "failure " << failure;
    }
    clock_->advance(3s);
    EXPECT_EQ(reason(), QStringLiteral("ssid_timeout"));
    // The late null must arrive before the next period, because a read still in flight would make
    // that sample be skipped rather than fail.
    ASSERT_TRUE(settled());
  }
  EXPECT_TRUE(logs.contains("[trusted-wifi] 3 consecutive read failures (ssid_timeout); backing off 5min",
                            LogLevel::warning));

  // This reaches 90 s, when a periodic sample would otherwise start.
  clock_->advance(27s);
  EXPECT_FALSE(sampler_->readInFlight()) << "periodic samples wait out the back-off";
  network_.set({K::wifi});
  EXPECT_FALSE(sampler_->readInFlight()) << "the same kinds keep the back-off";
  // The new kinds arrive 10 s after the previous event, so the spacing rule cannot be what decides
  // the outcome.
  clock_->advance(10s);
  net_->reset();
  onWifi("Cafe");
  network_.set({K::ethernet});
  EXPECT_TRUE(sampler_->readInFlight()) << "new kinds end the back-off";
  ASSERT_TRUE(settled());
  EXPECT_EQ(state_.trustedWifiSnapshotProvider.value().ssid, QStringLiteral("Cafe"));
}

// A time-out publishes a reason but does not end the read: the in-flight mark stays until the
// plug-in answers. Nothing waits for that answer between the two advances, so the periodic samples
// at 30 s and 90 s find the same read open, and by 90 s the reason has turned to stale.
TEST_F(TrustedWifiSamplerTest, AHangingReadTimesOutThenIsReportedStale) {
  readsHang();
  LogCapture logs;
  state_.excludeSSIDsProvider.set({"Home"});
  sampler_->start(state_);
  ASSERT_TRUE(sampler_->readInFlight());
  clock_->advance(3s);
  EXPECT_EQ(reason(), QStringLiteral("ssid_timeout"));
  clock_->advance(87s);
  EXPECT_EQ(reason(), QStringLiteral("ssid_stale_inflight"));
  EXPECT_EQ(current(), std::nullopt);
  EXPECT_TRUE(logs.contains("[trusted-wifi] periodic sample skipped: read in flight for 30s (timedOut=true)"));
  EXPECT_TRUE(logs.contains("[trusted-wifi] periodic sample skipped: read in flight for 90s (timedOut=true)"));
  ASSERT_TRUE(settled()) << "the plug-in's late null still clears the mark";
}

// The number is 0 before anything is sampled and 1 after the starting sample, although the name is
// not yet confirmed as current.
TEST_F(TrustedWifiSamplerTest, SnapshotsCountTheirPublications) {
  onWifi("Home");
  EXPECT_EQ(snapshotText(state_.trustedWifiSnapshotProvider.value()),
            QStringLiteral("TrustedWifiSamplerSnapshot(TrustedWifiSamplerStatus.ssidUnavailable, ssid=null, id=0, "
                           "reason=not_sampled)"));
  startTrusting({"Home"});
  EXPECT_EQ(snapshotText(state_.trustedWifiSnapshotProvider.value()),
            QStringLiteral("TrustedWifiSamplerSnapshot(TrustedWifiSamplerStatus.ok, ssid=Home, id=1, reason=null)"));
}

}  // namespace
}  // namespace quorvex::test
