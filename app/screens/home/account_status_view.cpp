/*
 * Turns a user record into the texts and flags the home screen shows, taking the wording from
 * buildAccountStatusView and adding the enterprise mark.
 */
#include "screens/home/account_status_view.h"

#include "foundation/async/clock.h"
#include "lines/account_status.h"

namespace quorvex {

// The match is exact and case-sensitive, so callers normalise first, as describeHomeAccount does:
// " ef " becomes "EF" and matches.
bool isEnterprisePlanCode(const QString& planType) {
  static const QStringList codes{QStringLiteral("EF"), QStringLiteral("ES"), QStringLiteral("EL"),
                                 QStringLiteral("CP"), QStringLiteral("CI"), QStringLiteral("CO")};
  return codes.contains(planType);
}

HomeAccountStatus describeHomeAccount(const UserInfo& user, std::optional<qint64> nowSeconds) {
  // A caller can pass a fixed time in seconds; otherwise the clock's milliseconds are cut to whole
  // seconds, 1999 ms giving 1.
  const AccountStatusView status = buildAccountStatusView(user, nowSeconds.value_or(appClock().nowMs() / 1000));
  HomeAccountStatus view;
  view.planLabel = status.planLabel;
  view.enterprise = isEnterprisePlanCode(user.planType.trimmed().toUpper());
  view.title = status.title;
  view.hint = status.hint;
  view.remainingText = status.remainingText;
  // The dashboard shows the figure of a counted plan also while blocked.
  view.trafficQuota = status.trafficLimited;
  view.showTraffic = status.trafficLimited;
  return view;
}

}  // namespace quorvex
