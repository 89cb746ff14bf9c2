/*
 * Converts the traffic history between its in-memory buckets and compact JSON, and shrinks it when
 * asked. Writing and reading both run top down: the history handles its hours and days, and these
 * handle their own rows. Reading checks the document's version and account first, then drops a row
 * or bucket whose identifying parts are unusable and lets optional values fall back to defaults.
 * The row layouts are positional, so each toJson() and its fromJson() have to change together.
 * Shrinking moves hourly routes into the hour's other counters, so the proxied total survives
 * while the detail is lost.
 */
#include "traffic/traffic_history.h"

#include <algorithm>

namespace quorvex {

namespace {

bool isInt(const Json& v) { return v.is_number_integer(); }
qint64 intOf(const Json& v) { return v.get<qint64>(); }
QString textOf(const Json& v) { return QString::fromStdString(v.get_ref<const std::string&>()); }
std::string utf8(const QString& s) { return s.toStdString(); }
int flag(bool b) { return b ? 1 : 0; }
// Truth values are written 1/0; an older writer wrote true/false.
bool readFlag(const Json& v) { return (isInt(v) && intOf(v) == 1) || (v.is_boolean() && v.get<bool>()); }

// The pointer refers into the object and holds only while that object lives unchanged; a missing
// key gives null.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

TrafficCounters countersAt(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v ? TrafficCounters::fromJson(*v) : TrafficCounters{};
}

Json hourlyJson(const HourlyValues& values) {
  Json out = Json::array();
  for (qint64 v : values) out.push_back(v);
  return out;
}

// All or nothing: 23 values, or 24 with one fraction among them, give no result, so a value is
// never attributed to the wrong hour.
std::optional<HourlyValues> readHourly(const Json* v) {
  if (!v || !v->is_array() || v->size() != 24) return std::nullopt;
  HourlyValues out{};
  for (std::size_t i = 0; i < 24; ++i) {
    if (!isInt((*v)[i])) return std::nullopt;
    out[i] = intOf((*v)[i]);
  }
  return out;
}

}  // namespace

Json TrafficCounters::toJson() const { return Json::array({upload, download}); }

// Elements past the second are ignored: [5, 7, 9] reads as 5 up and 7 down, while [5, "x"] reads
// as zero for both.
TrafficCounters TrafficCounters::fromJson(const Json& value) {
  if (!value.is_array() || value.size() < 2 || !isInt(value[0]) || !isInt(value[1])) return {};
  return {intOf(value[0]), intOf(value[1])};
}

// The separator keeps neighbouring texts apart: process "ab" with host "c" and process "a" with
// host "bc" would otherwise share a key.
QString routeKey(const QString& process, const QString& host, const QString& outbound,
                 const QString& rule) {
  QString key;
  // The 3 is for the three separators, so the appends below need no further allocation.
  key.reserve(process.size() + host.size() + outbound.size() + rule.size() + 3);
  key += process;
  key += QChar(0);
  key += host;
  key += QChar(0);
  key += outbound;
  key += QChar(0);
  key += rule;
  return key;
}

QString HourTargetEntry::key() const { return routeKey(process, host, outbound, rule); }

Json HourTargetEntry::toJson() const {
  return Json::array({utf8(process), utf8(host), utf8(outbound), utf8(rule), upload, download, count});
}

// Four texts come first, then three integers. A longer row is accepted and its extra elements are
// ignored, but one wrong type among the first seven rejects the row.
std::optional<HourTargetEntry> HourTargetEntry::fromJson(const Json& row) {
  if (!row.is_array() || row.size() < 7) return std::nullopt;
  for (int i = 0; i < 4; ++i)
    if (!row[i].is_string()) return std::nullopt;
  for (int i = 4; i < 7; ++i)
    if (!isInt(row[i])) return std::nullopt;
  return HourTargetEntry{textOf(row[0]), textOf(row[1]), textOf(row[2]), textOf(row[3]),
                         intOf(row[4]),  intOf(row[5]),  intOf(row[6])};
}

Json HourProcEntry::toJson() const {
  return Json::array({utf8(name), proxy.upload, proxy.download, direct.upload, direct.download,
                      unknown.upload, unknown.download, count});
}

// The name is followed by upload and download pairs for proxy, direct and unknown, in that order,
// and then the count.
std::optional<HourProcEntry> HourProcEntry::fromJson(const Json& row) {
  if (!row.is_array() || row.size() < 8 || !row[0].is_string()) return std::nullopt;
  for (int i = 1; i < 8; ++i)
    if (!isInt(row[i])) return std::nullopt;
  return HourProcEntry{textOf(row[0]),
                       {intOf(row[1]), intOf(row[2])},
                       {intOf(row[3]), intOf(row[4])},
                       {intOf(row[5]), intOf(row[6])},
                       intOf(row[7])};
}

// The hour number and the closed flag do not count as content, so a closed hour without traffic is
// still empty. Unavailable seconds or the truncated flag alone make it non-empty.
bool HostTrafficEntry::isEmpty() const {
  return targets.isEmpty() && processes.isEmpty() && other.isZero() && otherCount == 0 &&
         direct.isZero() && unknown.isZero() && ipcUnavailableSeconds == 0 &&
         typeUnknownBytes == 0 && typeUnknownCount == 0 && !truncated;
}

// Folding a route moves its bytes from targets to other, so this sum is the same before and after.
TrafficCounters HostTrafficEntry::proxied() const {
  TrafficCounters sum = other;
  for (const auto& t : targets) sum.add(t.upload, t.download);
  return sum;
}

Json HostTrafficEntry::toJson() const {
  // Rows follow the hash's iteration order, which is unspecified; equal hours can therefore
  // serialize to different text.
  Json r = Json::array();
  for (const auto& t : targets) r.push_back(t.toJson());
  Json p = Json::array();
  for (const auto& e : processes) p.push_back(e.toJson());
  Json o = Json::object();
  o["h"] = hour;
  o["c"] = flag(closed);
  o["r"] = std::move(r);
  o["p"] = std::move(p);
  o["o"] = Json::array({other.upload, other.download, otherCount});
  o["d"] = direct.toJson();
  o["u"] = unknown.toJson();
  o["m"] = Json::array({ipcUnavailableSeconds, typeUnknownBytes, typeUnknownCount, flag(truncated)});
  return o;
}

// Only the hour number is required, since a bucket without it could not be placed in time.
std::optional<HostTrafficEntry> HostTrafficEntry::fromJson(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  const Json* h = member(object, "h");
  if (!h || !isInt(*h)) return std::nullopt;
  HostTrafficEntry e;
  e.hour = intOf(*h);
  if (const Json* c = member(object, "c")) e.closed = readFlag(*c);
  // Keys are not stored but rebuilt from the row's texts. If two rows have the same key, the later
  // one replaces the earlier and their counters are not added.
  if (const Json* r = member(object, "r"); r && r->is_array())
    for (const Json& row : *r)
      if (auto t = HourTargetEntry::fromJson(row)) e.targets.insert(t->key(), *t);
  if (const Json* p = member(object, "p"); p && p->is_array())
    for (const Json& row : *p)
      if (auto pe = HourProcEntry::fromJson(row)) e.processes.insert(pe->name, *pe);
  // The three values are taken together or not at all, so bytes never arrive without their count.
  if (const Json* o = member(object, "o");
      o && o->is_array() && o->size() >= 3 && isInt((*o)[0]) && isInt((*o)[1]) && isInt((*o)[2])) {
    e.other = {intOf((*o)[0]), intOf((*o)[1])};
    e.otherCount = intOf((*o)[2]);
  }
  e.direct = countersAt(object, "d");
  e.unknown = countersAt(object, "u");
  // The first three must be integers or the whole array is skipped. The fourth is left out of that
  // check because readFlag() takes any type and also accepts a boolean.
  if (const Json* m = member(object, "m");
      m && m->is_array() && m->size() >= 4 && isInt((*m)[0]) && isInt((*m)[1]) && isInt((*m)[2])) {
    e.ipcUnavailableSeconds = intOf((*m)[0]);
    e.typeUnknownBytes = intOf((*m)[1]);
    e.typeUnknownCount = intOf((*m)[2]);
    e.truncated = readFlag((*m)[3]);
  }
  return e;
}

// The order here is host, rule, outbound, with no process, so these keys are not interchangeable
// with those of routeKey().
QString TrafficTargetEntry::key() const {
  QString k = host;
  k += QChar(0);
  k += rule;
  k += QChar(0);
  k += outbound;
  return k;
}

Json TrafficTargetEntry::toJson() const {
  return Json::array({utf8(host), utf8(rule), utf8(outbound), upload, download});
}

std::optional<TrafficTargetEntry> TrafficTargetEntry::fromJson(const Json& row) {
  if (!row.is_array() || row.size() < 5) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (!row[i].is_string()) return std::nullopt;
  if (!isInt(row[3]) || !isInt(row[4])) return std::nullopt;
  return TrafficTargetEntry{textOf(row[0]), textOf(row[1]), textOf(row[2]), intOf(row[3]),
                            intOf(row[4])};
}

Json ProxyTrafficEntry::toJson() const {
  Json t = Json::array();
  for (const auto& target : targets) t.push_back(target.toJson());
  Json o = Json::object();
  o["p"] = utf8(name);
  o["x"] = proxy.toJson();
  o["d"] = direct.toJson();
  o["u"] = unknown.toJson();
  o["n"] = count;
  o["ph"] = peakHour;
  o["pb"] = peakBytes;
  o["t"] = std::move(t);
  return o;
}

// Only the name is required. Without a usable peak hour the entry keeps the default of -1, which
// stays distinct from hour 0.
std::optional<ProxyTrafficEntry> ProxyTrafficEntry::fromJson(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  const Json* p = member(object, "p");
  if (!p || !p->is_string()) return std::nullopt;
  ProxyTrafficEntry e;
  e.name = textOf(*p);
  e.proxy = countersAt(object, "x");
  e.direct = countersAt(object, "d");
  e.unknown = countersAt(object, "u");
  if (const Json* n = member(object, "n"); n && isInt(*n)) e.count = intOf(*n);
  if (const Json* ph = member(object, "ph"); ph && isInt(*ph)) e.peakHour = intOf(*ph);
  if (const Json* pb = member(object, "pb"); pb && isInt(*pb)) e.peakBytes = intOf(*pb);
  // The stored order is kept and repeated destinations stay separate entries, unlike the routes of
  // an hour, which are keyed.
  if (const Json* t = member(object, "t"); t && t->is_array())
    for (const Json& row : *t)
      if (auto target = TrafficTargetEntry::fromJson(row)) e.targets.push_back(*target);
  return e;
}

Json TrafficDayBucket::toJson() const {
  Json pr = Json::array();
  for (const auto& p : processes) pr.push_back(p.toJson());
  Json pH = Json::object();
  for (auto it = processHours.cbegin(); it != processHours.cend(); ++it)
    pH[utf8(it.key())] = hourlyJson(it.value());
  Json o = Json::object();
  o["dt"] = utf8(date);
  o["tz"] = tzMinutes;
  o["x"] = proxy.toJson();
  o["d"] = direct.toJson();
  o["u"] = unknown.toJson();
  o["hu"] = hourlyJson(hourlyUpload);
  o["hd"] = hourlyJson(hourlyDownload);
  o["pr"] = std::move(pr);
  o["pH"] = std::move(pH);
  // The count stands last, after the four elements the reader requires, and the reader treats it
  // as optional.
  o["m"] = Json::array(
      {ipcUnavailableSeconds, typeUnknownBytes, flag(truncated), coveredHours, typeUnknownCount});
  return o;
}

std::optional<TrafficDayBucket> TrafficDayBucket::fromJson(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  const Json* dt = member(object, "dt");
  if (!dt || !dt->is_string()) return std::nullopt;
  TrafficDayBucket d;
  d.date = textOf(*dt);
  if (const Json* tz = member(object, "tz"); tz && isInt(*tz)) d.tzMinutes = intOf(*tz);
  d.proxy = countersAt(object, "x");
  d.direct = countersAt(object, "d");
  d.unknown = countersAt(object, "u");
  // An unreadable array becomes 24 zeros, while the day's totals are read separately and keep
  // their values.
  d.hourlyUpload = readHourly(member(object, "hu")).value_or(HourlyValues{});
  d.hourlyDownload = readHourly(member(object, "hd")).value_or(HourlyValues{});
  if (const Json* pr = member(object, "pr"); pr && pr->is_array())
    for (const Json& entry : *pr)
      if (auto p = ProxyTrafficEntry::fromJson(entry)) d.processes.push_back(*p);
  // A source with a malformed hourly array is left out of the map rather than entered with zeros.
  if (const Json* pH = member(object, "pH"); pH && pH->is_object())
    for (auto it = pH->begin(); it != pH->end(); ++it)
      if (auto values = readHourly(&it.value()))
        d.processHours.insert(QString::fromStdString(it.key()), *values);
  if (const Json* m = member(object, "m"); m && m->is_array() && m->size() >= 4) {
    // Each value is judged alone here, unlike in the hour's array: [30, "x", 1, 24] still gives 30
    // unavailable seconds, 0 unknown bytes, the truncated flag and 24 covered hours.
    auto at = [&](std::size_t i) { return isInt((*m)[i]) ? intOf((*m)[i]) : 0; };
    d.ipcUnavailableSeconds = at(0);
    d.typeUnknownBytes = at(1);
    d.truncated = readFlag((*m)[2]);
    d.coveredHours = at(3);
    // An array of four elements is valid too and leaves the count at 0.
    if (m->size() >= 5) d.typeUnknownCount = at(4);
  }
  return d;
}

TrafficHistory TrafficHistory::init(qint64 accountId, qint64 collectionStartMs) {
  TrafficHistory h;
  h.accountId = accountId;
  h.collectionStartMs = collectionStartMs;
  return h;
}

Json TrafficHistory::toJson() const {
  Json hs = Json::array();
  for (const auto& h : hours) hs.push_back(h.toJson());
  Json ds = Json::array();
  for (const auto& d : days) ds.push_back(d.toJson());
  Json o = Json::object();
  o["v"] = kVersion;
  o["acct"] = accountId;
  o["cs"] = collectionStartMs;
  o["hours"] = std::move(hs);
  o["days"] = std::move(ds);
  return o;
}

std::optional<TrafficHistory> TrafficHistory::fromJson(const Json& document,
                                                       qint64 expectedAccountId) {
  if (!document.is_object()) return std::nullopt;
  const Json* v = member(document, "v");
  const Json* acct = member(document, "acct");
  // Version and account are checked before any bucket is read, so a mismatch yields nothing
  // instead of a partial history or one under the wrong account.
  if (!v || !isInt(*v) || intOf(*v) != kVersion) return std::nullopt;
  if (!acct || !isInt(*acct) || intOf(*acct) != expectedAccountId) return std::nullopt;
  TrafficHistory h;
  h.accountId = expectedAccountId;
  if (const Json* cs = member(document, "cs"); cs && isInt(*cs)) h.collectionStartMs = intOf(*cs);
  if (const Json* hs = member(document, "hours"); hs && hs->is_array())
    for (const Json& e : *hs)
      if (auto bucket = HostTrafficEntry::fromJson(e)) h.hours.push_back(std::move(*bucket));
  if (const Json* ds = member(document, "days"); ds && ds->is_array())
    for (const Json& e : *ds)
      if (auto day = TrafficDayBucket::fromJson(e)) h.days.push_back(std::move(*day));
  // Restores the ascending order the lists promise, whatever order the document had. Buckets with
  // the same hour or date are not merged; they stay side by side in document order.
  std::stable_sort(h.hours.begin(), h.hours.end(),
                   [](const auto& a, const auto& b) { return a.hour < b.hour; });
  std::stable_sort(h.days.begin(), h.days.end(),
                   [](const auto& a, const auto& b) { return a.date < b.date; });
  return h;
}

// With a limit of 2 and routes totalling 50, 30 and 20, the first two stay and the 20 goes to
// other along with its count. At or below the limit nothing moves, and the result is false
// although the hour is still closed.
bool foldOverflowIntoOther(HostTrafficEntry& hour, int limit) {
  bool folded = false;
  if (hour.targets.size() > limit) {
    // The sort works on a copy of the values, so removing from the hash in the loop below does not
    // disturb the iteration. Among routes with equal totals, the hash order decides which are
    // kept.
    QList<HourTargetEntry> sorted = hour.targets.values();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.total() > b.total(); });
    for (qsizetype i = limit; i < sorted.size(); ++i) {
      const auto& t = sorted[i];
      hour.other.add(t.upload, t.download);
      hour.otherCount += t.count;
      hour.targets.remove(t.key());
    }
    // Set only when routes were folded, so a reader can tell that the route list is incomplete.
    hour.truncated = true;
    folded = true;
  }
  hour.closed = true;
  return folded;
}

