/*
 * Turns connection snapshots into hour buckets of traffic and ages those buckets into local days.
 * ingestConnections takes the open bucket from currentHourBucket, works out what a connection
 * moved since the previous snapshot from the totals in IngestState, and books it with recordDelta;
 * settleOverflow then brings the route table back under its cap. Opening a new hour runs
 * rollHourAndDay, which drops future hours, folds hours past the window into days and prunes days.
 * history.hours has to stay ascending by hour, because its last element is taken as the newest.
 * Nothing here locks, so a history and its IngestState belong to one thread at a time.
 */
#include "traffic/traffic_recording.h"

#include <QDate>
#include <QDateTime>
#include <algorithm>

namespace quorvex {

namespace {

constexpr qint64 kHourMs = 3'600'000;
const QString kUnknownLabel = QStringLiteral("(unknown)");

enum class Kind { proxy, direct, reject, unknown };

// Rounds toward negative infinity, where plain division rounds toward zero. For a = -1 and b =
// 3,600,000 the quotient is 0, the remainder is nonzero and the signs differ, so the result is -1:
// a time just before the epoch gets its own hour instead of sharing hour 0.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Adds into the entry of the same host, rule and outbound.
void addTarget(QList<TrafficTargetEntry>& targets, const TrafficTargetEntry& t) {
  auto it = std::find_if(targets.begin(), targets.end(),
                         [&](const auto& e) { return e.key() == t.key(); });
  if (it == targets.end()) {
    targets.push_back(t);
  } else {
    it->upload += t.upload;
    it->download += t.download;
  }
}

}  // namespace

// Merging comes before the cut, so an entry that is small in both lists can still reach the six on
// its sum. addTarget appends new entries at the end, and the stable sort then lets an entry
// already listed win a tie.
void mergeTargets(QList<TrafficTargetEntry>& targets, const QList<TrafficTargetEntry>& more) {
  for (const auto& t : more) addTarget(targets, t);
  std::stable_sort(targets.begin(), targets.end(),
                   [](const auto& a, const auto& b) { return a.total() > b.total(); });
  if (targets.size() > 6) targets.resize(6);
}

QString cutUtf8(const QString& text, int limit) {
  bool plain = true;
  for (QChar c : text)
    if (c.unicode() < 32 || c.unicode() == 127) {
      plain = false;
      break;
    }
  // Three UTF-8 bytes at most per UTF-16 unit: short clean texts fit as they are.
  if (plain && text.size() * 3 <= limit) return text;
  QString clean = text;
  for (QChar& c : clean)
    if (c.unicode() < 32 || c.unicode() == 127) c = u'?';
  QByteArray bytes = clean.toUtf8();
  if (bytes.size() <= limit) return clean;
  // Stepping back over continuation bytes (10xxxxxx) lands on the first byte of the character the
  // limit would split. With limit 64 and a three-byte character in bytes 63 to 65, bytes[64] is a
  // continuation byte, cut becomes 63 and the character is left out whole. bytes[limit] exists
  // because shorter texts have already returned.
  int cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  return QString::fromUtf8(bytes.left(cut));
}

QString describeRule(const QString& rule, const QString& payload) {
  const QString name = cutUtf8(rule.trimmed(), 64);
  if (name.isEmpty()) return {};
  // The lookup key keeps just capital letters and digits, so DOMAIN-SUFFIX and DomainSuffix both
  // become DOMAINSUFFIX. The returned text keeps the spelling of the rule itself.
  QString kind;
  for (QChar c : name.toUpper())
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) kind += c;
  static const QSet<QString> withPayload = {
      "DOMAIN", "DOMAINSUFFIX", "DOMAINKEYWORD", "DOMAINREGEX", "DOMAINWILDCARD",
      "IPCIDR", "IPCIDR6",      "IPSUFFIX",      "IPASN",       "GEOIP",
      "GEOSITE", "RULESET",     "MATCH"};
  const QString body = cutUtf8(payload.trimmed(), 100);
  // Other kinds, and rules with an empty payload, come back as the bare name. Since the text is
  // part of the route key, routes that differ in nothing but such a payload are counted together.
  if (withPayload.contains(kind) && !body.isEmpty())
    return cutUtf8(name + QStringLiteral(", ") + body, 164);
  return name;
}

