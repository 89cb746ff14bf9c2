#pragma once
// What a system-proxy write reports; the state it follows is the state
// container's ProxyState.
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include "models/enums/tun_proxy_enums.h"
#include "state/proxy_state.h"

namespace quorvex {

struct SystemProxyApplyResult {
  bool ok = false;        // written and verified
  bool wrote = false;     // the writer reported success
  bool verified = false;  // the desktop read back what was written
  bool noResponse = false;
  bool notDispatched = false;  // the desktop exit had begun; nothing started
  bool operator==(const SystemProxyApplyResult&) const = default;
};

// What the take-over warning asks of the system proxy: the core's verdict
// on the proxy port, the reported re-apply, and whether its result may
// still be shown.
class SystemProxyRetry {
 public:
  virtual ~SystemProxyRetry() = default;
  virtual PortOwnership portOwnershipVerdict(int port) const = 0;
  // Refuses once the exit began, writes, logs the outcome; never throws.
  virtual QCoro::Task<SystemProxyApplyResult> applySystemProxy(QString site, int port, QStringList bypass) = 0;
  // False (and logged under `site`) once the desktop exit has begun.
  virtual bool mayShowResult(const QString& site) const = 0;
};

}  // namespace quorvex
