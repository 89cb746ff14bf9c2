/*
 * Converts between a stored comma-separated rule line and the fields of the editor, and refuses a
 * line or model rather than alter its meaning. Both directions pass through
 * validateRuleEditorModel, which reports the first problem it meets. Building joins the fields and
 * reads the result back with parseRuleLineFields; parsing splits the line, then builds it again
 * and demands the identical text. A refusal is a RuleEditIssue with its kind, the field concerned
 * and a localized message.
 */
#include "screens/rules/rule_editor_model.h"

#include <string>

#include "config_build/rule_lines.h"
#include "l10n/localized_message.h"

namespace quorvex {

namespace {

// nonCanonical has two texts: for the target field it asks the user to remove spaces, otherwise it
// explains why a stored line stays read-only. Pass the field with that in mind.
RuleEditIssue issue(RuleEditIssueKind kind, RuleEditField field) {
  using K = RuleEditIssueKind;
  using F = RuleEditField;
  switch (kind) {
    case K::unknownType:
      return {kind, field, localizedMessage("This rule type is not recognised; keep the original text.", "rulesEditUnknownType")};
    case K::unsupportedType:
      return {kind, field,
              localizedMessage("This rule needs fields this editor does not offer; the text can only be viewed or copied.",
                  "rulesEditUnsupportedType")};
    case K::emptyPayload:
      return {kind, field, localizedMessage("Enter the rule's content.", "rulesEditEmptyPayload")};
    case K::payloadDelimiter:
      return {kind, field, localizedMessage("The content must not contain commas or line breaks.", "rulesEditPayloadDelimiter")};
    case K::emptyTarget:
      return {kind, field, localizedMessage("Choose or enter the rule's target.", "rulesEditEmptyTarget")};
    case K::targetDelimiter:
      return {kind, field, localizedMessage("The target must not contain commas or line breaks.", "rulesEditTargetDelimiter")};
    case K::nonCanonical:
      if (field == F::target)
        return {kind, field,
                localizedMessage("The target must not start or end with a space; remove it before saving.",
                    "rulesEditTargetSpaces")};
      return {kind, field,
              localizedMessage("This rule uses a non-standard form; it stays read-only so that it is not rewritten.",
                  "rulesEditNonCanonical")};
    case K::unsupportedParams:
      return {kind, field,
              localizedMessage("This rule type cannot take src or no-resolve in this editor.", "rulesEditUnsupportedParams")};
    case K::malformedRule:
      return {kind, field,
              localizedMessage("The rule's fields are incomplete; the text can only be viewed or copied.", "rulesEditMalformed")};
    case K::unknownParams:
      return {kind, field,
              localizedMessage("This rule has parameters the editor cannot keep; the text can only be viewed or copied.",
                  "rulesEditUnknownParams")};
  }
  return {kind, field, QString()};
}

QString spaceTrimmed(const QString& text) { return QString::fromStdString(trimSpaces(text.toStdString())); }

}  // namespace

// Built once, on first use. The three types left out are the ones checkRuleEditorType refuses, so
// both places must change together.
const QStringList& editableRuleTypes() {
  static const QStringList types = [] {
    QStringList out;
    for (std::string_view t : ruleTypeTexts())
      if (t != "MATCH" && t != "RULE-SET" && t != "SUB-RULE") out << QString::fromLatin1(t.data(), qsizetype(t.size()));
    return out;
  }();
  return types;
}

bool isParamRuleType(const QString& type) {
  static const QStringList params = {QStringLiteral("GEOIP"),   QStringLiteral("IP-ASN"),   QStringLiteral("SRC-IP-ASN"),
                                     QStringLiteral("IP-CIDR"), QStringLiteral("IP-CIDR6"), QStringLiteral("IP-SUFFIX"),
                                     QStringLiteral("RULE-SET")};
  return params.contains(type);
}

std::optional<RuleEditIssue> checkRuleEditorType(const QString& type) {
  if (!isRuleTypeText(type.toStdString())) return issue(RuleEditIssueKind::unknownType, RuleEditField::type);
  if (type == QLatin1String("MATCH") || type == QLatin1String("RULE-SET") || type == QLatin1String("SUB-RULE"))
    return issue(RuleEditIssueKind::unsupportedType, RuleEditField::type);
  return std::nullopt;
}

// The order decides which message the user sees when several fields are wrong. Content is judged
// after trimming, but the target as typed: “ example.com ” passes, while “HK ” is refused, because
// the builder writes the target untouched.
std::optional<RuleEditIssue> validateRuleEditorModel(const RuleEditorModel& m) {
  if (auto bad = checkRuleEditorType(m.type)) return bad;
  const QString payload = spaceTrimmed(m.payload);
  if (payload.isEmpty()) return issue(RuleEditIssueKind::emptyPayload, RuleEditField::payload);
  // Free-form content may hold commas, since parsing takes the last part as the target and joins
  // the rest. Line breaks are refused for either kind, as a rule is one line.
  const bool freeForm = isFreeFormRuleType(m.type.toStdString());
  if (payload.contains(QLatin1Char('\r')) || payload.contains(QLatin1Char('\n'))) {
    RuleEditIssue i = issue(RuleEditIssueKind::payloadDelimiter, RuleEditField::payload);
    if (freeForm) i.message = localizedMessage("The content must not contain line breaks.", "rulesEditPayloadBreak");
    return i;
  }
  if (!freeForm && payload.contains(QLatin1Char(',')))
    return issue(RuleEditIssueKind::payloadDelimiter, RuleEditField::payload);
  // Trimmed for this test only, so a target of nothing but spaces is reported as empty and not as
  // having stray spaces.
  if (spaceTrimmed(m.target).isEmpty()) return issue(RuleEditIssueKind::emptyTarget, RuleEditField::target);
  if (m.target.contains(QLatin1Char(',')) || m.target.contains(QLatin1Char('\r')) || m.target.contains(QLatin1Char('\n')))
    return issue(RuleEditIssueKind::targetDelimiter, RuleEditField::target);
  if (m.target.startsWith(QLatin1Char(' ')) || m.target.endsWith(QLatin1Char(' ')))
    return issue(RuleEditIssueKind::nonCanonical, RuleEditField::target);
  if ((m.src || m.noResolve) && !isParamRuleType(m.type))
    return issue(RuleEditIssueKind::unsupportedParams, RuleEditField::params);
  return std::nullopt;
}

std::variant<QString, RuleEditIssue> buildRuleLineFromEditor(const RuleEditorModel& m) {
  if (auto bad = validateRuleEditorModel(m)) return *bad;
  // The check read the trimmed content; the line carries what was checked.
  const QString payload = spaceTrimmed(m.payload);
  QStringList parts{m.type, payload, m.target};
  if (m.src) parts << QStringLiteral("src");
  if (m.noResolve) parts << QStringLiteral("no-resolve");
  const QString line = parts.join(QLatin1Char(','));
  // The one rule parser must read back exactly these fields (a free-form
  // content whose last comma part looks like a target would not).
  const auto fields = parseRuleLineFields(line.toStdString());
  const bool flags = m.src || m.noResolve;
  if (!fields || fields->type != m.type.toStdString() ||
      (!flags && (fields->payload != payload.toStdString() || fields->target != m.target.toStdString())))
    return issue(RuleEditIssueKind::malformedRule, RuleEditField::rule);
  return line;
}

std::variant<RuleEditorModel, RuleEditIssue> parseLocalRuleForEdit(const QString& line) {
  if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')))
    return issue(RuleEditIssueKind::malformedRule, RuleEditField::rule);
  const QStringList parts = line.split(QLatin1Char(','));
  // split() returns at least one part even for an empty line, so first() is valid.
  const QString type = parts.first();
  // Checked in trimmed upper case first, so “domain,a.com,DIRECT” is reported as a non-standard
  // form by the next test and not as an unknown type.
  if (auto bad = checkRuleEditorType(spaceTrimmed(type).toUpper())) return *bad;
  if (type != spaceTrimmed(type).toUpper()) return issue(RuleEditIssueKind::nonCanonical, RuleEditField::rule);
  RuleEditorModel m;
  m.type = type;
  const bool freeForm = isFreeFormRuleType(type.toStdString());
  if (freeForm) {
    if (parts.size() < 3) return issue(RuleEditIssueKind::malformedRule, RuleEditField::rule);
    m.target = parts.last();
    // With a free-form type, “T,a,b,HK” splits into four parts: the target is HK and mid(1, 2)
    // joins back to “a,b”.
    m.payload = parts.mid(1, parts.size() - 2).join(QLatin1Char(','));
  } else {
    if (parts.size() < 3) return issue(RuleEditIssueKind::malformedRule, RuleEditField::rule);
    m.payload = parts[1];
    m.target = parts[2];
    // Flags must match exactly and appear once. A second src fails the !m.src test and ends as
    // unknownParams, since one bool could not write it back twice.
    for (qsizetype i = 3; i < parts.size(); ++i) {
      if (parts[i] == QLatin1String("src") && !m.src) m.src = true;
      else if (parts[i] == QLatin1String("no-resolve") && !m.noResolve) m.noResolve = true;
      else return issue(RuleEditIssueKind::unknownParams, RuleEditField::params);
    }
  }
  // The validation below trims content and would accept “DOMAIN, a.com,DIRECT”, so the spaces have
  // to be caught here.
  if (m.payload != spaceTrimmed(m.payload) || m.target != spaceTrimmed(m.target))
    return issue(RuleEditIssueKind::nonCanonical, RuleEditField::rule);
  // Run before the rebuild to keep the precise reason: “DOMAIN,a.com,DIRECT,no-resolve” gives
  // unsupportedParams, where the rebuild test would turn it into nonCanonical.
  if (auto bad = validateRuleEditorModel(m)) return *bad;
  // Written back, the line must be the stored one, or editing would rewrite it.
  const auto rebuilt = buildRuleLineFromEditor(m);
  // A line ending in “no-resolve,src” parses without trouble but is rebuilt as “src,no-resolve”,
  // so it differs and stays read-only.
  if (!std::holds_alternative<QString>(rebuilt) || std::get<QString>(rebuilt) != line)
    return issue(RuleEditIssueKind::nonCanonical, RuleEditField::rule);
  return m;
}

}  // namespace quorvex