bool isPrivateIpv4(const QString& address) {
  if (address.startsWith(QLatin1String("10.")) || address.startsWith(QLatin1String("192.168.")))
    return true;
  // The 172 block is private for second numbers 16 to 31, so the text prefix is not enough: 172.20
  // counts, 172.32 does not.
  if (!address.startsWith(QLatin1String("172."))) return false;
  const QStringList parts = address.split(u'.');
  if (parts.size() != 4) return false;
  bool ok = false;
  const int second = parts[1].toInt(&ok);
  return ok && second >= 16 && second <= 31;
}

// Hours are counted from the epoch in UTC, so the number of a bucket does not depend on the zone.
// The zone matters once hours are turned into days.
qint64 epochHourOf(qint64 wallMs) { return floorDiv(wallMs, kHourMs); }

QString dateKeyOf(qint64 wallMs, const QTimeZone& zone) {
  return QDateTime::fromMSecsSinceEpoch(wallMs, zone).date().toString(QStringLiteral("yyyy-MM-dd"));
}

bool dropFutureHours(TrafficHistory& history, qint64 currentHour) {
  // The list is ascending, so a last hour that is not in the future settles the question without a
  // walk through the rest.
  if (history.hours.isEmpty() || history.hours.last().hour <= currentHour) return false;
  return history.hours.removeIf([&](const auto& h) { return h.hour > currentHour; }) > 0;
}

