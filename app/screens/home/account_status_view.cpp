#include "screens/home/account_status_view.h"

#include "foundation/async/clock.h"
#include "l10n/localized_message.h"

namespace quorvex {

bool isEnterprisePlanCode(const QString& planType) {
  static const QStringList codes{QStringLiteral("EF"), QStringLiteral("ES"), QStringLiteral("EL"),
                                 QStringLiteral("CP"), QStringLiteral("CI"), QStringLiteral("CO")};
  return codes.contains(planType);
}

namespace {

bool trafficCounted(const UserInfo& user, const QString& type) {
  if (user.transferTotal < 1) return false;
  if (type == QStringLiteral("EF") || type == QStringLiteral("A") || type == QStringLiteral("T")) return true;
  if (!type.isEmpty() && type != QStringLiteral("P")) return false;
  return !(user.hasBought && user.userClass >= 3 && user.transferTotal >= kLargePlanBytes);
}

QString remainingText(const UserInfo& user, qint64 now) {
  const bool expired = user.accountStatus == QStringLiteral("expired") || user.userClass == 0 ||
                       (user.planExpire > 0 && user.planExpire <= now);
  if (expired) return localizedMessage(QStringLiteral("Expired"), QStringLiteral("homeAccountExpired"));
  if (user.planExpire <= 0) return localizedMessage(QStringLiteral("No expiry"), QStringLiteral("homeLongTerm"));
  const qint64 left = user.planExpire - now;
  if (left < 86400) return localizedMessage(QStringLiteral("Expires today"), QStringLiteral("homeExpiresToday"));
  return localizedMessage(QStringLiteral("{x} days left"), QStringLiteral("homeDaysRemaining"),
                          {QString::number(left / 86400)});
}

}  // namespace

HomeAccountStatus describeHomeAccount(const UserInfo& user, std::optional<qint64> nowSeconds) {
  const qint64 now = nowSeconds.value_or(appClock().nowMs() / 1000);
  const QString type = user.planType.trimmed().toUpper();
  HomeAccountStatus view;
  view.enterprise = isEnterprisePlanCode(user.planType);
  if (!user.planName.trimmed().isEmpty()) {
    view.planLabel = user.planName.trimmed();
  } else if (view.enterprise) {
    view.planLabel = localizedMessage(QStringLiteral("Enterprise plan"), QStringLiteral("homePlanEnterprise"));
  } else if (type == QStringLiteral("T") || type == QStringLiteral("A")) {
    view.planLabel = localizedMessage(QStringLiteral("Data plan"), QStringLiteral("homePlanTraffic"));
  } else if (!user.hasBought) {
    view.planLabel = localizedMessage(QStringLiteral("Sign-up trial"), QStringLiteral("homePlanTrial"));
  } else {
    view.planLabel = localizedMessage(QStringLiteral("Personal plan"), QStringLiteral("homePlanPersonal"));
  }
  view.remainingText = remainingText(user, now);
  view.trafficQuota = trafficCounted(user, type);
  view.showTraffic = view.trafficQuota;
  if (const auto reason = user.blockReason()) {
    switch (*reason) {
      case AccountBlockReason::disabled: view.title = localizedMessage(QStringLiteral("Account disabled"), QStringLiteral("homeAccountDisabled")); break;
      case AccountBlockReason::planExpired: view.title = localizedMessage(QStringLiteral("Plan expired"), QStringLiteral("homePlanExpired")); break;
      case AccountBlockReason::trafficExhausted: view.title = localizedMessage(QStringLiteral("Data used up"), QStringLiteral("homeTrafficExhausted")); break;
      case AccountBlockReason::trialExpired: view.title = localizedMessage(QStringLiteral("Trial ended"), QStringLiteral("homeTrialEnded")); break;
    }
    view.hint = localizedMessage(QStringLiteral("Tap to see plans"), QStringLiteral("homeViewPlans"));
  } else {
    view.title = view.remainingText;
  }
  if (user.suspendReason && !user.suspendReason->trimmed().isEmpty()) view.hint = user.suspendReason->trimmed();
  return view;
}

}  // namespace quorvex
