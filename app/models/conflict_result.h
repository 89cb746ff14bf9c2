#pragma once
// What the proxy-conflict scan found: the kind of interference and the
// other proxy clients it knows by name. Before the first scan, and when a
// scan failed, the kind is unknown.
#include <QStringList>

#include "models/enums/tun_proxy_enums.h"

namespace quorvex {

struct ConflictResult {
  ConflictState kind = ConflictState::unknown;
  QStringList knownRivalApps;
  bool operator==(const ConflictResult&) const = default;
};

}  // namespace quorvex
