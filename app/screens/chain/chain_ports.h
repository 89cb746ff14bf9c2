#pragma once
// What the chained proxy and internal-network pages ask of the running
// client; the root fills these from the services.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>

#include "foundation/port_audit.h"
#include "proxy_chain/chain_probe.h"

namespace quorvex {

class ProxyChainService;
class InternalNetworkService;

struct ChainPagePorts {
  ProxyChainService* chain = nullptr;
  // Rebuilds and applies the running configuration; a text says what failed.
  std::function<QCoro::Task<std::optional<QString>>()> reapply;
  std::function<QCoro::Task<ChainProbeResult>()> probe;
  std::function<bool()> proxyStarted;
  // The IP-information site named in the usage notes.
  std::function<QString()> ipInfoHost;
  std::function<qint64()> nowMs;
  QV_PORTS(reapply, probe, proxyStarted, ipInfoHost, nowMs)
};

struct InternalNetworkPagePorts {
  InternalNetworkService* network = nullptr;
  // The current profile applied again (forced, silent).
  std::function<void()> reapplyProfile;
  QV_PORTS(reapplyProfile)
};

}  // namespace quorvex
