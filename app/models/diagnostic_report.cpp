#include "models/diagnostic_report.h"

#include <algorithm>

namespace quorvex {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

nlohmann::ordered_json DiagnosticFinding::toJson() const {
  nlohmann::ordered_json out;
  out["id"] = utf8(id);
  out["status"] = utf8(memberName(status));
  out["title"] = utf8(title);
  out["detail"] = utf8(detail);
  if (suggestion) out["suggestion"] = utf8(*suggestion);
  return out;
}

bool DiagnosticFinding::operator==(const DiagnosticFinding& other) const {
  return id == other.id && status == other.status && title == other.title && detail == other.detail &&
         suggestion == other.suggestion && actionLabel == other.actionLabel && code == other.code &&
         bool(action) == bool(other.action);
}

bool isEnvironmentRelated(const DiagnosticFinding& finding) {
  static const QStringList kLocalConflicts = {QStringLiteral("vpn_conflict"), QStringLiteral("system_proxy"),
                                              QStringLiteral("port_conflict"), QStringLiteral("tun_mode")};
  return kLocalConflicts.contains(finding.id) || finding.id.startsWith(QLatin1String("env_"));
}

QList<DiagnosticFinding> DiagnosticReport::problemItems() const {
  QList<DiagnosticFinding> out;
  for (const DiagnosticFinding& item : items)
    if (item.isProblem()) out << item;
  return out;
}

DiagnosticSummaryTone DiagnosticReport::verdict() const {
  if (hasProblem()) return DiagnosticSummaryTone::problems;
  if (items.isEmpty()) return DiagnosticSummaryTone::skippedOnly;
  const bool skipped = std::any_of(items.begin(), items.end(), [](const DiagnosticFinding& item) {
    return item.status == DiagnosticStatus::skipped;
  });
  return skipped ? DiagnosticSummaryTone::skippedOnly : DiagnosticSummaryTone::healthy;
}

nlohmann::ordered_json DiagnosticReport::toJson() const {
  nlohmann::ordered_json out;
  out["created_at"] = utf8(createdAt.toUTC().toString(Qt::ISODateWithMs));
  out["platform"] = utf8(platform);
  auto optional = [&out](const char* key, const std::optional<QString>& value) {
    if (value) out[key] = utf8(*value);
  };
  optional("app_version", appVersion);
  optional("os_version", osVersion);
  optional("fingerprint", fingerprint);
  optional("auth_restore_source", authRestoreSource);
  optional("fingerprint_source", fingerprintSource);
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const DiagnosticFinding& item : items) rows.push_back(item.toJson());
  out["items"] = std::move(rows);
  return out;
}

int severityBucket(BlockerSeverity severity) {
  // The enumeration's members are in name order, not in order of weight.
  switch (severity) {
    case BlockerSeverity::critical:
      return 2;
    case BlockerSeverity::warning:
      return 1;
    case BlockerSeverity::info:
      return 0;
  }
  return -1;
}

int findingRank(const QString& id, const QList<FindingPriority>& priorities) {
  for (const FindingPriority& p : priorities)
    if (p.checkId == id) return p.rank;
  return kUnrankedFinding;
}

bool findingBefore(const EnvBlockerResult& a, const EnvBlockerResult& b,
                   const QList<FindingPriority>& priorities) {
  const int sa = severityBucket(a.severity);
  const int sb = severityBucket(b.severity);
  if (sa != sb) return sa > sb;
  const int ra = findingRank(a.finding.id, priorities);
  const int rb = findingRank(b.finding.id, priorities);
  if (ra != rb) return ra < rb;
  return a.finding.id < b.finding.id;
}

void sortFindings(QList<EnvBlockerResult>& findings, const QList<FindingPriority>& priorities) {
  std::stable_sort(findings.begin(), findings.end(),
                   [&priorities](const EnvBlockerResult& a, const EnvBlockerResult& b) {
                     return findingBefore(a, b, priorities);
                   });
}

QString findingDisplayForm(const EnvBlockerResult& result) {
  return result.finding.id + u':' + memberName(result.severity) + u'/' + memberName(result.finding.status) +
         u'(' + result.finding.detail + u')';
}

}  // namespace quorvex
