#include "net_env/environment_findings.h"

#include <QStringList>
#include <algorithm>

#include "state/log_gate.h"

namespace quorvex {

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

bool findingBefore(const EnvironmentFinding& a, const EnvironmentFinding& b,
                   const QList<FindingPriority>& priorities) {
  const int sa = severityBucket(a.severity);
  const int sb = severityBucket(b.severity);
  if (sa != sb) return sa > sb;
  const int ra = findingRank(a.id, priorities);
  const int rb = findingRank(b.id, priorities);
  if (ra != rb) return ra < rb;
  return a.id < b.id;
}

void sortFindings(QList<EnvironmentFinding>& findings, const QList<FindingPriority>& priorities) {
  std::stable_sort(findings.begin(), findings.end(),
                   [&priorities](const EnvironmentFinding& a, const EnvironmentFinding& b) {
                     return findingBefore(a, b, priorities);
                   });
}

QString findingsSignature(const QList<EnvironmentFinding>& findings) {
  QStringList entries;
  entries.reserve(findings.size());
  for (const EnvironmentFinding& f : findings)
    entries << QStringList{f.id, memberName(f.severity), memberName(f.category), f.detail}.join(
        u':');
  return findingsSignature(std::move(entries));
}

QString findingDisplayForm(const EnvironmentFinding& finding) {
  return finding.id + u':' + memberName(finding.severity) + u'/' + memberName(finding.category) +
         u'(' + finding.detail + u')';
}

QList<EnvironmentFinding> withoutMissingCore(const QList<EnvironmentFinding>& findings) {
  QList<EnvironmentFinding> kept;
  for (const EnvironmentFinding& f : findings)
    if (f.code != QLatin1String("windows_core_missing")) kept << f;
  return kept;
}

QString environmentRecordSignature(const QString& kindName) {
  return kindName + QStringLiteral("|-|");
}

}  // namespace quorvex
