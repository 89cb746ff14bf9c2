#include "account/heartbeat_merge.h"

namespace quorvex {
namespace {

void readInt(const Json& data, const char* key, std::optional<qint64>& into, bool& any) {
  auto it = data.find(key);
  if (it == data.end()) return;
  any = true;
  into = readIntLenient(*it);
}

void readText(const Json& data, const char* key, std::optional<QString>& into, const QString& nullValue, bool& any) {
  auto it = data.find(key);
  if (it == data.end()) return;
  any = true;
  if (it->is_null()) into = nullValue;
  else if (it->is_string()) into = QString::fromStdString(it->get<std::string>());
}

template <class T>
bool differs(const std::optional<T>& given, const T& field) {
  return given && *given != field;
}

template <class T>
void take(const std::optional<T>& given, T& field) {
  if (given) field = *given;
}

}  // namespace

AccountInfoPatch accountPatchOf(const Json& data) {
  AccountInfoPatch p;
  if (!data.is_object()) return p;
  bool& any = p.namesAny;
  readInt(data, "class", p.userClass, any);
  readInt(data, "plan_expire", p.planExpire, any);
  readInt(data, "transfer_used", p.transferUsed, any);
  readInt(data, "transfer_total", p.transferTotal, any);
  if (auto it = data.find("has_bought"); it != data.end()) {
    any = true;
    if (it->is_boolean()) p.hasBought = it->get<bool>();
  }
  readText(data, "account_status", p.accountStatus, QStringLiteral("active"), any);
  readText(data, "plan_name", p.planName, QString(), any);
  readText(data, "plan_type", p.planType, QString(), any);
  readInt(data, "device_limit", p.deviceLimit, any);
  readInt(data, "device_count", p.deviceCount, any);
  readInt(data, "effective_device_count", p.effectiveDeviceCount, any);
  readInt(data, "lan_share_total", p.lanShareTotal, any);
  readInt(data, "lan_share_self_count", p.lanShareSelfCount, any);
  return p;
}

bool accountInfoChanged(const UserInfo& info, const AccountInfoPatch& p) {
  return differs(p.userClass, info.userClass) || differs(p.planExpire, info.planExpire) ||
         differs(p.transferUsed, info.transferUsed) || differs(p.transferTotal, info.transferTotal) ||
         differs(p.hasBought, info.hasBought) || differs(p.accountStatus, info.accountStatus) ||
         differs(p.planName, info.planName) || differs(p.planType, info.planType) ||
         differs(p.deviceLimit, info.deviceLimit) || differs(p.deviceCount, info.deviceCount) ||
         differs(p.effectiveDeviceCount, info.effectiveDeviceCount) || differs(p.lanShareTotal, info.lanShareTotal) ||
         differs(p.lanShareSelfCount, info.lanShareSelfCount);
}

UserInfo copyAccountInfo(const UserInfo& info, const AccountInfoPatch& p) {
  UserInfo next = info;
  take(p.userClass, next.userClass);
  take(p.planExpire, next.planExpire);
  take(p.transferUsed, next.transferUsed);
  take(p.transferTotal, next.transferTotal);
  take(p.hasBought, next.hasBought);
  take(p.accountStatus, next.accountStatus);
  take(p.planName, next.planName);
  take(p.planType, next.planType);
  take(p.deviceLimit, next.deviceLimit);
  take(p.deviceCount, next.deviceCount);
  take(p.effectiveDeviceCount, next.effectiveDeviceCount);
  take(p.lanShareTotal, next.lanShareTotal);
  take(p.lanShareSelfCount, next.lanShareSelfCount);
  return next;
}

std::optional<UserInfo> mergeHeartbeatFields(const UserInfo& current, const Json& data) {
  const AccountInfoPatch patch = accountPatchOf(data);
  if (!patch.namesAny || !accountInfoChanged(current, patch)) return std::nullopt;
  return copyAccountInfo(current, patch);
}

}  // namespace quorvex
