#pragma once
// The user's profiles (subscriptions), override scripts and rules.
#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

#include "foundation/json/record.h"
#include "models/enums/settings_enums.h"

namespace quorvex {

// Usage and expiry of a subscription.
struct SubscriptionInfo {
  qint64 upload = 0;
  qint64 download = 0;
  qint64 total = 0;
  qint64 expire = 0;  // as the subscription states it; 0 when none

  QV_RECORD(SubscriptionInfo, QV_FIELD(upload, "upload"), QV_FIELD(download, "download"),
            QV_FIELD(total, "total"), QV_FIELD(expire, "expire"))

  // The shape the core reports for a provider ("Upload", "Download", "Total",
  // "Expire"); null gives no record.
  static std::optional<SubscriptionInfo> fromCoreJson(const Json& objectOrNull);
};

struct Profile {
  qint64 id = 0;
  QString label;
  std::optional<QString> currentGroupName;
  QString url;
  std::optional<QDateTime> lastUpdateDate;
  std::chrono::microseconds autoUpdateDuration{0};
  std::optional<SubscriptionInfo> subscriptionInfo;
  bool autoUpdate = true;
  OrderedMap<QString, QString> selectedMap;  // group name to the proxy selected in it
  OrderedSet<QString> unfoldSet;             // groups shown unfolded
  OverwriteType overwriteType = OverwriteType::standard;
  std::optional<qint64> scriptId;
  std::optional<qint64> order;

  QV_RECORD(Profile, QV_FIELD(id, "id", rec::required), QV_FIELD(label, "label"),
            QV_FIELD(currentGroupName, "currentGroupName"), QV_FIELD(url, "url"),
            QV_FIELD(lastUpdateDate, "lastUpdateDate"),
            QV_FIELD(autoUpdateDuration, "autoUpdateDuration", rec::required),
            QV_FIELD(subscriptionInfo, "subscriptionInfo"), QV_FIELD(autoUpdate, "autoUpdate"),
            QV_FIELD(selectedMap, "selectedMap"), QV_FIELD(unfoldSet, "unfoldSet"),
            QV_FIELD(overwriteType, "overwriteType"), QV_FIELD(scriptId, "scriptId"),
            QV_FIELD(order, "order"))
};

// An override script; its text lives in "<id>.js" in the scripts folder.
struct Script {
  qint64 id = 0;
  QString label;
  QDateTime lastUpdateTime;

  QV_RECORD(Script, QV_FIELD(id, "id", rec::required), QV_FIELD(label, "label"),
            QV_FIELD(lastUpdateTime, "lastUpdateTime"))
};

// A user rule: one rule line.
struct Rule {
  qint64 id = 0;
  QString value;
  std::optional<QString> order;  // fractional-index order key within its profile

  QV_RECORD(Rule, QV_FIELD(id, "id", rec::required), QV_FIELD(value, "value", rec::required),
            QV_FIELD(order, "order"))
};

// Attachment of a rule to a profile (no profile: every profile).
struct ProfileRuleLink {
  std::optional<qint64> profileId;
  qint64 ruleId = 0;
  std::optional<RuleScene> scene;
  std::optional<QString> order;

  QV_VALUE_RECORD(ProfileRuleLink, QV_FIELD(profileId, "profileId"), QV_FIELD(ruleId, "ruleId"),
                  QV_FIELD(scene, "scene"), QV_FIELD(order, "order"))
};

// One rule line split into its parts.
struct ParsedRule {
  RuleAction ruleAction = RuleAction::DOMAIN;
  std::optional<QString> content;       // every type except RULE-SET
  std::optional<QString> ruleTarget;    // every type except SUB-RULE
  std::optional<QString> ruleProvider;  // RULE-SET only
  std::optional<QString> subRule;       // SUB-RULE only
  bool noResolve = false;
  bool src = false;
  // The keyword as written when it names no rule type known here; such a
  // line reads as DOMAIN but is written back with its own keyword, its
  // parts untouched.
  std::optional<QString> unknownType;

  QV_VALUE_RECORD(ParsedRule, QV_FIELD(ruleAction, "ruleAction"), QV_FIELD(content, "content"),
                  QV_FIELD(ruleTarget, "ruleTarget"), QV_FIELD(ruleProvider, "ruleProvider"),
                  QV_FIELD(subRule, "subRule"), QV_FIELD(noResolve, "noResolve"),
                  QV_FIELD(src, "src"), QV_FIELD(unknownType, "unknownType"))

  // Never fails.
  static ParsedRule parse(const QString& line);
  QString format() const;
};

}  // namespace quorvex
