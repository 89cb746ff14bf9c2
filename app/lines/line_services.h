#pragma once
// The lines subsystem's process-wide services in one include: the smart
// selection manager, the current line's latency monitor, the region
// failover manager, the policy refresh and the delay tests.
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
#include "lines/smart_selection.h"
#include "lines/policy_refresh.h"
#include "lines/region_failover.h"
#include "models/connection_records.h"
#include "models/enums/service_enums.h"
#include "models/enums/settings_enums.h"

namespace quorvex {

class AppContext;
class Clock;

}  // namespace quorvex
