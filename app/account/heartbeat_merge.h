#pragma once
// The account fields a heartbeat carries, merged into the user record.
#include <optional>

#include "account/user_info.h"
#include "foundation/json/json.h"

namespace quorvex {

// The merged record, or nothing when the heartbeat names no field or
// changes none.
std::optional<UserInfo> mergeHeartbeatFields(const UserInfo& current, const Json& data);

}  // namespace quorvex
