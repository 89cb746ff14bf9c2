// The client root's subsystem steps: each subsystem's composition as one
// step of buildRoot (the desktop proxy probe, the profiles with the apply,
// the chain and the settings, the TUN authorization, the network
// environment, the account with its refresh, heartbeat and session hooks,
// the diagnostics, the updates, the lines, the messages).
#include "core/core_log_events.h"
#include "diagnostics/local_rescue.h"
#include "root/client_root.h"
#include "root/client_root_parts.h"
#include "lines/delay_tests.h"
#include "lines/line_services.h"
#include "net_env/lan_services.h"
#include "screens/settings/tools_rows.h"
#include "net_env/net_env_install.h"
#include "root/compose_account.h"
#include "traffic/traffic_sampler.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex {

using namespace client_root_parts;

void ClientRoot::installProbes() { installResidualProxyProbe(*context_, controller_); }

void ClientRoot::plugProfiles() {
  connectProfileServices(*context_, controller_);
  composeApply(*context_, controller_);
  watches_ << joinApplyGuard(*context_, controller_);
  composeChain(*context_, controller_, [this](QWidget* page) {
    if (shell_) shell_->pushSubPage(page);
  });
  composeSettings(*context_, *controller_, settingsHooks());
  // The tools page's rows of other subsystems.
  joinSupportTools(*context_, context_->require<ToolsRows>(), settingsHooks().pushSubPage);
  joinDiagnosticsTools(*context_, context_->require<ToolsRows>());
  plugProfileImports();
}

void ClientRoot::plugTunAuthorization() {
  useTunAuthorizationDialog(*context_);
  // What the authorization asks of start-up: is it ready, is the attempt
  // that asked still the current one, and the core restart (a takeover of
  // a start-up run still going).
  TunAuthorizationPorts& tun = context_->service<TunAuthorizationService>().ports();
  StartupCoordinator* coordinator = &context_->require<StartupCoordinator>();
  StartupControl* control = &context_->service<StartupControl>();
  tun.startupReady = [coordinator] { return coordinator->state().isReady(); };
  tun.startupReadyOrConnecting = [coordinator] {
    const CoordinatorState::Kind kind = coordinator->state().kind;
    return kind == CoordinatorState::Kind::ready || kind == CoordinatorState::Kind::starting;
  };
  tun.isStartupAttemptCurrent = [coordinator](std::optional<StartupAttemptToken> token) {
    return !token || (token->epoch == coordinator->epoch() && token->attempt == coordinator->token());
  };
  tun.restartCore = [coordinator, control](std::optional<StartupAttemptToken> token) {
    std::optional<StartupAttemptLease> hint;
    if (token) {
      StartupAttemptLease lease = coordinator->lease();
      lease.epoch = token->epoch;
      lease.token = token->attempt;
      hint = std::move(lease);
    }
    return restartCoreForTun(std::move(hint), control->ports().desired());
  };
  // Its failures are told in a toast, with the retry as its action.
  context_->service<TunAuthorizationService>().ports().showGlobalNotice =
      [](const QString& message, std::optional<QString> actionLabel, std::function<void()> action) {
        std::optional<ToastAction> button;
        if (actionLabel && action) button = ToastAction{*actionLabel, std::move(action)};
        showToast(message, std::move(button));
      };
  audit().check(QStringLiteral("TunAuthorizationPorts"), tun);
  // The core's errors the throttle lets through: a 3 s toast, not logged again.
  context_->service<CoreLogRouting>().showNotice = [](const QString& text) {
    showToast(text, std::nullopt, true, kToastDuration);
  };
  audit().check(QStringLiteral("CoreLogRouting"), context_->service<CoreLogRouting>());
}

