#pragma once
// The raw rule editor's model: type, content, target and the two flags of
// one core rule line; the checks it passes before it may be stored (the one
// rule parser included, so AND/OR/NOT contents are read as the core reads
// them), and the reading of a stored line for editing, which refuses a line
// it could not write back unchanged.
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace quorvex {

enum class RuleEditIssueKind {
  unknownType,
  unsupportedType,
  malformedRule,
  nonCanonical,
  unknownParams,
  emptyPayload,
  payloadDelimiter,
  emptyTarget,
  targetDelimiter,
  unsupportedParams
};
enum class RuleEditField { type, payload, target, params, rule };

struct RuleEditIssue {
  RuleEditIssueKind kind;
  RuleEditField field;
  QString message;
  bool operator==(const RuleEditIssue&) const = default;
};

struct RuleEditorModel {
  QString type = QStringLiteral("DOMAIN");
  QString payload;
  QString target = QStringLiteral("DIRECT");
  bool src = false;
  bool noResolve = false;
  bool operator==(const RuleEditorModel&) const = default;
};

// Every type but MATCH, RULE-SET and SUB-RULE, in the core's order.
const QStringList& editableRuleTypes();
bool isParamRuleType(const QString& type);

std::optional<RuleEditIssue> checkRuleEditorType(const QString& type);
std::optional<RuleEditIssue> validateRuleEditorModel(const RuleEditorModel& model);
// The line from the checked model, the content trimmed as the check reads it;
// a line the rule parser would split differently is refused.
std::variant<QString, RuleEditIssue> buildRuleLineFromEditor(const RuleEditorModel& model);
// A stored line as a model, or why it stays read-only.
std::variant<RuleEditorModel, RuleEditIssue> parseLocalRuleForEdit(const QString& line);

}  // namespace quorvex
