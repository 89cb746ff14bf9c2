/*
 * Supplies the account screens with a copy of the installed ports, a status describer that works
 * whether or not one is plugged in, and the enum names used in log lines.
 */
#include "screens/account/account_ports.h"

#include <QWidget>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

AccountStatusView fallbackAccountStatus(const UserInfo& user, qint64 nowSeconds) {
  return buildAccountStatusView(user, nowSeconds);
}

// The result holds a copy of the port or a lambda without captures, so it stays usable after
// `ports` is gone.
std::function<AccountStatusView(const UserInfo&)> statusDescriber(const AccountScreenPorts& ports) {
  if (ports.describeStatus) return ports.describeStatus;
  // The clock is read at each call, not when the describer is made; dividing by 1000 turns
  // milliseconds into the whole seconds the status expects.
  return [](const UserInfo& user) { return fallbackAccountStatus(user, appClock().nowMs() / 1000); };
}

AccountScreenPorts accountScreenPorts() { return AppContext::current().service<AccountScreenServices>().ports(); }

QString blockReasonName(AccountBlockReason reason) {
  // Without a default case the compiler can warn when a new reason lacks a name; a value outside
  // the enum gives an empty string.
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
