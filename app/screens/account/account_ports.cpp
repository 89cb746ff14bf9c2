#include "screens/account/account_ports.h"

#include <QCoreApplication>
#include <QWidget>

#include "account/auth_service.h"
#include "api/api_endpoint_settings.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/account/site_open_bridge.h"
#include "shell/navigation/app_shell.h"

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

void AccountScreenPorts::fillDefaults() {
  AppContext* context = &AppContext::current();
  auto auth = [context]() -> AuthService& { return context->service<AuthService>(); };
  if (!currentUser) currentUser = [auth] { return auth().currentUser(); };
  if (!currentBlockReason) currentBlockReason = [auth] { return auth().blockNotice(); };
  if (!signedIn) signedIn = [auth] { return auth().authState() == AuthState::authenticated; };
  if (!logout) logout = [auth]() -> QCoro::Task<> { return auth().logout(); };
  if (!lastLoginEmail)
    lastLoginEmail = [context]() -> QCoro::Task<std::optional<QString>> {
      const LastLoginEmailRead read = co_await context->service<AuthService>().readLastLoginEmail();
      co_return read.email;
    };
  if (!registerLinks)
    registerLinks = [auth] {
      QList<QPair<QString, QString>> out;
      for (const SiteUrl& link : auth().registerUrls()) out.append({link.label, link.url});
      return out;
    };
  if (!watchAccount)
    watchAccount = [auth](std::function<void()> onChange) -> WatchHandle {
      struct Watch {
        QPropertyNotifier user, state;
      };
      auto watch = std::make_shared<Watch>();
      watch->user = auth().bindableCurrentUser().addNotifier(onChange);
      watch->state = auth().bindableAuthState().addNotifier(onChange);
      return watch;
    };
  if (!watchStatusCard) watchStatusCard = [](std::function<void()>) { return WatchHandle(); };
  if (!watchPaymentConfirm) watchPaymentConfirm = [](std::function<void()>) { return WatchHandle(); };
  if (!rootContext) rootContext = []() -> QWidget* { return nullptr; };
  if (!describeStatus)
    describeStatus = [](const UserInfo& user) { return fallbackAccountStatus(user, appClock().nowMs() / 1000); };
  if (!chainedExitConfigured) chainedExitConfigured = []() -> QCoro::Task<bool> { co_return false; };
  if (!wipeChainedExit) wipeChainedExit = [](std::optional<QString>) -> QCoro::Task<> { co_return; };
  if (!statusCard) statusCard = [] { return StatusCardState{}; };
  if (!paymentConfirm) paymentConfirm = [] { return PaymentConfirmState{}; };
  if (!startPaymentConfirm) startPaymentConfirm = [](const QString&) {};
  if (!attachPaymentConfirm) attachPaymentConfirm = [] { return WatchHandle(); };
  if (!accountRefreshBusy) accountRefreshBusy = [] { return false; };
  if (!refreshStatusCard) refreshStatusCard = [] {};
  if (!markSentToWeb) markSentToWeb = [] {};
  if (!openShop) openShop = [](const QList<qint64>&, const QString&) {};
  if (!openChat) openChat = [](QWidget*) {};
  if (!openSite)
    openSite = [](QString url) -> QCoro::Task<OpenUrlResult> {
      auto opening = openUrlQuietly(std::move(url));
      const QString name = co_await std::move(opening);
      if (name == QLatin1String("opened")) co_return OpenUrlResult::opened;
      if (name == QLatin1String("copiedLink")) co_return OpenUrlResult::copiedLink;
      co_return OpenUrlResult::failed;
    };
  if (!webHost) webHost = [context] { return context->service<ApiEndpointSettings>().webDomain(); };
  if (!pushPage)
    pushPage = [](QWidget* from, QWidget* page) {
      for (QWidget* w = from; w; w = w->parentWidget())
        if (auto* shell = qobject_cast<AppShell*>(w)) {
          shell->pushSubPage(page);
          return;
        }
      delete page;
    };
  if (!trustedWifiPage) trustedWifiPage = [] { return nullptr; };
  if (!failoverDiagnosticsPage) failoverDiagnosticsPage = [] { return nullptr; };
  if (!trafficSourcePage) trafficSourcePage = [] { return nullptr; };
  if (!handleExit) handleExit = []() -> QCoro::Task<> { co_return; };
  if (!appVersion) appVersion = [] { return applicationVersionNumber(QStringLiteral("0.0.0")); };
  if (!buildNumber) buildNumber = [] { return applicationBuildNumber(QStringLiteral("0")); };
}

AccountScreenPorts AccountScreenServices::filled() const {
  AccountScreenPorts copy = ports_;
  copy.fillDefaults();
  return copy;
}

AccountScreenPorts accountScreenPorts() { return AppContext::current().service<AccountScreenServices>().filled(); }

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
