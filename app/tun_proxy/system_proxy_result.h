#pragma once
// What a system-proxy write reports; the state it follows is the state
// container's ProxyState.
#include <QString>
#include <QStringList>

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

}  // namespace quorvex
