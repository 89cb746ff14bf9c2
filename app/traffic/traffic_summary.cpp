#include "traffic/traffic_summary.h"

#include <QDateTime>
#include <QMap>
#include <algorithm>

#include "traffic/traffic_recording.h"

namespace quorvex {

namespace {

constexpr qint64 kHourMs = 3'600'000;
const QString kUnknownProcess = QStringLiteral("(unknown)");

bool largerProxied(const ProxyTrafficEntry& a, const ProxyTrafficEntry& b) { return a.proxy.total() > b.proxy.total(); }

std::string s(const QString& text) { return text.toStdString(); }

struct Level {
  bool allDays;
  int lastDays;     // when not all
  int hourlyDays;   // -1: every listed day; 0: none
  int dayProcs;     // 0: key left out
  int targets;      // 0: key left out
};

constexpr Level kLevels[] = {
    {true, 0, -1, 3, 2}, {true, 0, 30, 3, 2}, {true, 0, 0, 1, 1},
    {true, 0, 0, 0, 1},  {false, 14, 0, 0, 1}, {false, 0, 0, 0, 0},
};

}  // namespace

qint64 compactJsonBytes(const Json& value) {
  return static_cast<qint64>(value.dump(-1, ' ', false, Json::error_handler_t::replace).size());
}

QList<TrafficDayBucket> buildTrafficDayViews(const TrafficHistory& history, const QTimeZone& zone) {
  QMap<QString, TrafficDayBucket> days;
  for (const TrafficDayBucket& day : history.days) days.insert(day.date, day);
  for (const HostTrafficEntry& hour : history.hours) {
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(hour.hour * kHourMs, zone);
    const QString key = start.date().toString(QStringLiteral("yyyy-MM-dd"));
    const int local = start.time().hour();
    auto found = days.find(key);
    if (found == days.end()) {
      TrafficDayBucket fresh;
      fresh.date = key;
      fresh.tzMinutes = start.offsetFromUtc() / 60;
      found = days.insert(key, fresh);
    }
    TrafficDayBucket& day = *found;
    const TrafficCounters proxied = hour.proxied();
    day.proxy.addAll(proxied);
    day.direct.addAll(hour.direct);
    day.unknown.addAll(hour.unknown);
    day.hourlyUpload[local] += proxied.upload;
    day.hourlyDownload[local] += proxied.download;
    day.ipcUnavailableSeconds += hour.ipcUnavailableSeconds;
    day.typeUnknownBytes += hour.typeUnknownBytes;
    day.typeUnknownCount += hour.typeUnknownCount;
    day.truncated = day.truncated || hour.truncated || hour.otherCount > 0;
    day.coveredHours += 1;
    for (const HourProcEntry& proc : hour.processes) {
      auto entry = std::find_if(day.processes.begin(), day.processes.end(),
                                [&](const ProxyTrafficEntry& e) { return e.name == proc.name; });
      if (entry == day.processes.end()) {
        ProxyTrafficEntry fresh;
        fresh.name = proc.name;
        day.processes.push_back(fresh);
        entry = day.processes.end() - 1;
      }
      entry->proxy.addAll(proc.proxy);
      entry->direct.addAll(proc.direct);
      entry->unknown.addAll(proc.unknown);
      entry->count += proc.count;
      const qint64 proxyTotal = proc.proxy.total();
      if (proxyTotal > entry->peakBytes) {
        entry->peakBytes = proxyTotal;
        entry->peakHour = local;
      }
      day.processHours[proc.name][local] += proxyTotal;
    }
    std::stable_sort(day.processes.begin(), day.processes.end(), largerProxied);
    QHash<QString, QList<TrafficTargetEntry>> byProcess;
    for (const HourTargetEntry& target : hour.targets)
      byProcess[target.process].push_back({target.host, target.rule, target.outbound, target.upload, target.download});
    for (ProxyTrafficEntry& entry : day.processes)
      if (auto it = byProcess.constFind(entry.name); it != byProcess.constEnd()) mergeTargets(entry.targets, *it);
  }
  QList<TrafficDayBucket> out;
  for (TrafficDayBucket& day : days) {
    if (day.processHours.size() >= 6) {
      QSet<QString> top;
      for (qsizetype i = 0; i < std::min<qsizetype>(5, day.processes.size()); ++i) top.insert(day.processes[i].name);
      day.processHours.removeIf([&](auto it) { return !top.contains(it.key()); });
    }
    out.push_back(std::move(day));
  }
  return out;  // QMap keeps the date keys in order
}

QList<ProxyTrafficEntry> mergeSourceTotals(const QList<TrafficDayBucket>& days) {
  QList<ProxyTrafficEntry> merged;
  QHash<QString, qsizetype> at;
  for (const TrafficDayBucket& day : days) {
    for (const ProxyTrafficEntry& entry : day.processes) {
      auto found = at.constFind(entry.name);
      if (found == at.constEnd()) {
        ProxyTrafficEntry fresh;
        fresh.name = entry.name;
        merged.push_back(fresh);
        found = at.insert(entry.name, merged.size() - 1);
      }
      ProxyTrafficEntry& into = merged[*found];
      into.proxy.addAll(entry.proxy);
      into.direct.addAll(entry.direct);
      into.unknown.addAll(entry.unknown);
      into.count += entry.count;
      if (entry.peakBytes > into.peakBytes) {
        into.peakBytes = entry.peakBytes;
        into.peakHour = entry.peakHour;
      }
      if (!entry.targets.isEmpty()) mergeTargets(into.targets, entry.targets);
    }
  }
  std::stable_sort(merged.begin(), merged.end(), largerProxied);
  return merged;
}

Json buildTrafficSummary(const TrafficHistory& history, qint64 budgetBytes, const QTimeZone& zone) {
  const QList<TrafficDayBucket> days = buildTrafficDayViews(history, zone);
  TrafficCounters proxy, direct, unknown;
  qint64 ipc = 0, typeBytes = 0, typeCount = 0, unattributed = 0, truncatedDays = 0, covered = 0;
  for (const TrafficDayBucket& day : days) {
    proxy.addAll(day.proxy);
    direct.addAll(day.direct);
    unknown.addAll(day.unknown);
    ipc += day.ipcUnavailableSeconds;
    typeBytes += day.typeUnknownBytes;
    typeCount += day.typeUnknownCount;
    if (day.truncated) ++truncatedDays;
    covered += day.coveredHours;
    for (const ProxyTrafficEntry& entry : day.processes)
      if (entry.name == kUnknownProcess) unattributed += entry.proxy.total() + entry.direct.total() + entry.unknown.total();
  }
  Json quality = Json::object();
  quality["ipc_unavailable_seconds"] = ipc;
  quality["type_unknown_bytes"] = typeBytes;
  quality["type_unknown_n"] = typeCount;
  quality["reject_or_unclassified_bytes"] = unknown.total();
  quality["unattributed_proc_bytes_min"] = unattributed;
  quality["truncated_days"] = truncatedDays;
  quality["covered_hours_total"] = covered;
  const QList<ProxyTrafficEntry> procs = mergeSourceTotals(days);

  for (int levelIndex = 0; levelIndex < 6; ++levelIndex) {
    const Level& level = kLevels[levelIndex];
    Json o = Json::object();
    o["summary_schema"] = 2;
    o["days_count"] = days.size();
    o["degrade_level"] = levelIndex;
    o["total"] = {{"proxy_up", proxy.upload},   {"proxy_down", proxy.download},   {"direct_up", direct.upload},
                  {"direct_down", direct.download}, {"unknown_up", unknown.upload}, {"unknown_down", unknown.download}};
    o["quality"] = quality;
    Json top = Json::array();
    for (qsizetype i = 0; i < std::min<qsizetype>(10, procs.size()); ++i) {
      const ProxyTrafficEntry& entry = procs[i];
      Json row = {{"proc", s(entry.name)},
                  {"proxy_up", entry.proxy.upload},
                  {"proxy_down", entry.proxy.download},
                  {"direct_total", entry.direct.total()},
                  {"samples", entry.count},
                  {"peak_hour", entry.peakHour}};
      if (level.targets > 0) {
        Json targets = Json::array();
        for (qsizetype t = 0; t < std::min<qsizetype>(level.targets, entry.targets.size()); ++t)
          targets.push_back({{"host", s(entry.targets[t].host)},
                             {"rule", s(entry.targets[t].rule)},
                             {"outbound", s(entry.targets[t].outbound)},
                             {"total", entry.targets[t].total()}});
        row["targets"] = targets;
      }
      top.push_back(std::move(row));
    }
    o["top_procs"] = top;
    const qsizetype listedFrom = level.allDays ? 0 : std::max<qsizetype>(0, days.size() - level.lastDays);
    const qsizetype hourlyFrom = level.hourlyDays < 0   ? 0
                                 : level.hourlyDays == 0 ? days.size()
                                                         : std::max<qsizetype>(0, days.size() - level.hourlyDays);
    Json listed = Json::array();
    for (qsizetype i = listedFrom; i < days.size(); ++i) {
      const TrafficDayBucket& day = days[i];
      Json row = {{"date", s(day.date)},
                  {"proxy_up", day.proxy.upload},
                  {"proxy_down", day.proxy.download},
                  {"direct_total", day.direct.total()},
                  {"covered_hours", day.coveredHours}};
      if (day.truncated) row["truncated"] = true;
      if (i >= hourlyFrom) {
        Json h = Json::array();
        for (int hour = 0; hour < 24; ++hour) h.push_back(day.hourlyUpload[hour] + day.hourlyDownload[hour]);
        row["h"] = h;
      }
      if (level.dayProcs > 0) {
        Json dayTop = Json::array();
        for (qsizetype p = 0; p < std::min<qsizetype>(level.dayProcs, day.processes.size()); ++p)
          dayTop.push_back({{"proc", s(day.processes[p].name)},
                            {"proxy_total", day.processes[p].proxy.total()},
                            {"peak_hour", day.processes[p].peakHour}});
        row["top_procs"] = dayTop;
      }
      listed.push_back(std::move(row));
    }
    o["days"] = listed;
    if (compactJsonBytes(o) <= budgetBytes) return o;
  }
  Json only = Json::object();
  only["summary_only"] = true;
  only["summary_schema"] = 2;
  only["degrade_level"] = 6;
  only["days_count"] = days.size();
  only["total"] = {{"proxy_up", proxy.upload}, {"proxy_down", proxy.download}, {"direct_up", direct.upload},
                   {"direct_down", direct.download}};
  only["quality"] = quality;
  return only;
}

}  // namespace quorvex
