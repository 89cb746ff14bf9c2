#include "models/profile.h"

#include <QStringList>

namespace quorvex {
namespace {

// The core reports a provider's usage under capitalised keys.
QV_RECORD_FORM(CoreSubscriptionInfo, SubscriptionInfo, QV_FIELD(upload, "Upload"),
               QV_FIELD(download, "Download"), QV_FIELD(total, "Total"),
               QV_FIELD(expire, "Expire"));

// Types whose lines may carry "src" and "no-resolve".
bool carriesOptions(RuleAction action) {
  switch (action) {
    case RuleAction::GEOIP:
    case RuleAction::IP_ASN:
    case RuleAction::SRC_IP_ASN:
    case RuleAction::IP_CIDR:
    case RuleAction::IP_CIDR6:
    case RuleAction::IP_SUFFIX:
    case RuleAction::RULE_SET:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<SubscriptionInfo> SubscriptionInfo::fromCoreJson(const Json& objectOrNull) {
  if (objectOrNull.is_null()) return std::nullopt;
  return rec::readRecordAs<CoreSubscriptionInfo>(objectOrNull);
}

ParsedRule ParsedRule::parse(const QString& line) {
  QStringList parts = line.split(u',');
  ParsedRule rule;
  const auto action = ruleActionFromKeyword(parts.first());
  if (!action) {
    // Kept as written: no options are taken off, so formatting gives the
    // same line back.
    rule.unknownType = parts.first();
    if (parts.size() >= 2) rule.ruleTarget = parts.last();
    if (parts.size() >= 3) rule.content = parts.mid(1, parts.size() - 2).join(u',');
    return rule;
  }
  rule.ruleAction = *action;
  const qsizetype keep = rule.ruleAction == RuleAction::MATCH ? 2 : 3;
  while (parts.size() > keep) {
    if (parts.last() == u"src")
      rule.src = true;
    else if (parts.last() == u"no-resolve")
      rule.noResolve = true;
    else
      break;
    parts.removeLast();
  }
  if (parts.size() >= 2) {
    if (rule.ruleAction == RuleAction::SUB_RULE)
      rule.subRule = parts.last();
    else
      rule.ruleTarget = parts.last();
  }
  const QString middle = parts.size() > 2 ? parts.mid(1, parts.size() - 2).join(u',') : QString();
  if (rule.ruleAction == RuleAction::RULE_SET)
    rule.ruleProvider = middle;
  else
    rule.content = middle;
  return rule;
}

QString ParsedRule::format() const {
  if (unknownType) {
    QStringList parts{*unknownType};
    if (content) parts.push_back(*content);
    if (ruleTarget) parts.push_back(*ruleTarget);
    return parts.join(u',');
  }
  const QString middle =
      (ruleAction == RuleAction::RULE_SET ? ruleProvider : content).value_or(QString());
  const std::optional<QString> last = ruleAction == RuleAction::SUB_RULE ? subRule : ruleTarget;
  QStringList parts{ruleActionKeyword(ruleAction)};
  // MATCH has no payload: "MATCH,DIRECT", never "MATCH,,DIRECT".
  if (!(ruleAction == RuleAction::MATCH && middle.isEmpty())) parts.push_back(middle);
  if (last) parts.push_back(*last);
  if (carriesOptions(ruleAction)) {
    if (src) parts.push_back(QStringLiteral("src"));
    if (noResolve) parts.push_back(QStringLiteral("no-resolve"));
  }
  return parts.join(u',');
}

}  // namespace quorvex