// Works in three passes: old hours are split off, then added to their days while bytes by process
// and hour and targets are collected aside, then the days are ranked, trimmed and given peaks and
// targets. Ranking has to wait for the second pass, because the place of a process depends on its
// sum over the folded hours.
void foldOldHoursIntoDays(TrafficHistory& history, qint64 cutoffHour, const QTimeZone& zone) {
  if (std::none_of(history.hours.cbegin(), history.hours.cend(),
                   [&](const auto& h) { return h.hour < cutoffHour; }))
    return;
  QList<HostTrafficEntry> old;
  QList<HostTrafficEntry> kept;
  for (auto& h : history.hours) (h.hour < cutoffHour ? old : kept).push_back(std::move(h));
  if (old.isEmpty()) {
    history.hours = std::move(kept);
    return;
  }
  history.hours = std::move(kept);

  // Holds indexes and not pointers, because push_back below may move the days in memory. The
  // indexes stay right until the final sort, as days are just appended before it.
  QHash<QString, qsizetype> dayIndex;
  for (qsizetype i = 0; i < history.days.size(); ++i) dayIndex.insert(history.days[i].date, i);
  // Per day and source, this fold's proxied bytes by local hour and targets.
  QHash<QString, QHash<QString, HourlyValues>> foldHours;
  QHash<QString, QHash<QString, QList<TrafficTargetEntry>>> foldTargets;

  for (const auto& h : old) {
    // The start of the hour in `zone` decides the day. At UTC+8 an hour that starts at 17:00 UTC
    // goes to local hour 1 of the next date.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(h.hour * kHourMs, zone);
    const QString key = start.date().toString(QStringLiteral("yyyy-MM-dd"));
    const int localHour = start.time().hour();
    auto found = dayIndex.constFind(key);
    if (found == dayIndex.constEnd()) {
      TrafficDayBucket d;
      d.date = key;
      d.tzMinutes = start.offsetFromUtc() / 60;
      history.days.push_back(d);
      found = dayIndex.insert(key, history.days.size() - 1);
    }
    TrafficDayBucket& day = history.days[*found];
    const TrafficCounters proxied = h.proxied();
    day.proxy.addAll(proxied);
    // Added, not assigned: when clocks go back, two successive epoch hours share one local hour
    // and both belong in the same slot.
    day.hourlyUpload[localHour] += proxied.upload;
    day.hourlyDownload[localHour] += proxied.download;
    day.direct.addAll(h.direct);
    day.unknown.addAll(h.unknown);
    day.ipcUnavailableSeconds += h.ipcUnavailableSeconds;
    day.typeUnknownBytes += h.typeUnknownBytes;
    day.typeUnknownCount += h.typeUnknownCount;
    day.truncated = day.truncated || h.truncated;
    day.coveredHours += 1;
    for (const auto& p : h.processes) {
      auto it = std::find_if(day.processes.begin(), day.processes.end(),
                             [&](const auto& e) { return e.name == p.name; });
      if (it == day.processes.end()) {
        ProxyTrafficEntry e;
        e.name = p.name;
        day.processes.push_back(e);
        it = day.processes.end() - 1;
      }
      it->proxy.addAll(p.proxy);
      it->direct.addAll(p.direct);
      it->unknown.addAll(p.unknown);
      it->count += p.count;
    }
    auto& hoursOfDay = foldHours[key];
    auto& targetsOfDay = foldTargets[key];
    for (const auto& t : h.targets) {
      HourlyValues& values = hoursOfDay[t.process];
      values[localHour] += t.total();
      addTarget(targetsOfDay[t.process], {t.host, t.rule, t.outbound, t.upload, t.download});
    }
  }

  const QString cutoffKey = dateKeyOf(cutoffHour * kHourMs, zone);
  for (auto& day : history.days) {
    std::stable_sort(day.processes.begin(), day.processes.end(),
                     [](const auto& a, const auto& b) { return a.proxy.total() > b.proxy.total(); });
    // The day holding the cutoff can still receive hours in later folds. Cutting it to ten now
    // could drop a process that then returns with nothing but its later bytes, so the cut waits
    // until the day lies wholly before the cutoff.
    if (day.date < cutoffKey && day.processes.size() > 10) {
      day.processes.resize(10);
      day.truncated = true;
    }
    const auto hoursIt = foldHours.constFind(day.date);
    if (hoursIt == foldHours.constEnd()) continue;
    const auto& targetsOfDay = foldTargets[day.date];
    for (auto& p : day.processes) {
      if (auto v = hoursIt->constFind(p.name); v != hoursIt->constEnd()) {
        // Strict comparisons keep the earliest hour on a tie, and a stored peak gives way just to
        // a larger one. With 300 bytes at hours 9 and 14, best is 9; a stored peak of 500 would
        // stay.
        int best = 0;
        for (int i = 1; i < 24; ++i)
          if ((*v)[i] > (*v)[best]) best = i;
        if ((*v)[best] > p.peakBytes) {
          p.peakBytes = (*v)[best];
          p.peakHour = best;
        }
      }
      if (auto t = targetsOfDay.constFind(p.name); t != targetsOfDay.constEnd())
        mergeTargets(p.targets, *t);
    }
    // The hourly split is kept for the five leading processes. One that falls out of the five
    // loses its split in the removeIf below, which keeps processHours small.
    QSet<QString> top;
    for (qsizetype i = 0; i < std::min<qsizetype>(5, day.processes.size()); ++i) {
      const QString& name = day.processes[i].name;
      top.insert(name);
      if (auto v = hoursIt->constFind(name); v != hoursIt->constEnd()) {
        HourlyValues& stored = day.processHours[name];
        for (int h = 0; h < 24; ++h) stored[h] += (*v)[h];
      }
    }
    day.processHours.removeIf([&](auto it) { return !top.contains(it.key()); });
  }
  std::stable_sort(history.days.begin(), history.days.end(),
                   [](const auto& a, const auto& b) { return a.date < b.date; });
}

