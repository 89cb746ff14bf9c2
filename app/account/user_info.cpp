#include "account/user_info.h"

#include <QStringList>
#include <cmath>

namespace quorvex {
namespace {

using Json = UserInfo::Json;

const Json* member(const Json& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() || it->is_null() ? nullptr : &*it;
}

std::optional<qint64> requiredInt(const Json& map, const char* key) {
  const Json* v = member(map, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<qint64>();
}

std::optional<QString> requiredText(const Json& map, const char* key) {
  const Json* v = member(map, key);
  if (!v || !v->is_string()) return std::nullopt;
  return QString::fromStdString(v->get<std::string>());
}

QString textOr(const Json& map, const char* key, QString fallback) {
  return requiredText(map, key).value_or(std::move(fallback));
}

qint64 intOr(const Json& map, const char* key, qint64 fallback) {
  return requiredInt(map, key).value_or(fallback);
}

qint64 lenientOr(const Json& map, const char* key, qint64 fallback) {
  const Json* v = member(map, key);
  if (!v) return fallback;
  return readIntLenient(*v).value_or(fallback);
}

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

std::optional<qint64> readIntLenient(const Json& value) {
  if (value.is_number_integer()) return value.get<qint64>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
    return static_cast<qint64>(std::trunc(d));
  }
  if (value.is_string()) {
    bool ok = false;
    const qint64 n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok, 10);
    if (ok) return n;
  }
  return std::nullopt;
}

std::optional<UserInfo> UserInfo::fromJson(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  auto id = requiredInt(map, "id");
  auto email = requiredText(map, "email");
  auto planName = requiredText(map, "plan_name");
  auto planExpire = requiredInt(map, "plan_expire");
  auto used = requiredInt(map, "transfer_used");
  auto total = requiredInt(map, "transfer_total");
  if (!id || !email || !planName || !planExpire || !used || !total) return std::nullopt;
  UserInfo u;
  u.id = *id;
  u.email = *email;
  u.planName = *planName;
  u.planType = textOr(map, "plan_type", {});
  u.planExpire = *planExpire;
  u.transferUsed = *used;
  u.transferTotal = *total;
  u.userClass = intOr(map, "class", 0);
  if (const Json* b = member(map, "has_bought"); b && b->is_boolean()) {
    u.hasBought = b->get<bool>();
  } else {
    u.hasBought = (u.planType == "P" || u.planType.isEmpty()) && u.userClass >= 3;
  }
  u.accountStatus = textOr(map, "account_status", QStringLiteral("active"));
  u.deviceLimit = lenientOr(map, "device_limit", 0);
  u.deviceCount = lenientOr(map, "device_count", 0);
  u.effectiveDeviceCount = lenientOr(map, "effective_device_count", u.deviceCount);
  u.lanShareTotal = lenientOr(map, "lan_share_total", 0);
  u.lanShareSelfCount = lenientOr(map, "lan_share_self_count", 0);
  u.suspendReason = requiredText(map, "suspend_reason");
  u.inviteCode = textOr(map, "invite_code", {});
  u.inviteNum = intOr(map, "invite_num", 0);
  if (const Json* r = member(map, "payback_rate"); r && r->is_number()) u.paybackRate = r->get<double>();
  return u;
}

UserInfo::Json UserInfo::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["email"] = email.toStdString();
  j["plan_name"] = planName.toStdString();
  j["plan_type"] = planType.toStdString();
  j["plan_expire"] = planExpire;
  j["transfer_used"] = transferUsed;
  j["transfer_total"] = transferTotal;
  j["class"] = userClass;
  j["has_bought"] = hasBought;
  j["account_status"] = accountStatus.toStdString();
  j["device_limit"] = deviceLimit;
  j["device_count"] = deviceCount;
  j["effective_device_count"] = effectiveDeviceCount;
  j["lan_share_total"] = lanShareTotal;
  j["lan_share_self_count"] = lanShareSelfCount;
  j["suspend_reason"] = suspendReason ? Json(suspendReason->toStdString()) : Json();
  j["invite_code"] = inviteCode.toStdString();
  j["invite_num"] = inviteNum;
  j["payback_rate"] = paybackRate;
  return j;
}

bool UserInfo::isPersonalPaidPlan() const {
  return (planType == "P" || planType.isEmpty()) && hasBought && userClass >= 3;
}

bool UserInfo::isUnlimitedPersonal() const {
  return isPersonalPaidPlan() && transferTotal > 214748364799LL;
}

bool UserInfo::isExemptFromTrafficBlock() const {
  static const QStringList exempt{"ES", "EL", "CP", "CI", "CO"};
  return isUnlimitedPersonal() || exempt.contains(planType.toUpper());
}

std::optional<AccountBlockReason> UserInfo::blockReason() const {
  const auto expired = hasBought ? AccountBlockReason::planExpired : AccountBlockReason::trialExpired;
  if (accountStatus == "disabled") return AccountBlockReason::disabled;
  if (accountStatus == "traffic_exhausted")
    return isExemptFromTrafficBlock() ? AccountBlockReason::disabled
                                      : AccountBlockReason::trafficExhausted;
  if (accountStatus == "expired") return expired;
  if (userClass != 0) return std::nullopt;
  return expired;
}

bool isBusinessChange(const UserInfo& a, const UserInfo& b) {
  return a.accountStatus != b.accountStatus || a.userClass != b.userClass ||
         a.hasBought != b.hasBought || a.planExpire != b.planExpire;
}

QString describeBusinessChange(const UserInfo& a, const UserInfo& b) {
  QStringList parts;
  const QString arrow = QString::fromUtf8("→");
  if (a.accountStatus != b.accountStatus)
    parts << QStringLiteral("account_status ") + a.accountStatus + arrow + b.accountStatus;
  if (a.userClass != b.userClass)
    parts << QStringLiteral("class %1").arg(a.userClass) + arrow + QString::number(b.userClass);
  if (a.hasBought != b.hasBought)
    parts << QStringLiteral("has_bought ") + boolText(a.hasBought) + arrow + boolText(b.hasBought);
  if (a.planExpire != b.planExpire)
    parts << QStringLiteral("plan_expire %1").arg(a.planExpire) + arrow +
                 QString::number(b.planExpire);
  return parts.join(", ");
}

}  // namespace quorvex
