#pragma once
// A group the failover moved off the user's line: the line it routes
// through now, and the user's own line it stands in for (still the stored
// choice, which the switch back returns to). The line screens and the tray
// name the first, marked as the backup of the second.
#include <QMap>
#include <QString>

namespace quorvex {

struct LineStandIn {
  QString inUse;
  QString userLine;
  bool operator==(const LineStandIn&) const = default;
};

// By group name.
using LineStandIns = QMap<QString, LineStandIn>;

}  // namespace quorvex
