#pragma once
// The traffic history told in a compact JSON object for the diagnostic
// upload: totals via proxy, direct and unclassified, the days with their
// hours and top processes, and the quality of the record. It is built at up
// to six levels of detail and the first that fits the byte budget is sent.
//
//   Json summary = buildTrafficSummary(history, 163840);
#include <QList>
#include <QTimeZone>

#include "foundation/json/json.h"
#include "traffic/traffic_history.h"

namespace quorvex {

// A day as the pages and the upload see it: the stored day with the open
// hours of that local date folded in.
using TrafficDayView = TrafficDayBucket;
using SourceTrafficTotals = ProxyTrafficEntry;

// The stored days with the open hours folded in, by date ascending. Pure:
// it works on copies.
QList<TrafficDayView> buildTrafficDayViews(const TrafficHistory& history,
                                          const QTimeZone& zone = QTimeZone::systemTimeZone());
// One entry per source over all days, the largest proxied total first.
QList<SourceTrafficTotals> mergeSourceTotals(const QList<TrafficDayView>& days);

// The summary at the first level whose compact JSON fits `budgetBytes`
// UTF-8 bytes, or the "summary_only" object when none does.
Json buildTrafficSummary(const TrafficHistory& history, qint64 budgetBytes,
                         const QTimeZone& zone = QTimeZone::systemTimeZone());

// UTF-8 bytes of the compact JSON text.
qint64 compactJsonBytes(const Json& value);

}  // namespace quorvex
