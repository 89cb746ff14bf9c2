/*
 * Builds structs of callbacks over services looked up in the context, so that the scope switch,
 * the session boundary, the heartbeat and the account screens reach those services through ports.
 * Most lambdas hold raw service pointers taken once, here; a few keep the context and look the
 * service up when called. Nothing here owns a service, so the context has to outlive the ports it
 * fills. The screens' ports are returned first and installed by a separate call, which leaves the
 * caller room to fill further members in between.
 */
#include "root/compose_account.h"

#include <QPropertyNotifier>

#include "account/account_refresh.h"
#include "account/auth_service.h"
#include "api/api_endpoint_settings.h"
#include "core/core_status.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/app_version.h"
#include "foundation/logging/app_log.h"
#include "foundation/port_audit.h"
#include "profiles/revision_coordinator.h"
#include "profiles/subscription_service.h"
#include "profiles/user_rule_service.h"
#include "screens/account/account_ports.h"
#include "screens/account/site_open_bridge.h"
#include "secure_storage/vault/vault_read_coordinator.h"
#include "startup/config_debt_drain.h"
#include "startup/startup_coordinator.h"

namespace quorvex {

ScopeSwitchPorts composeScopeSwitchPorts(AppContext& context) {
  UserRuleService* rules = &context.service<UserRuleService>();
  ScopeSwitchPorts ports;
  ports.advanceLoadGeneration = [rules](QString service) {
    // The other services of the switch are not built yet.
    if (service == QLatin1String("UserRuleService")) rules->advanceAccountGeneration();
  };
  ports.publishUserRules = [rules](Json list, bool paused) { rules->publishFromScopeSwitch(list, paused); };
  return ports;
}

namespace {

// The reason is taken by value because a coroutine's frame keeps its own copy across the awaits,
// while the two pointers must stay valid until the refresh ends.
QCoro::Task<> refreshForBusinessChange(SubscriptionRevisionCoordinator* coordinator, AccountRefresh* refresh,
                                       QString reason) {
  // Noting the debt is awaited before the refresh starts, so a refresh that fails still leaves the
  // debt noted. An exception from the first await ends the coroutine and no refresh runs.
  auto owing = coordinator->noteConfigOwed(reason);
  co_await std::move(owing);
  auto refreshing = refresh->refresh(AccountRefreshSource::purchaseSuccess, true, true);
  const AccountRefreshResult result = co_await std::move(refreshing);
  Q_UNUSED(result);
}

}  // namespace

void joinSessionBoundary(AppContext& context, AccountRefresh* refresh, AccountBoundaryHooks& hooks) {
  VaultReadCoordinator* vault = &context.service<VaultReadCoordinator>();
  // The pending hand-off is the vault's ready pack: its staged file goes,
  // its key bytes are wiped.
  hooks.cancelPendingHandoff = [vault](QString reason) { vault->retireReadyPackForAuth(reason); };
  // The shop's plan data joins this reset when the shop services exist.
  hooks.resetForNewSession = [refresh] { refresh->resetForAuthBoundary(); };
  SubscriptionRevisionCoordinator* coordinator = &context.service<SubscriptionRevisionCoordinator>();
  hooks.businessChangeRefresh = [coordinator, refresh](QString reason) {
    // A QCoro task starts at once and runs on after its handle is dropped, so the hook returns at
    // the first suspension and its caller cannot tell when the refresh is done.
    auto running = refreshForBusinessChange(coordinator, refresh, std::move(reason));
    Q_UNUSED(running);
  };
}

HeartbeatPorts composeHeartbeatPorts(AppContext& context, AccountRefresh* refresh) {
  AppContext* ctx = &context;
  SubscriptionRevisionCoordinator* coordinator = &context.service<SubscriptionRevisionCoordinator>();
  HeartbeatPorts ports;
  ports.accountStatusChanged = [coordinator](QString status) { coordinator->accountStatus.set(status); };
  ConfigDebtPorts debt;
  debt.accountRoundActive = [refresh] { return refresh->busy(); };
  // Looked up at each call, so composing these ports does not need the startup coordinator to be
  // installed yet.
  debt.coreInitialized = [ctx] {
    return ctx->require<StartupCoordinator>().state().kind == CoordinatorState::Kind::ready;
  };
  debt.coreConnected = [ctx] { return ctx->service<CoreStatusProvider>().status.value() == CoreStatus::connected; };
  debt.lastDownloadCommit = [ctx] { return ctx->service<SubscriptionService>().lastDownloadCommit(); };
  context.require<PortAudit>().check(QStringLiteral("ConfigDebtPorts"), debt);
  Clock* clock = &context.service<ClockService>().clock();
  // The lambda carries its own copy of the debt ports, since the local struct ends with this
  // function.
  ports.drainConfigDebt = [coordinator, clock, debt] { return drainConfigDebt(coordinator, clock, debt); };
  return ports;
}

namespace {

// Reduces the stored read to its email; an empty optional passes through unchanged.
QCoro::Task<std::optional<QString>> lastEmail(AuthService* auth) {
  const LastLoginEmailRead read = co_await auth->readLastLoginEmail();
  co_return read.email;
}

}  // namespace

AccountScreenPorts accountScreenPorts(AppContext& context, const AccountScreenInputs& in) {
  AppContext* ctx = &context;
  AuthService* auth = &context.service<AuthService>();
  AccountScreenPorts account;
  // --- accounts ---
  account.currentUser = [auth] { return auth->currentUser(); };
  account.currentBlockReason = [auth] { return auth->blockNotice(); };
  account.signedIn = [auth] { return auth->authState() == AuthState::authenticated; };
  account.logout = [auth]() -> QCoro::Task<> { return auth->logout(); };
  account.lastLoginEmail = [auth] { return lastEmail(auth); };
  account.registerLinks = [auth] {
    QList<QPair<QString, QString>> out;
    for (const SiteUrl& link : auth->registerUrls()) out.append({link.label, link.url});
    return out;
  };
  // Both notifiers live in the returned handle, and dropping its last copy ends the watch.
  // Registering does not call onChange, so a caller reads the first values itself. A sign-in that
  // changes both the user and the state can call it twice.
  account.watchAccount = [auth](std::function<void()> onChange) -> WatchHandle {
    struct Watch {
      QPropertyNotifier user, state;
    };
    auto watch = std::make_shared<Watch>();
    watch->user = auth->bindableCurrentUser().addNotifier(onChange);
    watch->state = auth->bindableAuthState().addNotifier(onChange);
    return watch;
  };
  // --- the site, navigation and the application ---
  account.openSite = [](QString url) { return openUrlQuietly(std::move(url)); };
  // Host and port: a local run's double listens on a port of its own.
  account.webHost = [ctx] {
    const ApiEndpointSettings& endpoints = ctx->service<ApiEndpointSettings>();
    return endpoints.webDomain() + endpoints.portSuffix();
  };
  // The page changes hands here: it goes to the push function, or is deleted when none was given,
  // so a caller must not touch it afterwards.
  account.pushPage = [push = in.pushSubPage](QWidget*, QWidget* page) {
    if (push) push(page);
    else delete page;
  };
  account.rootContext = in.rootContext;
  account.handleExit = in.handleExit;
  account.appVersion = [] { return applicationVersionNumber(QStringLiteral("0.0.0")); };
  account.buildNumber = [] { return applicationBuildNumber(QStringLiteral("0")); };
  return account;
}

void installAccountScreens(AppContext& context, AccountScreenPorts account) {
  // The check comes before the move, which would leave the callbacks it inspects moved from.
  context.require<PortAudit>().check(QStringLiteral("AccountScreenPorts"), account);
  context.service<AccountScreenServices>().install(std::move(account));
}

}  // namespace quorvex