// The network environment: the local address, the network's kinds with the
// plug-ins, the public address detection, the LAN services with their
// session-start, meta and resume steps and the scanners' resumes, and the
// scanners joined to the system proxy with the dashboard's sources. Its
// dashboard and shell joins are made where those screens are built.
void ClientRoot::plugNetworkEnvironment() {
  AppContext& context = *context_;
  localAddress_ = composeLocalAddress(controller_->state(), *afterFirstWindow_);
  network_ = composeNetworkWatch(context, *controller_, *localAddress_, *afterFirstWindow_);
  detection_ = std::make_unique<NetworkDetection>(controller_->state(), controller_->derived(), controller_->debouncer());
  NetworkEnvironmentDeps netEnv{controller_, &context.require<SessionStartSteps>(), resumeSteps_.get(), {}, {}};
  joinEnvScanners(context, controller_, netEnv);
  installNetworkEnvironment(context, std::move(netEnv));
  installLanPanel(context, controller_->state());
  composeLanConsent(context, controller_, QPointer<QWidget>(window_));
  // The scanners, the conflict banner's and the take-over warning's sources;
  // the system proxy's conflict state is the conflict scan's.
  netEnv_ = composeNetEnvProxy(context, controller_);
  // Its dashboard cards take their places now; the dashboard builds them.
  joinNetEnvHomeCards(context, context.require<DashboardCards>(), settingsHooks().pushSubPage);
}

