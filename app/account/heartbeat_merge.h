#pragma once
// The account fields a heartbeat carries, merged into the user record.
#include <QString>
#include <optional>

#include "account/user_info.h"
#include "foundation/json/json.h"

namespace quorvex {

// The account fields an answer gives; none where it gives nothing usable.
struct AccountInfoPatch {
  std::optional<qint64> userClass, planExpire, transferUsed, transferTotal;
  std::optional<bool> hasBought;
  std::optional<QString> accountStatus, planName, planType;
  std::optional<qint64> deviceLimit, deviceCount, effectiveDeviceCount, lanShareTotal, lanShareSelfCount;
  // The answer named at least one of the keys, usable or not.
  bool namesAny = false;
};

// "account_status" present but null reads "active", "plan_name" and
// "plan_type" null read "".
AccountInfoPatch accountPatchOf(const Json& data);
// True as soon as one field the patch gives differs from the record's.
bool accountInfoChanged(const UserInfo& info, const AccountInfoPatch& patch);
// The record with every field the patch gives replaced; the rest (the
// identifier and e-mail among them) kept.
UserInfo copyAccountInfo(const UserInfo& info, const AccountInfoPatch& patch);

// The merged record, or nothing when the heartbeat names no field or
// changes none.
std::optional<UserInfo> mergeHeartbeatFields(const UserInfo& current, const Json& data);

}  // namespace quorvex
