#pragma once
// One careful attempt to take the system proxy back after the user said a
// conflict was dealt with: a fresh scan must be clean, the proxy and the
// system proxy switch on, and the port not known to be another program's.
// Everything else is an outcome the screen turns into a message.
#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>

#include "models/enums/tun_proxy_enums.h"

namespace quorvex {

class SystemProxyService;

inline constexpr std::chrono::milliseconds kResolveSettleDelay{1500};

// What the conflict banner and its guide page ask of the system proxy:
// the attempt to take it back and whether a result may still be shown.
class ConflictResolution {
 public:
  virtual ~ConflictResolution() = default;
  // One attempt (`attemptResolve`); never throws.
  virtual QCoro::Task<ResolveOutcome> resolveConflict() = 0;
  // False (and logged under `site`) once the desktop exit has begun.
  virtual bool mayShowResult(const QString& site) const = 0;
};

// Never throws.
QCoro::Task<ResolveOutcome> attemptResolve(SystemProxyService* service);

// The rescan with reason "dashboard", waiting for it.
QCoro::Task<void> requestConflictRescan(SystemProxyService* service);

}  // namespace quorvex
