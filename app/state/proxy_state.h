#pragma once
// What the system proxy should follow: the run state, the user's switch and
// bypass entries, the mixed port and the ownership decision. Computed by the
// state container (proxyStateProvider); compared by value so unchanged
// states cause no writes.
#include <QString>
#include <QStringList>

#include "models/enums/tun_proxy_enums.h"

namespace quorvex {

// Whether the client may write the system proxy for its port. On Linux the
// decision is always notApplicable; `number` identifies a write decision.
struct OwnershipDecision {
  WriteDecisionKind kind = WriteDecisionKind::notApplicable;
  int number = 0;
  // "notApplicable", or "write#<number>".
  QString text() const {
    if (kind == WriteDecisionKind::write)
      return memberName(kind) + QLatin1Char('#') + QString::number(number);
    return memberName(kind);
  }
  bool isWrite() const { return kind == WriteDecisionKind::write; }
  bool operator==(const OwnershipDecision&) const = default;
};

struct ProxyState {
  bool isStart = false;      // the core runs and the trusted-Wi-Fi pause is off
  bool systemProxy = false;  // the user's system proxy switch
  QStringList bypass;        // the user's own bypass entries
  int port = 0;              // mixed port of the core overrides
  OwnershipDecision ownership;
  bool operator==(const ProxyState&) const = default;
};

// The system-proxy write guard: closed, nothing counted. The ownership
// decision is recomputed whenever it changes.
struct SystemProxyWriteGuard {
  bool open = false;
  int generation = 0;
  bool operator==(const SystemProxyWriteGuard&) const = default;
};

}  // namespace quorvex
