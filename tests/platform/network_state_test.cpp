// The network kinds over a private system bus with a fake NetworkManager,
// and the interface listing in its place.
#include <gtest/gtest.h>

#include "platform/network_state.h"
#include "support/eventually.h"
#include "support/net_daemons.h"

namespace quorvex::test {
namespace {

using K = NetworkKind;

class NetworkStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake daemons are shared between tests, so what an earlier test set up is cleared by
    // reset() before each one. A null pointer means that no daemon can run, and the test is
    // skipped rather than failed.
    net_ = FakeNetDaemons::shared();
    if (!net_) GTEST_SKIP() << "no dbus-daemon";
    net_->reset();
  }
  std::unique_ptr<NetworkStateSource> makeSource(std::chrono::milliseconds callTimeout = std::chrono::seconds(1)) {
    NetworkStateSource::Options options;
    options.listingPeriod = std::chrono::milliseconds(20);
    options.callTimeout = callTimeout;
    // The lambda reads listing_ afresh on each call, so a test can change the interfaces while the
    // source runs. It holds the fixture's address; each test keeps its source in a local variable,
    // which is gone before the fixture.
    options.interfaces = [this] { return listing_; };
    auto source = std::make_unique<NetworkStateSource>(net_->qtBus(), options);
    // Subscribed before the caller runs start(), so that seen_ also holds the very first list.
    source->kinds.subscribe([this](const NetworkKinds& kinds) { seen_.push_back(kinds); });
    return source;
  }
  bool lastIs(const NetworkKinds& want) {
    return eventually([&] { return !seen_.empty() && seen_.back() == want; });
  }

  FakeNetDaemons* net_ = nullptr;
  // One running wlan0 with an address, which reads as wifi. The tests let the fake manager report
  // ethernet, so the kind seen tells which of the two sources answered.
  QList<InterfaceAddresses> listing_{{QStringLiteral("wlan0"), false, true, {QStringLiteral("192.168.5.2")}}};
  std::vector<NetworkKinds> seen_;
};

TEST_F(NetworkStateTest, AConnectionAddedRetypedAndRemovedGivesOneListEach) {
  net_->nmActive({{"/ac/1", "802-3-ethernet"}}, false);
  ASSERT_TRUE(net_->own(kNetworkManager));
  auto source = makeSource();
  source->start();
  ASSERT_TRUE(lastIs({K::ethernet}));
  EXPECT_TRUE(source->followsNetworkManager());

  net_->nmActive({{"/ac/1", "802-3-ethernet"}, {"/ac/2", "802-11-wireless"}});
  // The result does not follow the order of the connections: ethernet was added first, yet wifi is
  // listed before it.
  ASSERT_TRUE(lastIs({K::wifi, K::ethernet}));
  net_->send("prop /ac/2 org.freedesktop.NetworkManager.Connection.Active Type 'wireguard'");
  ASSERT_TRUE(lastIs({K::ethernet, K::vpn}));
  net_->nmActive({{"/ac/1", "802-3-ethernet"}});
  ASSERT_TRUE(lastIs({K::ethernet}));
  net_->nmActive({});
  ASSERT_TRUE(lastIs({K::none}));

  const std::vector<NetworkKinds> want{{K::ethernet}, {K::wifi, K::ethernet}, {K::ethernet, K::vpn}, {K::ethernet}, {K::none}};
  // Leaves time for a surplus or repeated list to arrive; without it the exact comparison below
  // could pass too early.
  spinFor(std::chrono::milliseconds(100));
  EXPECT_EQ(seen_, want);
}

TEST_F(NetworkStateTest, WithoutTheManagerTheListingAnswersUntilItReturns) {
  net_->nmActive({{"/ac/1", "802-3-ethernet"}}, false);
  ASSERT_TRUE(net_->own(kNetworkManager));
  auto source = makeSource();
  source->start();
  ASSERT_TRUE(lastIs({K::ethernet}));

  ASSERT_TRUE(net_->release(kNetworkManager));
  ASSERT_TRUE(lastIs({K::wifi}));
  EXPECT_FALSE(source->followsNetworkManager());
  listing_.clear();
  ASSERT_TRUE(lastIs({K::none})) << "the listing is read again while the manager is away";

  ASSERT_TRUE(net_->own(kNetworkManager));
  ASSERT_TRUE(lastIs({K::ethernet}));
  EXPECT_TRUE(source->followsNetworkManager());
}

TEST_F(NetworkStateTest, AManagerThatNeverAnswersATypeEndsInTheListing) {
  net_->nmActive({{"/ac/1", "802-3-ethernet"}}, false);
  // Set before the name is owned, so that the source's first read of the type already meets the
  // hang.
  net_->send("hang /ac/1 org.freedesktop.NetworkManager.Connection.Active Type");
  ASSERT_TRUE(net_->own(kNetworkManager));
  auto source = makeSource(std::chrono::milliseconds(200));
  source->start();
  EXPECT_TRUE(lastIs({K::wifi}));
}

TEST_F(NetworkStateTest, AManagerLeavingMidReadEndsInTheListingAtOnce) {
  net_->nmActive({{"/ac/1", "802-3-ethernet"}}, false);
  net_->send("hang /ac/1 org.freedesktop.NetworkManager.Connection.Active Type");
  ASSERT_TRUE(net_->own(kNetworkManager));
  // With a limit of five minutes, only the manager's leaving can end the read within the test.
  auto source = makeSource(std::chrono::minutes(5));  // no time-out helps here
  source->start();
  spinFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(seen_.empty()) << "the type read is still outstanding";
  ASSERT_TRUE(net_->release(kNetworkManager));
  EXPECT_TRUE(lastIs({K::wifi}));
}

TEST(NetworkKindsTest, InterfaceNamesTellTheKinds) {
  // The parameters are in another order than the struct's fields: up comes before loopback here,
  // but loopback is stored first.
  auto face = [](const char* name, bool up = true, bool loopback = false, bool address = true) {
    return InterfaceAddresses{QString::fromLatin1(name), loopback, up,
                              address ? QStringList{QStringLiteral("10.1.1.1")} : QStringList{}};
  };
  // An interface counts only when it is up, has an address and is not loopback. So wlan0, which is
  // down, and eth0, which has no address, together give none, as do the container and bridge
  // names.
  const struct {
    QList<InterfaceAddresses> faces;
    NetworkKinds want;
  } cases[] = {
      {{}, {K::none}},
      {{face("lo", true, true)}, {K::none}},
      {{face("wlp2s0"), face("enp3s0"), face("wg0")}, {K::wifi, K::ethernet, K::vpn}},
      {{face("wlan0", false), face("eth0", true, false, false)}, {K::none}},
      {{face("docker0"), face("veth12"), face("virbr0"), face("br-1a2b")}, {K::none}},
      {{face("wwan0"), face("bnep0"), face("ib0")}, {K::mobile, K::bluetooth, K::other}},
  };
  for (const auto& c : cases) EXPECT_EQ(kindsFromInterfaces(c.faces), c.want) << networkKindsText(c.want).toStdString();
  EXPECT_EQ(networkKindsText({K::wifi, K::ethernet}), QStringLiteral("[wifi, ethernet]"));
}

}  // namespace
}  // namespace quorvex::test