void ClientRoot::plugAccount() {
  AppContext& context = *context_;
  AuthService& auth = context.service<AuthService>();
  SubscriptionService* subscriptions = &context.service<SubscriptionService>();
  std::weak_ptr<AppController> weak = controller_;
  std::weak_ptr<bool> alive = alive_;

  AccountRefreshPorts refreshPorts;
  refreshPorts.fetchConfig = [subscriptions]() -> QCoro::Task<ConfigFetchOutcome> {
    return fetchManagedConfig(subscriptions);
  };
  refreshPorts.fetchUserInfo = [&auth] { return auth.fetchUserInfo(); };
  composeShopRefresh(context, refreshPorts.legs);
  audit().check(QStringLiteral("AccountRefreshPorts"), refreshPorts);
  audit().checkPlaces(QStringLiteral("AccountRefreshLegs"), refreshPorts.legs);
  accountRefresh_ = std::make_unique<AccountRefresh>(context, std::move(refreshPorts));
  HeartbeatSchedule::Ports beat;
  AppContext* ctx = &context;
  HeartbeatPorts tickPorts = composeHeartbeatPorts(context, accountRefresh_.get());
  // A beat whose answer comes once this root is gone settles no debt: the
  // drain asks the account refresh, which went with the root.
  tickPorts.drainConfigDebt = [drain = tickPorts.drainConfigDebt, alive]() -> QCoro::Task<> {
    if (auto standing = alive.lock(); standing && *standing && drain) return drain();
    return []() -> QCoro::Task<> { co_return; }();
  };
  audit().check(QStringLiteral("HeartbeatPorts"), tickPorts);
  beat.sendHeartbeat = [ctx, tickPorts] { heartbeatTick(ctx, tickPorts); };
  beat.attached = [weak] {
    auto controller = weak.lock();
    return controller && controller->isReady();
  };
  beat.random = [](int lo, int hi) { return QRandomGenerator::global()->bounded(lo, hi + 1); };
  beat.readStoredRevision = [ctx]() -> QCoro::Task<std::optional<QString>> {
    return storedRevisionText(&ctx->service<PreferencesStore>());
  };
  audit().check(QStringLiteral("HeartbeatSchedule::Ports"), beat);
  heartbeat_ = std::make_unique<HeartbeatSchedule>(context.service<ClockService>().clock(),
                                                   std::move(beat));
  // The heartbeat's answers are taken only while the revision coordinator
  // runs; it starts with the session and stops with it.
  SessionStartSteps& start = context.require<SessionStartSteps>();
  // A sign-out (or an expiry, or a rescue) left the start-up Idle, and only
  // the sign-in's first fetch used to bring it back: every way a session
  // begins brings it back here, and later restarts join this one.
  start.add(SessionStartStep::startup, QStringLiteral("startup.resume"), [ctx = &context] {
    if (!ctx->require<StartupCoordinator>().idleSinceAuthBoundary()) return;
    appLog(QStringLiteral("[session-start] start-up idle since the last auth boundary; restarting it"));
    SharedTask<bool>::start(restartStartup(QStringLiteral("session-begin")));
  });
  start.add(SessionStartStep::heartbeat, QStringLiteral("heartbeat.start"), [this, alive] {
    if (auto standing = alive.lock(); !standing || !*standing) return;
    auto& coordinator = context_->service<SubscriptionRevisionCoordinator>();
    if (!coordinator.started()) {
      auto starting = coordinator.start();
      Q_UNUSED(starting);
    }
    heartbeat_->start();
  });
  ScopeSwitchPorts scopePorts = composeScopeSwitchPorts(context);
  joinChainScopeSwitch(context, scopePorts);
  audit().check(QStringLiteral("ScopeSwitchPorts"), scopePorts);
  scopeSwitch_ = std::make_unique<AccountScopeSwitch>(context, std::move(scopePorts));

  // What a sign-out, an expiry and an account switch ask of the services.
  AccountBoundaryHooks hooks;
  hooks.invalidateSubscriptionSession = [subscriptions] { subscriptions->invalidateSession(); };
  hooks.clearSubscriptions = [subscriptions] { return clearSubscriptionsOf(subscriptions); };
  // The sign-out's clean-up may outlive this root: each hook below that
  // reaches the root checks it still stands.
  hooks.resetLoginFirst = [this, alive] {
    if (auto standing = alive.lock(); !standing || !*standing) return;
    if (gate_) gate_->resetLoginFirst();
  };
  AccountRefresh* refresh = accountRefresh_.get();
  hooks.resetAuthBoundaryServices = [refresh, alive] {
    if (auto standing = alive.lock(); !standing || !*standing) return;
    refresh->resetForAuthBoundary();
  };
  hooks.resetDesiredConnection = [weak] {
    if (auto controller = weak.lock()) {
      controller->desiredState().resetForLogout();
      controller->startIntentLatch().resetForLogout();
    }
  };
  hooks.isConnectionStarted = [weak] {
    auto controller = weak.lock();
    return controller && controller->derived().readIsStartState();
  };
  hooks.stopConnection = [weak] { return stopQuietly(weak); };
  AccountScopeSwitch* scopes = scopeSwitch_.get();
  hooks.switchAccountScope = [scopes, alive](QString email, std::optional<QString> last,
                                             bool unknown) -> QCoro::Task<> {
    if (auto standing = alive.lock(); !standing || !*standing) return []() -> QCoro::Task<> { co_return; }();
    return switchScope(scopes, std::move(email), std::move(last), unknown);
  };
  hooks.stopHeartbeat = [this, alive] {
    if (auto standing = alive.lock(); !standing || !*standing) return;
    heartbeat_->stop();
    context_->service<SubscriptionRevisionCoordinator>().stop();
  };
  hooks.invalidateStartup = [ctx](QString reason) {
    ctx->require<StartupCoordinator>().invalidateForAuthBoundary(reason);
  };
  hooks.cleanupPlaintextResidue = [] { return startupSecureStoreCleanup(false); };
  hooks.retireReadyEntry = [ctx](QString reason) {
    ctx->service<VaultReadCoordinator>().retireReadyPackForAuth(reason);
  };
  // The LAN monitors (enforcer, then tracker) and the traffic history.
  hooks.stopLineServices = [this, alive] {
    if (auto standing = alive.lock(); !standing || !*standing) return;
    try {
      clearDelayTestsIn(*context_);
    } catch (...) {
      appLog(QStringLiteral("[DelayAutoManager] clearForLogout failed: ") + describeException(std::current_exception()),
             LogLevel::warning);
    }
    try {
      context_->service<CurrentProxyLatencyMonitor>().stop();
    } catch (...) {
      appLog(QStringLiteral("[auth] logout: CurrentProxyLatencyMonitor.stop failed (continue): ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
    stopLanServicesForSignOut(*context_);
    if (traffic_ && traffic_->stop) traffic_->stop();
  };
  joinSessionBoundary(context, refresh, hooks);
  if (hooks.resetForNewSession)
    hooks.resetForNewSession = [reset = std::move(hooks.resetForNewSession), alive] {
      if (auto standing = alive.lock(); !standing || !*standing) return;
      reset();
    };
  joinSupportBoundary(context, hooks);
  joinShopBoundary(context, hooks);
  composeShopFlows(context, refresh, [this] {
    if (!statusCards_) return PaymentConfirmSurface::inApp;
    switch (purchaseEntry(statusCards_->view())) {
      case PurchaseEntry::none: return PaymentConfirmSurface::none;
      case PurchaseEntry::webPage: return PaymentConfirmSurface::web;
      case PurchaseEntry::inAppShop: break;
    }
    return PaymentConfirmSurface::inApp;
  }, [this] {
    // A purchase that synced shows on the status card at once.
    if (statusCards_) statusCards_->onUserAction(StatusCardTrigger::purchaseSynced);
  });
  audit().check(QStringLiteral("AccountBoundaryHooks"), hooks);
  audit().checkPlaces(QStringLiteral("TeardownSteps"), hooks.teardown);
  auth.setBoundaryHooks(std::move(hooks));
}

void ClientRoot::plugDiagnostics() {
  diagnostics_ = composeDiagnostics(*context_, controller_, *homeSources_);
  LocalRescueJoin rescue;
  rescue.stopTraffic = [this] {
    if (traffic_ && traffic_->stop) traffic_->stop();
  };
  rescue.purgeTraffic = [this]() -> QCoro::Task<bool> {
    if (traffic_ && traffic_->purge) return traffic_->purge();
    return []() -> QCoro::Task<bool> { co_return false; }();
  };
  rescue.exit = [this] { return exit_->handleExit(); };
  rescue.window = [this]() -> QWidget* { return window_; };
  joinLocalRescue(*context_, controller_, std::move(rescue));
  // The diagnosis page keeps the rail once the shell shows, else covers the gate.
  setDiagnosisPageHost(*context_, controller_, [this](QWidget* page) {
    if (shell_ && shell_->isVisible()) {
      shell_->pushSubPage(page);
      return;
    }
    // Over the gate (a failure panel, the sign-in page) no shell follows the
    // page's back arrow: it closes the page itself.
    if (auto* frame = qobject_cast<PageScaffold*>(page)) {
      QPointer<PageScaffold> guard(frame);
      QObject::connect(frame, &PageScaffold::backRequested, frame, [guard] {
        PageNavigator* navigator = guard ? PageNavigator::of(guard->parentWidget()) : nullptr;
        if (navigator && navigator->top() == guard.data()) navigator->back();
      });
    }
    window_->rootNavigator()->push(page);
  });
  composeLogUpload(*context_, controller_, [this, alive = std::weak_ptr<bool>(alive_)]() -> std::shared_ptr<TrafficSampler> {
    auto standing = alive.lock();
    return standing && *standing && traffic_ ? traffic_->sampler : nullptr;
  });
}

// The updates' steps: the hints from each session's start until its
// sign-out, the post-update notice's exposure with the lifecycle. The update
// controller itself stands from the constructor on: the start-up failure
// screen may offer the latest installer before the root is built.
void ClientRoot::plugUpdates() {
  joinUpdateSignOut(*context_, *signOut_);
  joinUpdateSessionStart(*context_, context_->require<SessionStartSteps>(),
                         [this] { return windows_ && windows_->isWindowVisible(); }, accountRefresh_.get());
  watches_ << followUpdateExposureLifecycle(*context_, *lifecycle_);
}

// The lines' services with their session, sign-out and meta steps.
void ClientRoot::plugLines() {
  lines_ = composeLines(*context_, controller_, *signOut_);
}

// The messages: started with the session, stopped at sign-out, fetched
// when an answer's meta names a new revision.
void ClientRoot::plugMessages() { composeSupportMessages(*context_, *signOut_); }

}  // namespace quorvex
