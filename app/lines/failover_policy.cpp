/*
 * Turns the service's policy JSON into a FailoverPolicy and works out from it the settings one
 * line ends up with. The small readers at the top accept loosely typed values and hand back a
 * fallback or nothing when a value is unusable, and parseFailoverPolicy builds on them. The global
 * block is read at once over the built-in defaults, while protocol and line overrides stay as raw
 * JSON. effectiveLineSettings later lays those over the global settings by calling
 * readLineSettings again, so the same ranges hold at each layer.
 */
#include "lines/failover_policy.h"

#include <algorithm>

#include "quorvex/build_secrets.h"

namespace quorvex {

namespace {

const QStringList kLineClasses = {QStringLiteral("premium"), QStringLiteral("international"),
                                  QStringLiteral("tunnel"), QStringLiteral("standard")};

QString jsonString(const Json& v) { return QString::fromStdString(v.get<std::string>()); }

std::optional<qint64> readIntRaw(const Json& v) {
  if (v.is_number_integer()) {
    // A value above INT64_MAX would turn negative in the cast, so it is capped first and a later
    // clamp sees it as very large.
    if (v.is_number_unsigned()) return qint64(std::min<quint64>(v.get<quint64>(), quint64(INT64_MAX)));
    return v.get<qint64>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Only NaN differs from itself. std::clamp would let it through, and converting it to an
    // integer is undefined.
    if (d != d) return std::nullopt;
    // The bounds lie just inside the qint64 range, so the cast is defined; the fraction is
    // dropped, 2.9 giving 2 and -2.9 giving -2.
    return qint64(std::clamp(d, -9.0e18, 9.0e18));
  }
  if (v.is_string()) {
    bool ok = false;
    const qint64 n = jsonString(v).trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

// A missing or unreadable value gives the fallback as it stands, but a readable one out of range
// is pulled to the nearest bound. With bounds 30 to 3600 and fallback 180, 5 gives 30, "90" gives
// 90 and "abc" gives 180.
qint64 readInt(const Json& obj, const char* key, qint64 fallback, qint64 lo, qint64 hi) {
  if (!obj.is_object() || !obj.contains(key)) return fallback;
  const auto n = readIntRaw(obj[key]);
  return n ? std::clamp(*n, lo, hi) : fallback;
}

bool readBool(const Json& obj, const char* key, bool fallback) {
  if (!obj.is_object() || !obj.contains(key)) return fallback;
  const Json& v = obj[key];
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<qint64>() != 0;
  if (v.is_string()) {
    // Letter case is ignored.
    const QString t = jsonString(v).trimmed().toLower();
    if (t == "true" || t == "1" || t == "yes" || t == "on") return true;
    if (t == "false" || t == "0" || t == "no" || t == "off") return false;
  }
  return fallback;
}

// Blank text counts as missing, so an override cannot clear an inherited value by sending an empty
// string. Longer text is cut to the limit rather than refused.
std::optional<QString> readBoundedText(const Json& obj, const char* key, int limit) {
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string()) return std::nullopt;
  const QString t = jsonString(obj[key]).trimmed();
  if (t.isEmpty()) return std::nullopt;
  return t.left(limit);
}

std::optional<QString> readLineClass(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string()) return std::nullopt;
  const QString t = jsonString(obj[key]).trimmed();
  return kLineClasses.contains(t) ? std::optional<QString>(t) : std::nullopt;
}

QStringList readUrls(const Json& obj, const char* key, const QStringList& fallback) {
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_array()) return fallback;
  QStringList out;
  for (const Json& item : obj[key]) {
    if (out.size() >= 8) break;
    if (!item.is_string()) continue;
    const QString t = jsonString(item).trimmed();
    if (t.isEmpty() || t.size() > 256) continue;
    if (!t.startsWith(QStringLiteral("http://")) && !t.startsWith(QStringLiteral("https://"))) continue;
    out << t;
  }
  // A list without one usable URL keeps the inherited probes instead of leaving none to ask.
  return out.isEmpty() ? fallback : out;
}

// Missing, unreadable and negative values all become 0. For line_id that makes readCandidates drop
// the entry; for priority it puts the entry among the first.
qint64 candidateInt(const Json& item, const char* key) {
  if (!item.contains(key)) return 0;
  return std::clamp<qint64>(readIntRaw(item[key]).value_or(0), 0, kPolicyIdMax);
}

QList<FallbackCandidate> readCandidates(const Json& obj, const char* key, const QList<FallbackCandidate>& fallback) {
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_array()) return fallback;
  QList<FallbackCandidate> out;
  for (const Json& item : obj[key]) {
    if (out.size() >= 16) break;
    if (!item.is_object()) continue;
    FallbackCandidate c{candidateInt(item, "line_id"), candidateInt(item, "priority")};
    if (c.lineId < 1) continue;
    out << c;
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const FallbackCandidate& a, const FallbackCandidate& b) { return a.priority < b.priority; });
  // Unlike readUrls, a received array replaces the fallback even when nothing in it was usable, so
  // an empty array clears inherited candidates.
  return out;
}