namespace {

// Callers make sure the day has more than `keep` sources; a shorter list would be padded with
// empty entries by the resize. The day's own totals are separate fields and do not change.
void keepLargestSources(TrafficDayBucket& day, int keep) {
  std::stable_sort(day.processes.begin(), day.processes.end(),
                   [](const auto& a, const auto& b) { return a.proxy.total() > b.proxy.total(); });
  day.processes.resize(keep);
  day.truncated = true;
}

}  // namespace

// Levels are not cumulative: each call applies only its own reduction, so a caller wanting all of
// them runs them in turn. The result is false when there was nothing to remove or the level is
// outside 1 to 5.
bool TrafficHistory::degrade(int level) {
  bool changed = false;
  switch (level) {
    case 1:
      // Drops the hourly split per source; the day's overall hourly arrays stay.
      for (auto& d : days)
        if (!d.processHours.isEmpty()) {
          d.processHours.clear();
          d.truncated = true;
          changed = true;
        }
      break;
    case 2:
      // Drops the destinations within each source, while the source's own counters and peak stay.
      for (auto& d : days)
        for (auto& p : d.processes)
          if (!p.targets.isEmpty()) {
            p.targets.clear();
            d.truncated = true;
            changed = true;
          }
      break;
    case 3:
    case 4: {
      // An hour with 12 routes keeps 10 at level 3 and 5 at level 4, the others being folded.
      const int limit = level == 3 ? 10 : 5;
      // The size check leaves hours within the limit untouched, including their closed flag. The
      // compound assignment still calls the fold for every oversized hour after one has changed.
      for (auto& h : hours)
        if (h.targets.size() > limit) changed |= foldOverflowIntoOther(h, limit);
      break;
    }
    case 5:
      for (auto& h : hours) {
        // Hours without routes are skipped, so they are neither marked truncated nor reported as a
        // change.
        if (h.targets.isEmpty()) continue;
        for (const auto& t : h.targets) {
          h.other.add(t.upload, t.download);
          h.otherCount += t.count;
        }
        // Cleared only after every route was added to other, which keeps the result of proxied()
        // the same.
        h.targets.clear();
        h.truncated = true;
        changed = true;
      }
      // Days are cut at the same level but independently of the hours: one with 14 sources keeps
      // the 10 with the largest proxied totals, and one with 10 or fewer is left as it is.
      for (auto& d : days)
        if (d.processes.size() > 10) {
          keepLargestSources(d, 10);
          changed = true;
        }
      break;
    default:
      break;
  }
  return changed;
}

}  // namespace quorvex
