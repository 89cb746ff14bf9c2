#pragma once
// The lines subsystem's process-wide services: the smart selection
// manager and the current line's latency record in their starting state,
// with the region failover manager, the policy refresh and the delay tests
// (their own headers).
//
//   auto& monitor = context.service<CurrentProxyLatencyMonitor>();
//   monitor.latency.subscribe([](const CurrentLineLatency& l) { ... });
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "foundation/observable_value.h"
#include "lines/delay_tests.h"
#include "lines/latency_monitor.h"
#include "lines/policy_refresh.h"
#include "lines/region_failover.h"
#include "models/connection_records.h"
#include "models/enums/service_enums.h"
#include "models/enums/settings_enums.h"

namespace quorvex {

class AppContext;
class Clock;

// The smart-selection manager's status; its evaluation loop sleeps in this
// build, so the candidate list stays empty.
struct SmartSelectionStatus {
  bool active = false;
  bool userEnabled = false;
  bool allowed = false;
  bool evaluating = false;
  QString reason = QStringLiteral("尚未初始化");
  QString lastDecision;
  QStringList candidates;
  bool operator==(const SmartSelectionStatus&) const = default;
};

class SmartSelectionManager {
 public:
  ObservableValue<SmartSelectionStatus> status;
  ObservableValue<QStringList> candidates;
  bool started = false;
};

}  // namespace quorvex
