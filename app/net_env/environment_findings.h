#pragma once
// The forms of the environment checks' findings: their order on screen,
// the signature that tells the log a scan's result changed, and the text
// each finding has in a log line.
//
//   sortFindings(findings, checkPriorities);
//   if (gate.verdict(findingsSignature(findings)).action == LogGateAction::logChange) ...
#include <QList>
#include <QString>

#include "models/enums/screen_enums.h"

namespace quorvex {

struct EnvironmentFinding {
  QString id;
  BlockerSeverity severity = BlockerSeverity::info;
  DiagnosticStatus category = DiagnosticStatus::warning;
  QString detail;
  // The issue code; "windows_core_missing" for a missing core.
  QString code;
  bool operator==(const EnvironmentFinding&) const = default;
};

// A check's identifier and its place among findings of one severity.
struct FindingPriority {
  QString checkId;
  int rank = 0;
};

inline constexpr int kUnrankedFinding = 999;

// Higher for the more severe: critical, warning, info.
int severityBucket(BlockerSeverity severity);
// The rank of the first check whose identifier is the finding's; 999 when
// none is.
int findingRank(const QString& id, const QList<FindingPriority>& priorities);
// Most severe first, then by rank, then by identifier.
bool findingBefore(const EnvironmentFinding& a, const EnvironmentFinding& b,
                   const QList<FindingPriority>& priorities);
void sortFindings(QList<EnvironmentFinding>& findings, const QList<FindingPriority>& priorities);

// Each finding as "id:severity:category:detail", sorted and joined by "§":
// the same findings in another order give the same signature.
QString findingsSignature(const QList<EnvironmentFinding>& findings);
// "id:severity/category(detail)".
QString findingDisplayForm(const EnvironmentFinding& finding);
// The list without the missing-core findings, for owners that show that
// case elsewhere.
QList<EnvironmentFinding> withoutMissingCore(const QList<EnvironmentFinding>& findings);

// The signature of an environment record of `kindName`: the kind and an
// always empty entry list ("clean|-|").
QString environmentRecordSignature(const QString& kindName);

}  // namespace quorvex
