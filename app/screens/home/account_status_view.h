#pragma once
// What the home screens show of the signed-in account's plan: its label,
// whether it is an enterprise line, the title and hint of the account
// card, the remaining-time text and whether traffic counts against a quota.
// Worked out from the user record alone, for when no lines' describer is
// plugged in.
#include <QString>
#include <optional>

#include "account/user_info.h"

namespace quorvex {

inline constexpr qint64 kLargePlanBytes = 214748364800;  // 200 GiB

struct HomeAccountStatus {
  QString planLabel;
  bool enterprise = false;
  QString title;
  std::optional<QString> hint;
  QString remainingText;
  // A traffic figure (and the usage bar) applies to this plan.
  bool showTraffic = false;
  bool trafficQuota = false;
  bool operator==(const HomeAccountStatus&) const = default;
};

// The six plan codes of enterprise lines, compared exactly.
bool isEnterprisePlanCode(const QString& planType);

// `nowSeconds` decides expiry; the default is the context's wall clock.
HomeAccountStatus describeHomeAccount(const UserInfo& user, std::optional<qint64> nowSeconds = std::nullopt);

}  // namespace quorvex
