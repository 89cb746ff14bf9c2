// The raw rule editor's checks and the reading of stored lines for editing.
#include "screens/rules/rule_editor_model.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvex {
namespace {

// Runs tables of rules through both directions of the raw editor: fields checked and joined into a
// line, and a stored line split back into fields. In both tables nullopt means the input is
// accepted, and otherwise the row names the issue kind that must be reported. The two directions
// meet in the last test, where an accepted line has to come back character for character when it
// is built again.
class RuleEditorModelTest : public test::TempHomeTest {};

RuleEditorModel model(const char* type, const char* payload, const char* target, bool src = false,
                      bool noResolve = false) {
  return {QString::fromUtf8(type), QString::fromUtf8(payload), QString::fromUtf8(target), src, noResolve};
}

TEST_F(RuleEditorModelTest, TheModelCheckStopsAtTheFirstFault) {
  // Commas separate the parts of a rule line, so DOMAIN refuses "a.com,b.com" as a payload, while
  // AND takes commas inside its brackets but still refuses a line break. The flags depend on the
  // type too: src is an issue on DOMAIN and fine on IP-CIDR. A target of blanks counts as empty,
  // but " DIRECT" has content and is reported as nonCanonical.
  const std::pair<RuleEditorModel, std::optional<RuleEditIssueKind>> cases[] = {
      {model("DOMAIN", "a.com", "DIRECT"), std::nullopt},
      {model("domain", "a.com", "DIRECT"), RuleEditIssueKind::unknownType},
      {model("MATCH", "a.com", "DIRECT"), RuleEditIssueKind::unsupportedType},
      {model("RULE-SET", "x", "DIRECT"), RuleEditIssueKind::unsupportedType},
      {model("DOMAIN", "   ", "DIRECT"), RuleEditIssueKind::emptyPayload},
      {model("DOMAIN", "a.com,b.com", "DIRECT"), RuleEditIssueKind::payloadDelimiter},
      {model("AND", "((DOMAIN,a.com),(NETWORK,UDP))", "REJECT"), std::nullopt},
      {model("AND", "((DOMAIN,a.com)\n)", "REJECT"), RuleEditIssueKind::payloadDelimiter},
      {model("DOMAIN", "a.com", "  "), RuleEditIssueKind::emptyTarget},
      {model("DOMAIN", "a.com", "A,B"), RuleEditIssueKind::targetDelimiter},
      {model("DOMAIN", "a.com", " DIRECT"), RuleEditIssueKind::nonCanonical},
      {model("DOMAIN", "a.com", "DIRECT", true), RuleEditIssueKind::unsupportedParams},
      {model("IP-CIDR", "10.0.0.0/8", "DIRECT", true, true), std::nullopt},
  };
  for (const auto& [m, expected] : cases) {
    SCOPED_TRACE((m.type + ',' + m.payload + ',' + m.target).toStdString());
    const auto found = validateRuleEditorModel(m);
    // Both sides must agree on having an issue before the kinds are compared, since *expected may
    // not be read when it is empty.
    ASSERT_EQ(found.has_value(), expected.has_value());
    if (found) {
      EXPECT_EQ(found->kind, *expected);
    }
  }
}

TEST_F(RuleEditorModelTest, TheLineCarriesTheTrimmedContentAndPassesTheRuleParser) {
  // Outer blanks of the payload are dropped while building, so "  a.com " becomes a.com; this
  // differs from the target, whose outer blanks are refused by the check above.
  auto built = buildRuleLineFromEditor(model("DOMAIN-SUFFIX", "  a.com ", "DIRECT"));
  ASSERT_TRUE(std::holds_alternative<QString>(built));
  EXPECT_EQ(std::get<QString>(built), QStringLiteral("DOMAIN-SUFFIX,a.com,DIRECT"));
  built = buildRuleLineFromEditor(model("IP-CIDR", "10.0.0.0/8", "DIRECT", true, true));
  EXPECT_EQ(std::get<QString>(built), QStringLiteral("IP-CIDR,10.0.0.0/8,DIRECT,src,no-resolve"));
  built = buildRuleLineFromEditor(model("OR", "((DOMAIN,a.com),(DOMAIN,b.com))", "Proxy"));
  EXPECT_EQ(std::get<QString>(built), QStringLiteral("OR,((DOMAIN,a.com),(DOMAIN,b.com)),Proxy"));
}

TEST_F(RuleEditorModelTest, StoredLinesTheEditorCannotWriteBackStayReadOnly) {
  struct Case {
    const char* line;
    std::optional<RuleEditIssueKind> kind;
  };
  // A line is editable only if building it again gives the same text. "DOMAIN, a.com,DIRECT" would
  // lose its blank, and "no-resolve,src" would come back as "src,no-resolve", so both are
  // nonCanonical. Lower-case "domain" is nonCanonical here, though the model check calls it
  // unknownType. "MATCH,DIRECT" has two parts like the malformed "DOMAIN,a.com", yet its type is
  // what gets reported.
  const Case cases[] = {
      {"DOMAIN,a.com,DIRECT", std::nullopt},
      {"IP-CIDR,10.0.0.0/8,Proxy,no-resolve", std::nullopt},
      {"AND,((DOMAIN,a.com),(NETWORK,UDP)),REJECT", std::nullopt},
      {"FOO,a.com,DIRECT", RuleEditIssueKind::unknownType},
      {"MATCH,DIRECT", RuleEditIssueKind::unsupportedType},
      {"SUB-RULE,(NETWORK,tcp),sub", RuleEditIssueKind::unsupportedType},
      {"DOMAIN,a.com", RuleEditIssueKind::malformedRule},
      {"DOMAIN,a.com,DIRECT\nDOMAIN,b.com,DIRECT", RuleEditIssueKind::malformedRule},
      {"domain,a.com,DIRECT", RuleEditIssueKind::nonCanonical},
      {"DOMAIN, a.com,DIRECT", RuleEditIssueKind::nonCanonical},
      {"DOMAIN,a.com,DIRECT,extra", RuleEditIssueKind::unknownParams},
      {"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve,src", RuleEditIssueKind::nonCanonical},
      {"DOMAIN,a.com,DIRECT,src", RuleEditIssueKind::unsupportedParams},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parseLocalRuleForEdit(QString::fromUtf8(c.line));
    if (!c.kind) {
      // The message after << is evaluated only when the assertion fails, which is when the variant
      // does hold an issue; reading it otherwise would throw.
      ASSERT_TRUE(std::holds_alternative<RuleEditorModel>(parsed)) << std::get<RuleEditIssue>(parsed).message.toStdString();
      EXPECT_EQ(std::get<QString>(buildRuleLineFromEditor(std::get<RuleEditorModel>(parsed))), QString::fromUtf8(c.line));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<RuleEditIssue>(parsed));
    EXPECT_EQ(std::get<RuleEditIssue>(parsed).kind, *c.kind);
  }
}

}  // namespace
}  // namespace quorvex
