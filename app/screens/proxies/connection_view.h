#pragma once
// The texts and the filter of the connections and requests lists, and the
// label/value pairs of a record's details.
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "models/connection_records.h"
#include "l10n/relative_time.h"

namespace quorvex {

// Every keyword must be a chain entry or the process; then the query must
// be in the network, host, process or chains (trimmed query) or in the
// destination IP (untrimmed query).
bool connectionPasses(const TrackerInfo& record, const QStringList& keywords, const QString& query);
QList<TrackerInfo> filterConnections(const QList<TrackerInfo>& records, const QStringList& keywords,
                                     const QString& query);

// network://host/destinationIP:port (empty parts left out).
QString connectionTitle(const TrackerInfo& record);
// "process(uid)" with the uid only when not 0; trimmed.
QString processText(const Metadata& metadata);
QString connectionSubtitle(const TrackerInfo& record, bool showTraffic, const QDateTime& now);
// "12 KB/s".
QString byteRateText(qint64 bytesPerSecond);

struct DetailRow {
  QString label;
  QString value;
  bool operator==(const DetailRow&) const = default;
};
// The rows of the details view but the chains, which the view shows as chips.
QList<DetailRow> connectionDetails(const TrackerInfo& record, bool showTraffic);

}  // namespace quorvex
