#pragma once
// Which peers the mixed port serves while it is shared on the LAN: the
// "lan-allowed-ips" and "lan-disallowed-ips" ranges of the configuration.
// A disallowed range wins over an allowed one; this machine's own loopback
// is always served. Without "lan-allowed-ips" every address is allowed, as
// a full core does.
#include <QHostAddress>
#include <string>
#include <utility>
#include <vector>

#include "yaml_json.h"

namespace devcore {

struct LanAccess {
  using Range = std::pair<QHostAddress, int>;
  std::vector<Range> allowed{QHostAddress::parseSubnet(QStringLiteral("0.0.0.0/0")),
                             QHostAddress::parseSubnet(QStringLiteral("::/0"))};
  std::vector<Range> disallowed;

  bool admits(const QHostAddress& peer) const;
};

// Reads both keys of a configuration document; the error names the first
// entry that is no address range.
std::string readLanAccess(const json& doc, LanAccess* out);

}  // namespace devcore
