#pragma once
// Rule lines of the core ("TYPE,payload,target[,flags]"): the strict field
// reading used by checks, the target filter for the client's own lines, the
// origins that trace a failing line back to its source, and the proof that
// ties the final rule list to those origins.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config_build/config_value.h"
#include "models/enums/core_enums.h"
#include "models/enums/profiles_enums.h"
#include "models/profile.h"

namespace quorvex {

struct LocalRuleOrigin {
  std::string text;
  LocalRuleFailureKind kind = LocalRuleFailureKind::normal;
  std::optional<int64_t> dbId;  // legacyDb only
  bool operator==(const LocalRuleOrigin&) const = default;
};

struct OmittedLocalRule {
  std::string line;
  std::string target;
  bool operator==(const OmittedLocalRule&) const = default;
};

struct LocalRulesState {
  std::vector<LocalRuleOrigin> origins;
  std::optional<std::vector<std::string>> profileRules;
  std::vector<OmittedLocalRule> omitted;
  bool operator==(const LocalRulesState&) const = default;
};

struct ProfileMatchTarget {
  bool ok = true;
  std::optional<std::string> target;
  bool operator==(const ProfileMatchTarget&) const = default;
};

struct LocalRulesSourceProof {
  LocalRulesState state;
  std::vector<std::string> finalRules;
  bool operator==(const LocalRulesSourceProof&) const = default;
};

struct RuleLineFields {
  std::vector<std::string> parts;
  std::string type;
  std::string payload;
  std::string target;
  std::string rawPayload;
  std::string rawTarget;
  bool operator==(const RuleLineFields&) const = default;
};

// The 33 rule type texts of the core, in catalogue order.
const std::vector<std::string_view>& ruleTypeTexts();
bool isRuleTypeText(std::string_view text);
// AND, OR, NOT and the regex types: their payload may hold commas.
bool isFreeFormRuleType(std::string_view type);

// Removes U+0020 only, at both ends.
std::string trimSpaces(std::string_view text);
std::string upperAscii(std::string_view text);

std::optional<RuleLineFields> parseRuleLineFields(std::string_view text);
std::optional<RuleLineFields> checkableRuleFields(std::string_view text);

// Where the target of a line stands, read the way the core's rule parser
// reads it: exact type text (DOMAIN otherwise), trailing src/no-resolve
// flags stripped, the last part being the target (the sub-rule name for
// SUB-RULE, which has no target).
struct RuleTargetSlot {
  std::string type;
  std::optional<std::string> target;
  size_t begin = 0;  // byte range of the target inside the line
  size_t end = 0;
  size_t partCount = 0;
};
RuleTargetSlot locateRuleTarget(std::string_view line);
// The line with only its target replaced; the rest stays as written.
std::string replaceRuleTarget(std::string_view line, const RuleTargetSlot& slot,
                              std::string_view target);

std::optional<std::set<std::string>> collectKnownTargets(const ConfigValue& config);
ProfileMatchTarget findProfileMatchTarget(const ConfigValue& config);

struct LocalRulesFilterResult {
  std::vector<Rule> kept;
  LocalRulesState state;
};
// Throws std::logic_error when origins and entries disagree.
LocalRulesFilterResult filterLocalRules(const std::vector<LocalRuleOrigin>& origins,
                                        const ConfigValue& config,
                                        const std::vector<Rule>& entries);

void logOmittedLocalRules(const std::vector<OmittedLocalRule>& omitted, int64_t auth,
                          std::optional<int64_t> profileId);

std::optional<LocalRulesSourceProof> verifyLocalRulesSource(const LocalRulesState& state,
                                                            const ConfigValue& finalRules);

}  // namespace quorvex
