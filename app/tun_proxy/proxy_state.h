#pragma once
// What the system proxy should follow: the run state, the user's switch and
// bypass entries, the mixed port and the ownership decision. Computed by the
// state container; compared by value so unchanged states cause no writes.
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
  QString text() const;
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

struct SystemProxyApplyResult {
  bool ok = false;        // written and verified
  bool wrote = false;     // the writer reported success
  bool verified = false;  // the desktop read back what was written
  bool noResponse = false;
  bool notDispatched = false;  // the desktop exit had begun; nothing started
  bool operator==(const SystemProxyApplyResult&) const = default;
};

}  // namespace quorvex
