#pragma once
// The account screens' ports as a client with only the accounts joined has
// them: the user, the sign-in and its watch from the context's real
// AuthService; every other member answers as if nothing were there (no
// card, no confirmation, no chained exit) and the members of subsystems not
// built stay empty. Tests replace what their case is about.
#include <QPropertyNotifier>
#include <QWidget>

#include "account/auth_service.h"
#include "api/api_endpoint_settings.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "screens/account/account_ports.h"
#include "screens/account/site_open_bridge.h"
#include "shell/navigation/app_shell.h"

namespace quorvex::test {

inline QCoro::Task<std::optional<QString>> lastLoginEmailOf(AuthService* auth) {
  const LastLoginEmailRead read = co_await auth->readLastLoginEmail();
  co_return read.email;
}

inline AccountScreenPorts plainAccountPorts(AppContext& context) {
  AppContext* ctx = &context;
  AuthService* auth = &context.service<AuthService>();
  AccountScreenPorts p;
  p.currentUser = [auth] { return auth->currentUser(); };
  p.currentBlockReason = [auth] { return auth->blockNotice(); };
  p.signedIn = [auth] { return auth->authState() == AuthState::authenticated; };
  p.logout = [auth]() -> QCoro::Task<> { return auth->logout(); };
  p.lastLoginEmail = [auth] { return lastLoginEmailOf(auth); };
  p.registerLinks = [auth] {
    QList<QPair<QString, QString>> out;
    for (const SiteUrl& link : auth->registerUrls()) out.append({link.label, link.url});
    return out;
  };
  p.watchAccount = [auth](std::function<void()> onChange) -> WatchHandle {
    struct Watch {
      QPropertyNotifier user, state;
    };
    auto watch = std::make_shared<Watch>();
    watch->user = auth->bindableCurrentUser().addNotifier(onChange);
    watch->state = auth->bindableAuthState().addNotifier(onChange);
    return watch;
  };
  p.watchStatusCard = [](std::function<void()>) { return WatchHandle(); };
  p.watchPaymentConfirm = [](std::function<void()>) { return WatchHandle(); };
  p.chainedExitConfigured = []() -> QCoro::Task<bool> { co_return false; };
  p.wipeChainedExit = [](std::optional<QString>) -> QCoro::Task<> { co_return; };
  p.manualUpdateCheck = []() -> QCoro::Task<> { co_return; };
  p.statusCard = [] { return StatusCardState{}; };
  p.paymentConfirm = [] { return PaymentConfirmState{}; };
  p.startPaymentConfirm = [](const QString&) {};
  p.attachPaymentConfirm = [] { return WatchHandle(); };
  p.accountRefreshBusy = [] { return false; };
  p.refreshStatusCard = [] {};
  p.markSentToWeb = [] {};
  p.openShop = [](const QList<qint64>&, const QString&) {};
  p.openSite = [](QString url) { return openUrlQuietly(std::move(url)); };
  p.webHost = [ctx] { return ctx->service<ApiEndpointSettings>().webDomain(); };
  p.pushPage = [](QWidget* from, QWidget* page) {
    for (QWidget* w = from; w; w = w->parentWidget())
      if (auto* shell = qobject_cast<AppShell*>(w)) {
        shell->pushSubPage(page);
        return;
      }
    delete page;
  };
  p.handleExit = []() -> QCoro::Task<> { co_return; };
  p.appVersion = [] { return applicationVersionNumber(QStringLiteral("0.0.0")); };
  p.buildNumber = [] { return applicationBuildNumber(QStringLiteral("0")); };
  return p;
}

}  // namespace quorvex::test
