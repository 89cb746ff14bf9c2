#pragma once
// What the screens and the line services make of the signed-in account:
// the plan label, line kind, remaining time, title and hint, and whether
// the line services may prompt or test lines now.
//
//   const AccountStatusView view = describeAccountStatus(user, nowSeconds);
//   if (!describeAccountBlock(user, {}, nowSeconds).usable) ...
#include <QString>
#include <optional>

#include "account/user_info.h"
#include "models/enums/service_enums.h"

namespace quorvex {

struct AccountStatusView {
  QString planLabel;
  QString lineKind;
  QString remainingText;  // "剩余 12 天", "今天到期", "长期可用", "已到期"
  QString title;          // the remaining-time text, or the blocked account's status line
  std::optional<QString> hint;
  // The traffic figure is shown: only while the account is usable.
  bool showTraffic = false;
  // The plan counts traffic against a quota, blocked or not.
  bool trafficLimited = false;
  bool blocked = false;
  int lineClass = 0;  // 1 for a data plan, 2 for the other enterprise plans
  AccountDisplayIssue blockKind = AccountDisplayIssue::none;
  bool operator==(const AccountStatusView&) const = default;
};

enum class AccountBlockKind { disabled, expired, trafficExhausted, suspended };

struct AccountBlock {
  bool usable = true;
  std::optional<AccountBlockKind> kind;
  QString title;
  QString hint;
  bool operator==(const AccountBlock&) const = default;
};

// `remainingSeconds` counts only when the record has no expiry.
AccountStatusView buildAccountStatusView(const UserInfo& user, qint64 nowSeconds, qint64 remainingSeconds = 0);
AccountStatusView describeAccountStatus(const UserInfo& user, qint64 nowSeconds);

// Without a user record the account state's status text decides
// ("disabled", "expired", "traffic_exhausted"; anything else is usable).
AccountBlock describeAccountBlock(const std::optional<UserInfo>& user, const std::optional<QString>& stateStatus,
                                  qint64 nowSeconds);

QString accountBlockKindName(AccountBlockKind kind);

}  // namespace quorvex