Json qs(const QString& s) { return Json(s.toStdString()); }

}  // namespace

std::optional<qint64> lenientPolicyInt(const Json& value) { return readIntRaw(value); }

QStringList FailoverGlobalSettings::defaultProbeUrls() {
  auto host = [](std::string_view h) { return QString::fromUtf8(h.data(), qsizetype(h.size())); };
  return {QStringLiteral("http://%1/generate_204").arg(host(BuildSettings::probeHost1)),
          QStringLiteral("http://%1/connecttest.txt").arg(host(BuildSettings::probeHost2)),
          QStringLiteral("http://%1/generate_204").arg(host(BuildSettings::probeHost3))};
}

FailoverGlobalSettings readLineSettings(const Json& json, const FailoverGlobalSettings& base) {
  if (!json.is_object() || json.empty()) return base;
  // Starts from the built-in defaults, not from base, so each field must be read below with its
  // base value as fallback. A field left out here would lose what the global or protocol layer had
  // set.
  FailoverGlobalSettings s;
  s.enabled = readBool(json, "enabled", base.enabled);
  s.entryFailoverEnabled = readBool(json, "entry_failover_enabled", base.entryFailoverEnabled);
  s.regionFailoverEnabled = readBool(json, "region_failover_enabled", base.regionFailoverEnabled);
  s.probeIntervalSec = readInt(json, "probe_interval_sec", base.probeIntervalSec, 30, 3600);
  s.probeJitterSec = readInt(json, "probe_jitter_sec", base.probeJitterSec, 0, 300);
  s.probeTimeoutMs = readInt(json, "probe_timeout_ms", base.probeTimeoutMs, 1000, 30000);
  s.verifyBurstCount = readInt(json, "verify_burst_count", base.verifyBurstCount, 1, 10);
  s.verifyBurstTimeoutMs = readInt(json, "verify_burst_timeout_ms", base.verifyBurstTimeoutMs, 1000, 30000);
  s.revertInitialSec = readInt(json, "revert_initial_sec", base.revertInitialSec, 10, 3600);
  s.revertMaxSec = readInt(json, "revert_max_sec", base.revertMaxSec, 60, 86400);
  s.revertConsecOk = readInt(json, "revert_consec_ok", base.revertConsecOk, 1, 10);
  s.maxSwitchesPer24h = readInt(json, "max_switches_per_24h", base.maxSwitchesPer24h, 0, 100);
  s.probeUrls = readUrls(json, "probe_urls", base.probeUrls);
  s.lineClass = readLineClass(json, "line_class");
  if (!s.lineClass) s.lineClass = base.lineClass;
  s.failoverGroupId = readBoundedText(json, "failover_group_id", 64);
  if (!s.failoverGroupId) s.failoverGroupId = base.failoverGroupId;
  s.fallbackCandidates = readCandidates(json, "fallback_candidates", base.fallbackCandidates);
  s.regionCode = readBoundedText(json, "region_code", 16);
  if (!s.regionCode) s.regionCode = base.regionCode;
  s.velmEntryMode = readBool(json, "velm_entry_mode", base.velmEntryMode);
  s.entryDegradedDelayMs = readInt(json, "entry_degraded_delay_ms", base.entryDegradedDelayMs, 100, 30000);
  s.entryDegradedConsecCount = readInt(json, "entry_degraded_consec_count", base.entryDegradedConsecCount, 1, 10);
  s.entrySwitchCapPer24h = readInt(json, "entry_switch_cap_per_24h", base.entrySwitchCapPer24h, 0, 100);
  return s;
}

