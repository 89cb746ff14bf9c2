#include "account/user_info.h"

#include <QStringList>
#include <cmath>

#include "foundation/json/record.h"

namespace quorvex {
namespace {

using Json = UserInfo::Json;

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// A whole number as the service types it: a real or a text is not one.
struct WholeNumberCodec {
  static qint64 read(const Json& value) {
    if (!value.is_number_integer())
      throw JsonReadError({}, QStringLiteral("expected a whole number, got ") + jsonKindName(value));
    return value.get<qint64>();
  }
  static Json write(qint64 value) { return Json(value); }
};

// The counts the service has sent in every form over time.
struct LenientCountCodec {
  static qint64 read(const Json& value) {
    if (const auto n = readIntLenient(value)) return *n;
    throw JsonReadError({}, QStringLiteral("expected a count, got ") + jsonKindName(value));
  }
  static Json write(qint64 value) { return Json(value); }
};

bool givesCount(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && readIntLenient(*it).has_value();
}

// Without its identity, plan and traffic the record is of no use; any other
// value of the wrong kind reads as if it were absent. Described by hand rather
// than with QV_DESCRIBE_RECORD because the read has a finishing step.
struct UserInfoDesc {
  using Self_ = UserInfo;
  static constexpr std::string_view recordName = "UserInfo";
  static const auto& fields() {
    static const auto all = std::make_tuple(
        QV_FIELD(id, "id", rec::essential, rec::codec<WholeNumberCodec>),
        QV_FIELD(email, "email", rec::essential),
        QV_FIELD(planName, "plan_name", rec::essential),
        QV_FIELD(planType, "plan_type", rec::tolerant),
        QV_FIELD(planExpire, "plan_expire", rec::essential, rec::codec<WholeNumberCodec>),
        QV_FIELD(transferUsed, "transfer_used", rec::essential, rec::codec<WholeNumberCodec>),
        QV_FIELD(transferTotal, "transfer_total", rec::essential, rec::codec<WholeNumberCodec>),
        QV_FIELD(userClass, "class", rec::tolerant, rec::codec<WholeNumberCodec>),
        QV_FIELD(hasBought, "has_bought", rec::tolerant),
        QV_FIELD(accountStatus, "account_status", rec::tolerant),
        QV_FIELD(deviceLimit, "device_limit", rec::tolerant, rec::codec<LenientCountCodec>),
        QV_FIELD(deviceCount, "device_count", rec::tolerant, rec::codec<LenientCountCodec>),
        QV_FIELD(effectiveDeviceCount, "effective_device_count", rec::tolerant,
                 rec::codec<LenientCountCodec>),
        QV_FIELD(lanShareTotal, "lan_share_total", rec::tolerant, rec::codec<LenientCountCodec>),
        QV_FIELD(lanShareSelfCount, "lan_share_self_count", rec::tolerant,
                 rec::codec<LenientCountCodec>),
        QV_FIELD(suspendReason, "suspend_reason", rec::tolerant),
        QV_FIELD(inviteCode, "invite_code", rec::tolerant),
        QV_FIELD(inviteNum, "invite_num", rec::tolerant, rec::codec<WholeNumberCodec>),
        QV_FIELD(paybackRate, "payback_rate", rec::tolerant));
    return all;
  }

  static void afterRead(UserInfo& u, const Json& object) {
    // Without a purchase flag, a personal plan of class 3 or above counts as
    // bought.
    const auto bought = object.find("has_bought");
    if (bought == object.end() || !bought->is_boolean())
      u.hasBought = (u.planType == "P" || u.planType.isEmpty()) && u.userClass >= 3;
    if (!givesCount(object, "effective_device_count")) u.effectiveDeviceCount = u.deviceCount;
  }
};

}  // namespace

[[maybe_unused]] static UserInfoDesc quorvexRecordDesc(const UserInfo&) { return {}; }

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
  return rec::readUsableRecord<UserInfo>(map);
}

UserInfo::Json UserInfo::toJson() const { return rec::writeRecord(*this); }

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
