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
#include "foundation/json/record.h"
#include "models/enums/core_enums.h"
#include "models/enums/profiles_enums.h"

namespace quorvex {

namespace user_rule_detail {
// The id as stored: a whole number, or a text holding one.
struct IdCodec {
  static int64_t read(const Json& value);
  static Json write(int64_t id);
};
// A whole number as stored; a real number is no whole number here.
struct WholeNumberCodec {
  static int64_t read(const Json& value);
  static Json write(int64_t value);
};
}  // namespace user_rule_detail

struct UserRule {
  int64_t id = 0;
  QString pattern;
  UserRuleMatch match = UserRuleMatch::suffix;
  UserRuleTarget target = UserRuleTarget::direct;
  bool enabled = true;
  int64_t order = 0;
  int64_t createdAt = 0;
  std::optional<QString> lastError;

  QV_RECORD(UserRule,
            QV_FIELD(id, "id", rec::essential, rec::codec<user_rule_detail::IdCodec>),
            QV_FIELD(pattern, "pattern"),
            QV_FIELD(match, "match", rec::codec<rec::LenientEnumCodec<UserRuleMatch::suffix>>),
            QV_FIELD(target, "target",
                     rec::codec<rec::LenientEnumCodec<UserRuleTarget::direct>>),
            QV_FIELD(enabled, "enabled", rec::tolerant),
            QV_FIELD(order, "order", rec::tolerant,
                     rec::codec<user_rule_detail::WholeNumberCodec>),
            QV_FIELD(createdAt, "createdAt", rec::tolerant,
                     rec::codec<user_rule_detail::WholeNumberCodec>),
            QV_FIELD(lastError, "lastError", rec::omitNull))

  // The pattern is kept trimmed; a rule whose pattern is blank is of no use.
  static bool afterRead(UserRule& rule, const Json&) {
    rule.pattern = rule.pattern.trimmed();
    return !rule.pattern.isEmpty();
  }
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
// pattern, match, target or lastError is neither text nor null. A rule stored
// without its creation time was created `nowMs`.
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