Json FailoverGlobalSettings::toJson() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["entry_failover_enabled"] = entryFailoverEnabled;
  j["region_failover_enabled"] = regionFailoverEnabled;
  j["probe_interval_sec"] = probeIntervalSec;
  j["probe_jitter_sec"] = probeJitterSec;
  j["probe_timeout_ms"] = probeTimeoutMs;
  j["verify_burst_count"] = verifyBurstCount;
  j["verify_burst_timeout_ms"] = verifyBurstTimeoutMs;
  j["revert_initial_sec"] = revertInitialSec;
  j["revert_max_sec"] = revertMaxSec;
  j["revert_consec_ok"] = revertConsecOk;
  j["max_switches_per_24h"] = maxSwitchesPer24h;
  Json urls = Json::array();
  for (const QString& u : probeUrls) urls.push_back(qs(u));
  j["probe_urls"] = urls;
  if (lineClass) j["line_class"] = qs(*lineClass);
  if (failoverGroupId) j["failover_group_id"] = qs(*failoverGroupId);
  if (!fallbackCandidates.isEmpty()) {
    Json list = Json::array();
    for (const FallbackCandidate& c : fallbackCandidates) list.push_back({{"line_id", c.lineId}, {"priority", c.priority}});
    j["fallback_candidates"] = list;
  }
  if (regionCode) j["region_code"] = qs(*regionCode);
  j["velm_entry_mode"] = velmEntryMode;
  j["entry_degraded_delay_ms"] = entryDegradedDelayMs;
  j["entry_degraded_consec_count"] = entryDegradedConsecCount;
  j["entry_switch_cap_per_24h"] = entrySwitchCapPer24h;
  return j;
}

Json FailoverPolicyScope::toJson() const {
  Json j = Json::object();
  j["site"] = qs(site);
  j["user_id"] = userId;
  j["subscription_revision"] = subscriptionRevision;
  return j;
}

// Returns a pointer into this policy, null when there is no override. It stays valid only while
// the policy lives and byProtocol is not changed.
const Json* FailoverPolicy::protocolOverride(const QString& protocol) const {
  for (const auto& [key, value] : byProtocol)
    if (key == protocol) return &value;
  return nullptr;
}

// Two keys can name the same line, since "12" and "012" both parse to 12; the entry stored first
// wins.
const Json* FailoverPolicy::lineOverride(qint64 lineId) const {
  for (const auto& [key, value] : byLineId)
    if (key == lineId) return &value;
  return nullptr;
}

Json FailoverPolicy::toJson() const {
  Json j = Json::object();
  j["schema_version"] = schemaVersion;
  j["min_supported_build"] = minSupportedBuild;
  j["scope"] = scope.toJson();
  j["policy_revision"] = policyRevision;
  j["kill_switch"] = killSwitch;
  j["global_pause"] = globalPause;
  j["global"] = global.toJson();
  Json protocols = Json::object();
  for (const auto& [key, value] : byProtocol) protocols[key.toStdString()] = value;
  j["by_protocol"] = protocols;
  Json lines = Json::object();
  for (const auto& [key, value] : byLineId) lines[std::to_string(key)] = value;
  j["by_line_id"] = lines;
  Json rules = Json::object();
  for (const auto& [key, value] : classInferenceRules) rules[key.toStdString()] = qs(value);
  j["class_inference_rules_legacy"] = rules;
  // parseFailoverPolicy does not read these two back: it stamps the time from nowMs and works out
  // read-only again from the build it is given.
  j["fetched_at_ms"] = fetchedAtMs;
  j["read_only"] = readOnly;
  return j;
}