bool pruneDays(TrafficHistory& history, const QString& todayKey) {
  const QDate today = QDate::fromString(todayKey, QStringLiteral("yyyy-MM-dd"));
  if (!today.isValid()) return false;
  // The window counts today itself. If today is the 200th day of a year, the oldest day kept is
  // the 21st, which makes 180 days. Zero-padded keys compare as text in date order, and a todayKey
  // that does not parse removes nothing.
  const QString windowKey = today.addDays(-(kDayWindow - 1)).toString(QStringLiteral("yyyy-MM-dd"));
  if (std::none_of(history.days.cbegin(), history.days.cend(), [&](const auto& d) {
        return d.date < windowKey || d.date > todayKey;
      }))
    return false;
  return history.days.removeIf([&](const auto& d) {
           return d.date < windowKey || d.date > todayKey;
         }) > 0;
}

bool rollHourAndDay(TrafficHistory& history, qint64 nowMs, const QTimeZone& zone) {
  const qint64 currentHour = epochHourOf(nowMs);
  const bool futureDropped = dropFutureHours(history, currentHour);
  // Hours about to be folded must pass through foldOverflowIntoOther first, as the fold removes
  // their buckets. The limit is strict: at current hour 1000 the cutoff is 952, so 952 stays an
  // hour and 951 is folded.
  for (qsizetype i = 0; i < history.hours.size(); ++i)
    if (history.hours.at(i).hour < currentHour - kHourWindow && !history.hours.at(i).closed)
      foldOverflowIntoOther(history.hours[i]);
  foldOldHoursIntoDays(history, currentHour - kHourWindow, zone);
  const bool pruned = pruneDays(history, dateKeyOf(nowMs, zone));
  // A fold alone is not reported, so a caller that saves on true does not write for it: the bytes
  // have just moved from hours to days.
  return futureDropped || pruned;
}

// The reference points into history.hours and holds until that list next changes.
HostTrafficEntry& currentHourBucket(TrafficHistory& history, qint64 nowMs, const QTimeZone& zone) {
  const qint64 hour = epochHourOf(nowMs);
  if (!history.hours.isEmpty() && history.hours.last().hour == hour) return history.hours.last();
  if (!history.hours.isEmpty()) {
    HostTrafficEntry& last = history.hours.last();
    // An empty bucket is removed and not closed, because foldOldHoursIntoDays adds one covered
    // hour per bucket and would count it.
    if (last.isEmpty())
      history.hours.removeLast();
    else if (!last.closed)
      foldOverflowIntoOther(last);
  }
  rollHourAndDay(history, nowMs, zone);
  // After a clock step back the list may hold this hour further up.
  for (auto& h : history.hours)
    if (h.hour == hour) return h;
  HostTrafficEntry fresh;
  fresh.hour = hour;
  auto pos = std::upper_bound(history.hours.begin(), history.hours.end(), hour,
                              [](qint64 v, const auto& e) { return v < e.hour; });
  return *history.hours.insert(pos, fresh);
}

