#pragma once
// Turning the core's connection snapshots into hour buckets, and moving time
// forward: closing old hours into their local day, dropping hours from a
// clock that ran ahead, pruning days outside the half-year window. Plain
// in-memory work; the sampler calls it on the interface thread.
#include <QHash>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <optional>

#include "core/core_connections_salvage.h"
#include "traffic/traffic_history.h"

namespace quorvex {

inline constexpr int kMaxTrackedConnections = 4096;
inline constexpr int kMaxProcessesPerHour = 64;
inline constexpr int kMaxTargetsPerHour = 256;
inline constexpr int kHourWindow = 48;
inline constexpr int kDayWindow = 180;

// Control characters become "?"; then cut to `limit` UTF-8 bytes on a
// character boundary.
QString cutUtf8(const QString& text, int limit);
// The rule text stored with a route: the rule, or "rule, payload" for the
// kinds whose payload says what matched.
QString describeRule(const QString& rule, const QString& payload);
bool isPrivateIpv4(const QString& address);

// Adds `more` into `targets` by host, rule and outbound; keeps the six
// largest.
void mergeTargets(QList<TrafficTargetEntry>& targets, const QList<TrafficTargetEntry>& more);
qint64 epochHourOf(qint64 wallMs);
// "yyyy-MM-dd" of the local date of `wallMs` in `zone`.
QString dateKeyOf(qint64 wallMs, const QTimeZone& zone);

// Removes hours later than `currentHour`; true when any was removed.
bool dropFutureHours(TrafficHistory& history, qint64 currentHour);
// Moves every hour before `cutoffHour` into its local day.
void foldOldHoursIntoDays(TrafficHistory& history, qint64 cutoffHour, const QTimeZone& zone);
// Keeps the 180 days ending today; true when the number of days changed.
bool pruneDays(TrafficHistory& history, const QString& todayKey);
// The whole roll; true when the history changed in a way that must be saved.
bool rollHourAndDay(TrafficHistory& history, qint64 nowMs, const QTimeZone& zone);

// What the recorder remembers between snapshots.
struct IngestState {
  struct Totals {
    qint64 upload = 0;
    qint64 download = 0;
    quint64 seen = 0;  // the snapshot that last listed it
  };
  QHash<QString, Totals> lastTotals;
  std::optional<qint64> lastIngestMs;
  quint64 snapshots = 0;
  // Rule texts as stored, by (rule, payload); few distinct ones recur.
  QHash<std::pair<QString, QString>, QString> rules;

  void clear() {
    lastTotals.clear();
    lastIngestMs.reset();
    rules.clear();
  }
};

// The bucket of the current hour, opening it (and closing or dropping the
// one before) when needed.
HostTrafficEntry& currentHourBucket(TrafficHistory& history, qint64 nowMs, const QTimeZone& zone);

// Records one snapshot; true when the history changed.
bool ingestConnections(TrafficHistory& history, IngestState& state, const ConnectionsFetch& fetch,
                       qint64 nowMs, const std::optional<QSet<QString>>& ownAddresses,
                       const QTimeZone& zone);

// 60 seconds of unreachable core in the current hour.
void addIpcUnavailableMinute(TrafficHistory& history, qint64 nowMs, const QTimeZone& zone);

}  // namespace quorvex
