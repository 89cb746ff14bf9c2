#pragma once
// The addresses a LAN test connects from: one of this machine's own in a
// private range (a peer on the LAN) and one outside every private range (a
// peer from the internet). The test runner "run_in_own_network" gives a
// test both, on a dummy interface in a network namespace of the test's own;
// elsewhere they are what the machine happens to have.
#include <QHostAddress>
#include <QString>
#include <optional>

namespace quorvex::test {

struct OwnNetwork {
  QHostAddress lanPeer;      // 10/8, 172.16/12 or 192.168/16
  QHostAddress outsidePeer;  // none of those, not loopback or link-local
};

std::optional<OwnNetwork> ownNetwork();
// Why a test without its network skips, for the skip message.
QString ownNetworkMissing();

// A CONNECT from `from` to `host`:`port` of the mixed port, asking for
// `target`: true when the proxy answers 200, false when it refuses or closes.
bool proxiedFrom(const QHostAddress& from, const QHostAddress& host, int port, const QString& target);

}  // namespace quorvex::test