namespace {

void recordDelta(HostTrafficEntry& hour, QHash<QString, HourTargetEntry>& overflow, qint64 up,
                 qint64 down, const QString& label, const QString& host, const QString& outbound,
                 Kind kind, const QString& rule) {
  if (up <= 0 && down <= 0) return;
  QString process = cutUtf8(label, 64);
  if (process.isEmpty()) process = kUnknownLabel;
  auto proc = hour.processes.find(process);
  if (proc == hour.processes.end()) {
    // At the cap the process with the smallest sum makes room. Its bytes stay in the hour's own
    // counters and in its routes; what is lost is its own line, and truncated records that.
    if (hour.processes.size() >= kMaxProcessesPerHour) {
      auto smallest = std::min_element(hour.processes.begin(), hour.processes.end(),
                                       [](const auto& a, const auto& b) { return a.sum() < b.sum(); });
      hour.processes.erase(smallest);
      hour.truncated = true;
    }
    HourProcEntry e;
    e.name = process;
    proc = hour.processes.insert(process, e);
  }
  switch (kind) {
    case Kind::proxy: proc->proxy.add(up, down); break;
    case Kind::direct: proc->direct.add(up, down); break;
    default: proc->unknown.add(up, down); break;
  }
  proc->count += 1;
  if (kind == Kind::direct) {
    hour.direct.add(up, down);
    return;
  }
  if (kind != Kind::proxy) {
    hour.unknown.add(up, down);
    return;
  }
  QString hostLabel = cutUtf8(host, 100);
  if (hostLabel.isEmpty()) hostLabel = kUnknownLabel;
  const QString key = routeKey(process, hostLabel, outbound, rule);
  auto add = [&](HourTargetEntry& t) {
    t.upload += up;
    t.download += down;
    t.count += 1;
  };
  // A new route that finds the hour full waits in `overflow`, so it is judged by its bytes over
  // the whole snapshot and not by its first delta.
  if (auto it = hour.targets.find(key); it != hour.targets.end()) return add(*it);
  if (auto it = overflow.find(key); it != overflow.end()) return add(*it);
  HourTargetEntry fresh{process, hostLabel, outbound, rule, up, down, 1};
  if (hour.targets.size() < kMaxTargetsPerHour)
    hour.targets.insert(key, fresh);
  else
    overflow.insert(key, fresh);
}

// New routes of a snapshot that found the hour full: the largest routes of
// old and new stay, the rest is folded into other.
void settleOverflow(HostTrafficEntry& hour, QHash<QString, HourTargetEntry>& overflow) {
  if (overflow.isEmpty()) return;
  // `key` points into the two hashes, so they must not lose or gain entries until the last
  // candidate has been read. That is why evicted keys and admitted entries are copied out first.
  struct Candidate {
    qint64 total;
    bool isNew;
    const QString* key;
  };
  std::vector<Candidate> all;
  all.reserve(std::size_t(hour.targets.size() + overflow.size()));
  for (auto it = hour.targets.cbegin(); it != hour.targets.cend(); ++it)
    all.push_back({it->total(), false, &it.key()});
  for (auto it = overflow.cbegin(); it != overflow.cend(); ++it)
    all.push_back({it->total(), true, &it.key()});
  // Ties keep the routes already there.
  std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    return a.total > b.total || (a.total == b.total && !a.isNew && b.isNew);
  });
  QStringList evicted;
  // With 256 routes in place and 10 new ones there are 266 candidates. The 10 smallest, old or
  // new, go into `other` with their bytes and counts, so the hour loses detail but no traffic.
  for (std::size_t i = kMaxTargetsPerHour; i < all.size(); ++i) {
    const Candidate& c = all[i];
    const HourTargetEntry& t = c.isNew ? overflow[*c.key] : hour.targets[*c.key];
    hour.other.add(t.upload, t.download);
    hour.otherCount += t.count;
    if (!c.isNew) evicted << *c.key;
  }
  QList<HourTargetEntry> admitted;
  for (std::size_t i = 0; i < std::min<std::size_t>(kMaxTargetsPerHour, all.size()); ++i)
    if (all[i].isNew) admitted << overflow[*all[i].key];
  for (const QString& k : evicted) hour.targets.remove(k);
  for (const HourTargetEntry& t : admitted) hour.targets.insert(t.key(), t);
  hour.truncated = true;
  overflow.clear();
}

}  // namespace

