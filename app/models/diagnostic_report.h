#pragma once
// One diagnosis run's findings: the row every check, environment guard and
// the diagnosis page share (`DiagnosticFinding`), the report that gathers a
// run (`DiagnosticReport`, with its JSON form and verdict), and an
// environment guard's answer, a finding with its severity
// (`EnvBlockerResult`), with the order such answers are shown in.
//
//   DiagnosticFinding row{.id = "port_conflict", .status = DiagnosticStatus::passed, .title = "端口检测"};
//   report.verdict();                       // problems, skippedOnly, healthy
//   sortBlockerResults(results, priorities);
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/enums/screen_enums.h"

namespace quorvex {

struct DiagnosticFinding {
  QString id;
  DiagnosticStatus status = DiagnosticStatus::skipped;
  QString title;
  QString detail;
  std::optional<QString> suggestion;
  std::optional<QString> actionLabel;
  std::function<void()> action;
  // The finding's machine sub-kind, read by the page.
  std::optional<QString> code;
  // The texts above in the interface's language, for the page; the fields
  // above stay as support reads them. Unset: the page shows the field.
  std::optional<QString> shownTitle;
  std::optional<QString> shownDetail;
  std::optional<QString> shownSuggestion;
  std::optional<QString> shownActionLabel;

  bool isProblem() const { return status == DiagnosticStatus::warning || status == DiagnosticStatus::failed; }
  // "id", "status", "title", "detail" and "suggestion" when set; the action
  // and the code never leave the client.
  nlohmann::ordered_json toJson() const;
  // Everything but the action, which cannot be compared, and the shown
  // texts, which follow from the others.
  bool operator==(const DiagnosticFinding& other) const;
};

// Within a run's findings: the machine's own conflicts and the "env_" rows.
bool isEnvironmentRelated(const DiagnosticFinding& finding);

struct DiagnosticReport {
  QList<DiagnosticFinding> items;
  QDateTime createdAt;
  QString platform = QStringLiteral("linux");
  std::optional<QString> appVersion;
  std::optional<QString> osVersion;
  // Masked: its first and last four characters.
  std::optional<QString> fingerprint;
  std::optional<QString> authRestoreSource;
  std::optional<QString> fingerprintSource;

  QList<DiagnosticFinding> problemItems() const;
  int problemCount() const { return int(problemItems().size()); }
  bool hasProblem() const { return problemCount() > 0; }
  // Problems when a row is a warning or failed; else healthy only when
  // something was checked and nothing was skipped: a report with no rows
  // (a run already going, a run cancelled before its first check) has
  // found nothing to call healthy.
  DiagnosticSummaryTone verdict() const;
  nlohmann::ordered_json toJson() const;
};

// An environment guard's answer.
struct EnvBlockerResult {
  DiagnosticFinding finding;
  BlockerSeverity severity = BlockerSeverity::info;
  bool operator==(const EnvBlockerResult&) const = default;
};

// A guard's identifier and its place among answers of one severity.
struct FindingPriority {
  QString checkId;
  int rank = 0;
};

inline constexpr int kUnrankedFinding = 999;

// Higher for the more severe: critical, warning, info.
int severityBucket(BlockerSeverity severity);
// The rank of the first guard whose identifier is the finding's; 999 when
// none is.
int findingRank(const QString& id, const QList<FindingPriority>& priorities);
// Most severe first, then by rank, then by identifier.
bool findingBefore(const EnvBlockerResult& a, const EnvBlockerResult& b,
                   const QList<FindingPriority>& priorities);
void sortFindings(QList<EnvBlockerResult>& findings, const QList<FindingPriority>& priorities);
// "id:severity/status(detail)", the form of a log line.
QString findingDisplayForm(const EnvBlockerResult& finding);

}  // namespace quorvex
