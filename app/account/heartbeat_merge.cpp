#include "account/heartbeat_merge.h"

namespace quorvex {
namespace {

bool mergeInt(const Json& data, const char* key, qint64& field, bool& any) {
  auto it = data.find(key);
  if (it == data.end()) return false;
  any = true;
  if (const auto v = readIntLenient(*it)) {
    if (*v == field) return false;
    field = *v;
    return true;
  }
  return false;
}

bool mergeText(const Json& data, const char* key, QString& field, const QString& nullValue, bool& any) {
  auto it = data.find(key);
  if (it == data.end()) return false;
  any = true;
  QString v;
  if (it->is_null()) v = nullValue;
  else if (it->is_string()) v = QString::fromStdString(it->get<std::string>());
  else return false;
  if (v == field) return false;
  field = v;
  return true;
}

}  // namespace

std::optional<UserInfo> mergeHeartbeatFields(const UserInfo& current, const Json& data) {
  if (!data.is_object()) return std::nullopt;
  UserInfo next = current;
  bool any = false;
  bool changed = false;
  changed |= mergeInt(data, "class", next.userClass, any);
  changed |= mergeInt(data, "plan_expire", next.planExpire, any);
  changed |= mergeInt(data, "transfer_used", next.transferUsed, any);
  changed |= mergeInt(data, "transfer_total", next.transferTotal, any);
  if (auto it = data.find("has_bought"); it != data.end()) {
    any = true;
    if (it->is_boolean() && it->get<bool>() != next.hasBought) {
      next.hasBought = it->get<bool>();
      changed = true;
    }
  }
  changed |= mergeText(data, "account_status", next.accountStatus, QStringLiteral("active"), any);
  changed |= mergeText(data, "plan_name", next.planName, QString(), any);
  changed |= mergeText(data, "plan_type", next.planType, QString(), any);
  changed |= mergeInt(data, "device_limit", next.deviceLimit, any);
  changed |= mergeInt(data, "device_count", next.deviceCount, any);
  changed |= mergeInt(data, "effective_device_count", next.effectiveDeviceCount, any);
  changed |= mergeInt(data, "lan_share_total", next.lanShareTotal, any);
  changed |= mergeInt(data, "lan_share_self_count", next.lanShareSelfCount, any);
  if (!any || !changed) return std::nullopt;
  return next;
}

}  // namespace quorvex