bool ingestConnections(TrafficHistory& history, IngestState& state, const ConnectionsFetch& fetch,
                       qint64 nowMs, const std::optional<QSet<QString>>& ownAddresses,
                       const QTimeZone& zone) {
  HostTrafficEntry& hour = currentHourBucket(history, nowMs, zone);
  const std::optional<qint64> previous = state.lastIngestMs;
  // Entries that do not carry this stamp at the end belong to connections the snapshot no longer
  // listed. They are dropped, which keeps lastTotals from growing with closed connections.
  const quint64 stamp = ++state.snapshots;
  bool changed = false;
  QHash<QString, HourTargetEntry> overflow;
  for (const TrackerInfo& c : fetch.connections) {
    auto last = state.lastTotals.find(c.id);
    if (last != state.lastTotals.end()) last->seen = stamp;
    const QString inbound = fetch.typeById.value(c.id, c.metadata.type);
    if (inbound == QLatin1String("Inner")) continue;
    qint64 up = 0;
    qint64 down = 0;
    if (last == state.lastTotals.end()) {
      // Without a stored total no later delta could be worked out, so a connection beyond the cap
      // is left out and the hour marked truncated.
      if (state.lastTotals.size() >= kMaxTrackedConnections) {
        hour.truncated = true;
        changed = true;
        continue;
      }
      // Example: a connection first seen with 5,000 bytes that began before the last sample books
      // nothing, and 600 when it next shows 5,600. One that began since the last sample books its
      // 5,000 at once. After a clear there is no previous sample, so the first snapshot sets
      // baselines and books nothing.
      state.lastTotals.insert(c.id, {c.upload, c.download, stamp});
      // A connection older than the last sample: its totals are a baseline.
      if (!previous || !c.start.isValid() || c.start.toMSecsSinceEpoch() < *previous) continue;
      up = c.upload;
      down = c.download;
    } else {
      // A total below the stored one gives 0 instead of a negative amount, and the lower total
      // becomes the new baseline.
      up = std::max<qint64>(0, c.upload - last->upload);
      down = std::max<qint64>(0, c.download - last->download);
      last->upload = c.upload;
      last->download = c.download;
      if (up == 0 && down == 0) continue;
    }
    if (inbound.isEmpty()) {
      hour.typeUnknownBytes += up + down;
      hour.typeUnknownCount += 1;
      changed = true;
      continue;
    }
    Kind kind = Kind::proxy;
    QString outbound;
    if (c.chains.isEmpty()) {
      kind = Kind::unknown;
    } else {
      const QString& first = c.chains.first();
      if (first == QLatin1String("DIRECT")) {
        kind = Kind::direct;
        outbound = first;
      } else if (first == QLatin1String("REJECT") || first == QLatin1String("REJECT-DROP")) {
        kind = Kind::reject;
        outbound = first;
      } else {
        outbound = cutUtf8(first, 64);
      }
    }
    QString label = c.metadata.process;
    // Traffic that came in from another IPv4 device is labelled by its address, since a process
    // name here would not tell devices apart. Without ownAddresses the test cannot be made and the
    // process name stays.
    const QString source = c.metadata.sourceIP.trimmed();
    if (inbound != QLatin1String("Tun") && ownAddresses && !source.isEmpty() &&
        source.contains(u'.') && !source.contains(u':') && !ownAddresses->contains(source)) {
      label = (isPrivateIpv4(source) ? QStringLiteral("局域网设备 ") : QStringLiteral("其他设备 ")) +
              source;
    }
    const QString& host = c.metadata.host.isEmpty() ? c.metadata.destinationIP : c.metadata.host;
    QString rule;
    if (kind == Kind::proxy) {
      const std::pair<QString, QString> ruleKey{c.rule, c.rulePayload};
      auto cached = state.rules.constFind(ruleKey);
      if (cached == state.rules.constEnd()) {
        // Emptying the cache at 1024 entries bounds its size; the texts are simply built again
        // when next needed.
        if (state.rules.size() >= 1024) state.rules.clear();
        cached = state.rules.insert(ruleKey, describeRule(c.rule, c.rulePayload));
      }
      rule = *cached;
    }
    recordDelta(hour, overflow, up, down, label, host, outbound, kind, rule);
    changed = true;
  }
  // `overflow` is local to this call, so its routes would be lost if they were not settled before
  // the return.
  settleOverflow(hour, overflow);
  state.lastTotals.removeIf([stamp](auto it) { return it->seen != stamp; });
  state.lastIngestMs = nowMs;
  return changed;
}

void addIpcUnavailableMinute(TrafficHistory& history, qint64 nowMs, const QTimeZone& zone) {
  currentHourBucket(history, nowMs, zone).ipcUnavailableSeconds += 60;
}

}  // namespace quorvex
