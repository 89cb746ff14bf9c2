#pragma once
// Pays the configuration debt a business change left, after each heartbeat:
// settled when a download committed after the debt, else one forced refresh
// round once the core is ready and nothing else refreshes. Logs the waiting
// state only when it changed.
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <functional>
#include <optional>

#include "foundation/port_audit.h"

namespace quorvex {

class Clock;
class SubscriptionRevisionCoordinator;

struct ConfigDebtPorts {
  // An account refresh round runs.
  std::function<bool()> accountRoundActive;
  // Start-up is Ready, and the core connected; each may throw.
  std::function<bool()> coreInitialized;
  std::function<bool()> coreConnected;
  // When the last downloaded configuration was committed.
  std::function<std::optional<QDateTime>()> lastDownloadCommit;
  QV_PORTS(accountRoundActive, coreInitialized, coreConnected, lastDownloadCommit)
};

// Never throws.
QCoro::Task<> drainConfigDebt(SubscriptionRevisionCoordinator* coordinator, Clock* clock, ConfigDebtPorts ports);

}  // namespace quorvex
