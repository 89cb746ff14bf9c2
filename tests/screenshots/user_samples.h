#pragma once
// The signed-in member the account and payment screenshots show: a
// personal Pro plan with traffic used and an invite code.
#include <QDateTime>

#include "account/user_info.h"

namespace quorvex::samples {

inline UserInfo member() {
  UserInfo u;
  u.id = 7;
  u.email = QStringLiteral("mei.lin@example.com");
  u.planName = QStringLiteral("个人套餐 Pro · 月付");
  u.planType = QStringLiteral("P");
  u.userClass = 3;
  u.hasBought = true;
  u.planExpire = QDateTime::currentSecsSinceEpoch() + 23 * 86400 + 600;
  u.transferUsed = 38LL * 1024 * 1024 * 1024 + 512LL * 1024 * 1024;
  u.transferTotal = 100LL * 1024 * 1024 * 1024;
  u.inviteCode = QStringLiteral("QX7K2M");
  u.inviteNum = 5;
  u.paybackRate = 12.5;
  return u;
}

// The same member the day after the plan ran out.
inline UserInfo expiredMember() {
  UserInfo u = member();
  u.accountStatus = QStringLiteral("expired");
  u.planExpire = QDateTime::currentSecsSinceEpoch() - 86400;
  return u;
}

}  // namespace quorvex::samples
