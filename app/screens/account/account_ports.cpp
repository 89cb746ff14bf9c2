#include "screens/account/account_ports.h"

#include <QWidget>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

namespace {

QString remainingText(const UserInfo& user, qint64 nowSeconds) {
  if (user.planExpire <= 0) return localizedMessage(QStringLiteral("Long-term"), QStringLiteral("accountLongTerm"));
  const qint64 left = user.planExpire - nowSeconds;
  if (left <= 0) return localizedMessage(QStringLiteral("Expired"), QStringLiteral("accountExpired"));
  if (left < 86400) return localizedMessage(QStringLiteral("Expires today"), QStringLiteral("accountExpiresToday"));
  return localizedMessage(QStringLiteral("{x} days left"), QStringLiteral("accountDaysLeft"),
                          {QString::number(left / 86400)});
}

}  // namespace

AccountStatusView fallbackAccountStatus(const UserInfo& user, qint64 nowSeconds) {
  AccountStatusView view;
  view.planLabel = user.planName;
  view.lineClass = int(std::clamp<qint64>(user.userClass, 0, 2));
  view.remainingText = remainingText(user, nowSeconds);
  view.trafficLimited = user.transferTotal > 0;
  const std::optional<AccountBlockReason> reason = user.blockReason();
  view.blocked = reason.has_value();
  if (!reason) {
    view.title = view.remainingText;
    view.showTraffic = view.trafficLimited;
    return view;
  }
  switch (*reason) {
    case AccountBlockReason::disabled:
      view.blockKind = AccountDisplayIssue::suspended;
      view.title = localizedMessage(QStringLiteral("Account suspended"), QStringLiteral("accountSuspendedTitle"));
      break;
    case AccountBlockReason::trialExpired:
      view.blockKind = AccountDisplayIssue::expired;
      view.title = localizedMessage(QStringLiteral("Trial ended"), QStringLiteral("accountTrialEndedTitle"));
      break;
    case AccountBlockReason::planExpired:
      view.blockKind = AccountDisplayIssue::expired;
      view.title = localizedMessage(QStringLiteral("Plan expired"), QStringLiteral("accountPlanExpiredTitle"));
      break;
    case AccountBlockReason::trafficExhausted:
      view.blockKind = AccountDisplayIssue::trafficDepleted;
      view.title = localizedMessage(QStringLiteral("Traffic used up"), QStringLiteral("accountTrafficUsedUpTitle"));
      break;
  }
  return view;
}

std::function<AccountStatusView(const UserInfo&)> statusDescriber(const AccountScreenPorts& ports) {
  if (ports.describeStatus) return ports.describeStatus;
  return [](const UserInfo& user) { return fallbackAccountStatus(user, appClock().nowMs() / 1000); };
}

AccountScreenPorts accountScreenPorts() { return AppContext::current().service<AccountScreenServices>().ports(); }

QString blockReasonName(AccountBlockReason reason) {
  switch (reason) {
    case AccountBlockReason::disabled: return QStringLiteral("disabled");
    case AccountBlockReason::trafficExhausted: return QStringLiteral("trafficExhausted");
    case AccountBlockReason::trialExpired: return QStringLiteral("trialExpired");
    case AccountBlockReason::planExpired: return QStringLiteral("planExpired");
  }
  return {};
}

QString entryName(AccountBlockDialogOpener entry) {
  return entry == AccountBlockDialogOpener::authGate ? QStringLiteral("authGate") : QStringLiteral("startButton");
}

QString actionTypeName(StatusCardActionKind kind) {
  switch (kind) {
    case StatusCardActionKind::cs: return QStringLiteral("cs");
    case StatusCardActionKind::web: return QStringLiteral("web");
    case StatusCardActionKind::upgrade: return QStringLiteral("upgrade");
    case StatusCardActionKind::shop: return QStringLiteral("shop");
  }
  return {};
}

}  // namespace quorvex