FailoverPolicy parseFailoverPolicy(const Json& json, qint64 currentBuild, qint64 expectedUserId, qint64 nowMs) {
  static const Json kEmpty = Json::object();
  const Json& in = json.is_object() ? json : kEmpty;
  FailoverPolicy p;
  p.schemaVersion = readInt(in, "schema_version", 1, 0, 65536);
  // Refused before any other field is read, so nothing is taken from a layout this reader does not
  // know. A missing version counts as 1.
  if (p.schemaVersion > kSupportedPolicySchema) throw SchemaIncompatibleException(p.schemaVersion, kSupportedPolicySchema);
  p.minSupportedBuild = readInt(in, "min_supported_build", 0, 0, kPolicyIdMax);
  // A build that is unknown (0 or less) counts as too old. With a minimum of 120, builds 0 and 119
  // give read-only and 120 does not; a minimum of 0 never does.
  p.readOnly = p.minSupportedBuild > 0 && (currentBuild <= 0 || currentBuild < p.minSupportedBuild);
  if (in.contains("scope") && in["scope"].is_object()) {
    const Json& scope = in["scope"];
    p.scope.site = readBoundedText(scope, "site", 32).value_or(QString());
    p.scope.userId = readInt(scope, "user_id", 0, 0, kPolicyIdMax);
    p.scope.subscriptionRevision = readInt(scope, "subscription_revision", 0, 0, kPolicyIdMax);
  }
  // An id of 0 means not known on that side, so only two known and different ids are refused.
  if (expectedUserId > 0 && p.scope.userId > 0 && p.scope.userId != expectedUserId)
    throw ScopeMismatchException(p.scope.userId, expectedUserId);
  p.global = readLineSettings(in.contains("global") ? in["global"] : Json(), FailoverGlobalSettings{});
  if (in.contains("by_protocol") && in["by_protocol"].is_object()) {
    int looked = 0;
    for (const auto& [key, value] : in["by_protocol"].items()) {
      if (looked++ >= 8) break;
      if (value.is_object()) p.byProtocol.emplace_back(QString::fromStdString(key), value);
    }
  }
  if (in.contains("by_line_id") && in["by_line_id"].is_object()) {
    for (const auto& [key, value] : in["by_line_id"].items()) {
      if (p.byLineId.size() >= 2000) break;
      bool ok = false;
      const qint64 id = QString::fromStdString(key).toLongLong(&ok);
      if (!ok || id < 1 || !value.is_object()) continue;
      p.byLineId.emplace_back(id, value);
    }
  }
  // The legacy key wins whenever it is present and not null. If it then holds no object, there are
  // no rules and the other key is not tried.
  const Json* rules = nullptr;
  if (in.contains("class_inference_rules_legacy") && !in["class_inference_rules_legacy"].is_null())
    rules = &in["class_inference_rules_legacy"];
  else if (in.contains("class_inference_rules"))
    rules = &in["class_inference_rules"];
  if (rules && rules->is_object()) {
    for (const auto& [key, value] : rules->items()) {
      if (p.classInferenceRules.size() >= 32) break;
      if (value.is_string() && kLineClasses.contains(jsonString(value)))
        p.classInferenceRules.emplace_back(QString::fromStdString(key), jsonString(value));
    }
  }
  p.policyRevision = readInt(in, "policy_revision", 0, 0, kPolicyIdMax);
  p.killSwitch = readBool(in, "kill_switch", false);
  p.globalPause = readBool(in, "global_pause", false);
  p.fetchedAtMs = nowMs;
  return p;
}

// Lays the layers from general to specific: global, then protocol, then line. If global probes
// every 180 s with jitter 30, the protocol sets the interval to 60 and the line sets the jitter to
// 10, the result is 60 and 10. The kill switch, pause and read-only flags are not applied here.
FailoverGlobalSettings effectiveLineSettings(const FailoverPolicy& policy, qint64 lineId,
                                             const std::optional<QString>& protocol, const QString& lineName) {
  // A line without an id gets the built-in defaults, where enabled is false, not the policy's
  // global settings.
  if (lineId < 1) return FailoverGlobalSettings{};
  FailoverGlobalSettings s = policy.global;
  if (protocol)
    if (const Json* o = policy.protocolOverride(*protocol)) s = readLineSettings(*o, s);
  if (const Json* o = policy.lineOverride(lineId)) s = readLineSettings(*o, s);
  if (s.lineClass || lineName.isEmpty()) return s;
  // The first fragment found in the name decides, case-sensitively, so the order of the rules
  // matters.
  for (const auto& [fragment, lineClass] : policy.classInferenceRules)
    if (lineName.contains(fragment)) {
      s.lineClass = lineClass;
      return s;
    }
  return s;
}

}  // namespace quorvex
