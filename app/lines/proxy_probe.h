#pragma once
// Whether a proxy works at all: the core's delay test over every probe
// address at once; the first address that answers with a delay decides.
//
//   ProbeVerdict v = co_await probeProxyAlive(link, "HK-01", urls, 5000, clock);
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <memory>

#include "lines/region_failover.h"

namespace quorvex {

class Clock;
class CoreConnection;

// The core is asked with its own 5 s test wait; each call waits at most
// `perProbeTimeoutMs` (and never more than 6 s). An empty list is alive.
QCoro::Task<ProbeVerdict> probeProxyAlive(std::weak_ptr<CoreConnection> link, QString proxy, QStringList urls,
                                          qint64 perProbeTimeoutMs, Clock* clock);

}  // namespace quorvex
