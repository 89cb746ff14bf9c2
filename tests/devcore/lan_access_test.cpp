// The mixed port shared on the LAN serves only the configured ranges: the
// ranges read from the configuration, and the real core refusing a peer
// from outside them, serving one inside, and closing the outside listener
// once sharing is switched off.
#include <gtest/gtest.h>

#include <QTcpServer>

#include "config.h"
#include "core_harness.h"
#include "support/own_network.h"

namespace devcore::test {
namespace {

TEST(DevcoreLanAccess, AdmitsByTheConfiguredRangesWithDisallowedWinning) {
  struct Case {
    const char* name;
    const char* yaml;
    const char* peer;
    bool admitted;
  };
  const char* lan = "lan-allowed-ips: [10.0.0.0/8, 192.168.0.0/16, 'fc00::/7']\n";
  const std::string lanWithHole = std::string(lan) + "lan-disallowed-ips: [10.1.0.0/16, 192.168.1.9]\n";
  const Case cases[] = {
      {"no list admits everyone", "", "203.0.113.5", true},
      {"no list admits IPv6 too", "", "2001:db8::1", true},
      {"inside a range", lan, "10.2.3.4", true},
      {"outside every range", lan, "203.0.113.5", false},
      {"an IPv4-mapped peer is judged as IPv4", lan, "::ffff:10.2.3.4", true},
      {"an IPv4-mapped outsider too", lan, "::ffff:203.0.113.5", false},
      {"IPv6 inside", lan, "fd00::7", true},
      {"IPv6 outside", lan, "2001:db8::1", false},
      {"loopback is always served", lan, "127.0.0.9", true},
      {"IPv6 loopback too", lan, "::1", true},
      {"disallowed wins over allowed", lanWithHole.c_str(), "10.1.2.3", false},
      {"one disallowed address", lanWithHole.c_str(), "192.168.1.9", false},
      {"its neighbour stays", lanWithHole.c_str(), "192.168.1.10", true},
      {"an empty allowed list admits only loopback", "lan-allowed-ips: []\n", "10.2.3.4", false},
  };
  for (const Case& c : cases) {
    const ConfigResult parsed = parseConfig(c.yaml);
    ASSERT_TRUE(parsed.config) << c.name << ": " << parsed.error;
    EXPECT_EQ(parsed.config->lanAccess.admits(QHostAddress(QString::fromLatin1(c.peer))), c.admitted) << c.name;
  }
  EXPECT_EQ(parseConfig("lan-allowed-ips: [10.0.0.0/8, not-a-range]\n").error,
            "lan-allowed-ips: invalid prefix not-a-range");
  EXPECT_EQ(parseConfig("lan-disallowed-ips: 10.0.0.0/8\n").error, "lan-disallowed-ips: not a list");
}

// The core's mixed port, shared, reached from this test's own addresses.
TEST(DevcoreLanAccess, ASharedPortServesTheLanRefusesOutsidersAndClosesWhenUnshared) {
  const std::optional<quorvex::test::OwnNetwork> net = quorvex::test::ownNetwork();
  if (!net) GTEST_SKIP() << quorvex::test::ownNetworkMissing().toStdString();
  QTcpServer destination;
  ASSERT_TRUE(destination.listen(QHostAddress::LocalHost));
  const QString target = QStringLiteral("127.0.0.1:%1").arg(destination.serverPort());
  const quint16 mixed = freePort();
  CoreHarness core;
  ASSERT_TRUE(core.startInitialized("mixed-port: " + std::to_string(mixed) +
                                    "\nallow-lan: true\n"
                                    "lan-allowed-ips: [127.0.0.0/8, 10.0.0.0/8, 192.168.0.0/16]\n"
                                    "rules:\n  - MATCH,DIRECT\n"));
  ASSERT_EQ(core.ask("startListener"), true);
  using quorvex::test::proxiedFrom;
  EXPECT_TRUE(proxiedFrom(net->lanPeer, net->lanPeer, mixed, target)) << "a LAN peer";
  EXPECT_FALSE(proxiedFrom(net->outsidePeer, net->lanPeer, mixed, target)) << "a peer from outside";
  EXPECT_TRUE(proxiedFrom(QHostAddress::LocalHost, QHostAddress::LocalHost, mixed, target)) << "this machine";

  // Unshared: nothing beyond loopback is listened on any more.
  EXPECT_EQ(core.ask("updateConfig", json{{"allow-lan", false}}.dump()), "");
  EXPECT_FALSE(proxiedFrom(net->lanPeer, net->lanPeer, mixed, target)) << "a LAN peer once unshared";
  EXPECT_TRUE(proxiedFrom(QHostAddress::LocalHost, QHostAddress::LocalHost, mixed, target));
  // Shared again by a live update: the configuration's ranges still hold.
  EXPECT_EQ(core.ask("updateConfig", json{{"allow-lan", true}}.dump()), "");
  EXPECT_TRUE(proxiedFrom(net->lanPeer, net->lanPeer, mixed, target));
  EXPECT_FALSE(proxiedFrom(net->outsidePeer, net->lanPeer, mixed, target));
}

}  // namespace
}  // namespace devcore::test
