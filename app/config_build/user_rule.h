#pragma once
// The user's own rules: the record and its stored JSON, the normalisation
// and validation of what the user types or pastes (messages are shown as
// they stand), the core line a rule becomes, and the compile of the list.
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "config_build/config_value.h"
#include "config_build/rule_lines.h"
#include "models/enums/core_enums.h"
#include "models/enums/profiles_enums.h"

namespace quorvex {

struct UserRule {
  int64_t id = 0;
  QString pattern;
  UserRuleMatch match = UserRuleMatch::suffix;
  UserRuleTarget target = UserRuleTarget::direct;
  bool enabled = true;
  int64_t order = 0;
  std::optional<QString> lastError;
  int64_t createdAt = 0;
  bool operator==(const UserRule&) const = default;
};

struct RuleInputCheck {
  bool ok = false;
  std::optional<QString> error;
  QString value;
  bool operator==(const RuleInputCheck&) const = default;
};

struct UserRuleCompilation {
  std::vector<Rule> entries;
  std::map<int64_t, QString> errors;
};

ConfigValue userRuleToJson(const UserRule& rule);
// nullopt for a record that cannot be used; throws std::invalid_argument when
// pattern, match, target or lastError is neither text nor null.
std::optional<UserRule> userRuleFromJson(const ConfigValue& value, int64_t nowMs);
// The JSON text of the array of stored rules, in list order.
std::string encodeUserRules(const std::vector<UserRule>& rules);

QString normalizeRuleInput(const QString& text);
RuleInputCheck validateRuleInput(const QString& input, UserRuleMatch match);
UserRuleMatch guessRuleInputKind(const QString& text);
std::optional<QString> renderUserRuleLine(const UserRule& rule);

using RuleIdSource = std::function<int64_t()>;
UserRuleCompilation compileUserRules(const std::vector<UserRule>& rules, bool includeProxyRules,
                                     const RuleIdSource& nextId);

bool profileHasMatchTarget(const ConfigValue& rules);

bool isIpv4Address(const QString& text);
bool isIpv6Literal(const QString& text);

}  // namespace quorvex
