#pragma once
// Another program's desktop proxy left behind: a manual proxy at a loopback
// port that is not this client's. Nobody listening there is a residual
// setting that sends every browser into nothing (`residualThirdParty`); a
// live listener of another program is a proxy client running beside us
// (`coexisting`). A remote proxy, or one of this client, is never a
// conflict. Only the residual case is cleared, and only while the desktop
// still points exactly there.
//
//   context.install<ResidualProxyProbe>(std::make_unique<ResidualProxyProbe>(context, ports));
//   ResidualProxyProbe& probe = context.require<ResidualProxyProbe>();
//   ResidualProxyFinding found = co_await probe.probe();
//   ResidualCleanOutcome outcome = co_await probe.cleanResidual();
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/core_port_probe.h"
#include "foundation/port_audit.h"
#include "models/enums/tun_proxy_enums.h"

namespace quorvex {

class AppContext;
struct DesktopProxyReading;

struct ResidualProxyFinding {
  ConflictState state = ConflictState::clean;
  QString host;
  int port = 0;
  bool operator==(const ResidualProxyFinding&) const = default;
};

bool isLoopbackProxyHost(const QString& host);

// The judgement of a desktop reading; `listener` tells who listens on its
// port, `ourPort` whether the port is this client's own.
ResidualProxyFinding judgeDesktopProxy(const DesktopProxyReading& reading,
                                       const std::function<PortListener(int)>& listener,
                                       const std::function<bool(int)>& ourPort);

class ResidualProxyProbe {
 public:
  struct Ports {
    // The process ids of this client's cores.
    std::function<std::vector<qint64>()> ownCores;
    // The mixed port this client uses while its proxy is on.
    std::function<std::optional<int>()> ownPort;
    QV_PORTS(ownCores, ownPort)
  };

  // Only the composition makes it, with its ports: a probe that does not
  // know this client's own cores would call them another program's.
  using InstalledByComposition = void;
  ResidualProxyProbe(AppContext& context, Ports ports);

  QCoro::Task<ResidualProxyFinding> probe();
  // The last probe's state (clean before the first), for the synchronous readers.
  ConflictState lastState() const { return last_.state; }
  // Clears the residual case only, logging the old host:port and reading
  // back; a live or remote proxy is left alone (`noActionNeeded`); a clear
  // that did not take is `needsAdminUnresolved`.
  QCoro::Task<ResidualCleanOutcome> cleanResidual();

 private:
  AppContext* context_;
  Ports ports_;
  ResidualProxyFinding last_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvex
