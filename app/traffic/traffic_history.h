#pragma once
// The per-account traffic history: hour buckets for the recent two days and
// day buckets for half a year, with the JSON form stored in
// "traffic_sample/u<id>.bin". Readers never fail on bad content: a malformed
// bucket, row or value is skipped or read as its default.
//
// Containers are Qt's implicitly shared ones, so a copy handed to a worker
// costs a few reference counts and the worker never sees later changes.
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <array>
#include <optional>

#include "foundation/json/json.h"

namespace quorvex {

using HourlyValues = std::array<qint64, 24>;

struct TrafficCounters {
  qint64 upload = 0;
  qint64 download = 0;

  void add(qint64 up, qint64 down) {
    upload += up;
    download += down;
  }
  void addAll(const TrafficCounters& other) { add(other.upload, other.download); }
  qint64 total() const { return upload + download; }
  bool isZero() const { return upload == 0 && download == 0; }
  Json toJson() const;
  // [upload, download]; anything else reads as a zero pair.
  static TrafficCounters fromJson(const Json& value);
  bool operator==(const TrafficCounters&) const = default;
};

// Proxied traffic of one route within an hour ("r" row).
struct HourTargetEntry {
  QString process;
  QString host;
  QString outbound;
  QString rule;
  qint64 upload = 0;
  qint64 download = 0;
  qint64 count = 0;

  qint64 total() const { return upload + download; }
  QString key() const;
  Json toJson() const;
  static std::optional<HourTargetEntry> fromJson(const Json& row);
  bool operator==(const HourTargetEntry&) const = default;
};

// The four texts joined with NUL, the key of a route within its hour.
QString routeKey(const QString& process, const QString& host, const QString& outbound,
                 const QString& rule);

// One traffic source within an hour ("p" row).
struct HourProcEntry {
  QString name;
  TrafficCounters proxy;
  TrafficCounters direct;
  TrafficCounters unknown;
  qint64 count = 0;

  qint64 sum() const { return proxy.total() + direct.total() + unknown.total(); }
  Json toJson() const;
  static std::optional<HourProcEntry> fromJson(const Json& row);
  bool operator==(const HourProcEntry&) const = default;
};

// One clock hour (UTC epoch hour).
struct HostTrafficEntry {
  qint64 hour = 0;
  bool closed = false;
  QHash<QString, HourTargetEntry> targets;  // by routeKey
  QHash<QString, HourProcEntry> processes;  // by name
  TrafficCounters other;
  qint64 otherCount = 0;
  TrafficCounters direct;
  TrafficCounters unknown;
  qint64 ipcUnavailableSeconds = 0;
  qint64 typeUnknownBytes = 0;
  qint64 typeUnknownCount = 0;
  bool truncated = false;

  // Nothing recorded at all.
  bool isEmpty() const;
  // Routes plus other.
  TrafficCounters proxied() const;
  Json toJson() const;
  static std::optional<HostTrafficEntry> fromJson(const Json& object);
  bool operator==(const HostTrafficEntry&) const = default;
};

// One destination within a day's traffic source ("t" row).
struct TrafficTargetEntry {
  QString host;
  QString rule;
  QString outbound;
  qint64 upload = 0;
  qint64 download = 0;

  qint64 total() const { return upload + download; }
  QString key() const;
  Json toJson() const;
  static std::optional<TrafficTargetEntry> fromJson(const Json& row);
  bool operator==(const TrafficTargetEntry&) const = default;
};

// One traffic source within a day ("pr" entry).
struct ProxyTrafficEntry {
  QString name;
  TrafficCounters proxy;
  TrafficCounters direct;
  TrafficCounters unknown;
  qint64 count = 0;
  qint64 peakHour = -1;
  qint64 peakBytes = 0;
  QList<TrafficTargetEntry> targets;

  Json toJson() const;
  static std::optional<ProxyTrafficEntry> fromJson(const Json& object);
  bool operator==(const ProxyTrafficEntry&) const = default;
};

// One local calendar day ("yyyy-MM-dd").
struct TrafficDayBucket {
  QString date;
  qint64 tzMinutes = 0;
  TrafficCounters proxy;
  TrafficCounters direct;
  TrafficCounters unknown;
  HourlyValues hourlyUpload{};
  HourlyValues hourlyDownload{};
  QList<ProxyTrafficEntry> processes;  // largest proxied total first
  QMap<QString, HourlyValues> processHours;
  qint64 ipcUnavailableSeconds = 0;
  qint64 typeUnknownBytes = 0;
  bool truncated = false;
  qint64 coveredHours = 0;
  qint64 typeUnknownCount = 0;

  Json toJson() const;
  static std::optional<TrafficDayBucket> fromJson(const Json& object);
  bool operator==(const TrafficDayBucket&) const = default;
};

struct TrafficHistory {
  static constexpr int kVersion = 1;

  qint64 accountId = 0;
  qint64 collectionStartMs = 0;  // 0: unknown
  QList<HostTrafficEntry> hours;  // ascending by hour
  QList<TrafficDayBucket> days;   // ascending by date

  static TrafficHistory init(qint64 accountId, qint64 collectionStartMs);
  Json toJson() const;
  // Nothing when the document is not this format or not this account's.
  static std::optional<TrafficHistory> fromJson(const Json& document, qint64 expectedAccountId);
  // One size-reduction level (1 to 5); true when something changed.
  bool degrade(int level);
  bool operator==(const TrafficHistory&) const = default;
};

// Keeps the `limit` largest routes, folds the rest into other and closes
// the hour; true when something was folded.
bool foldOverflowIntoOther(HostTrafficEntry& hour, int limit = 20);

}  // namespace quorvex
