#include "root/root_gate.h"

#include "root/compose_diagnostics.h"
#include "root/compose_update.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include "account/auth_service.h"
#include "account/login_first.h"
#include "account/post_login_boot.h"
#include "account/session_gate.h"
#include "api/api_client.h"
#include "apply/security_policy.h"
#include "api/api_endpoint_settings.h"
#include "api/domain_resolver.h"
#include "api/endpoint_service.h"
#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "platform/preferences_store.h"
#include "screens/account/site_open_bridge.h"
#include "screens/signin/signin_links.h"
#include "secure_storage/vault/profile_owner_lock.h"
#include "tun_proxy/tun_device_migration.h"
#include "ui_common/toast/toast_host.h"
#include "profiles/profile_store_ops.h"
#include "profiles/subscription_service.h"
#include "screens/home/account/plan_summary_card.h"
#include "screens/signin/auth_gate_view.h"
#include "screens/signin/login_page.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "startup/attach_sequence.h"
#include "root/compose_payment.h"
#include "startup/auth_gate_init.h"
#include "startup/core_restart.h"
#include "startup/startup_coordinator.h"
#include "state/app_controller.h"

#include <QTimer>

namespace quorvex {

struct RootGate::Core : std::enable_shared_from_this<RootGate::Core> {
  AppContext* context = nullptr;
  std::weak_ptr<AppController> controller;
  RootGatePorts ports;
  std::shared_ptr<AuthGateState> state = std::make_shared<AuthGateState>();
  QPointer<AuthGateView> view;
  std::unique_ptr<AuthGateInit> init;
  std::unique_ptr<LoginFirstOrchestrator> loginFirst;
  std::unique_ptr<FirstRunProgress> firstRun;
  std::optional<QPropertyNotifier> statusWatch;
  std::optional<QString> lastStatus;

  AuthService& auth() { return context->service<AuthService>(); }
  SubscriptionService& subscriptions() { return context->service<SubscriptionService>(); }

  void wireSubscriptions();
  AuthGatePorts gatePorts();
  PostLoginPorts postLoginPorts();
  GateSessionPorts sessionPorts();
  LoginFirstPorts loginFirstPorts();
  AuthGateViewPorts viewPorts();
  void showLoginFirst(const LoginFirstState& s);
  void openFirstRun();
};

QCoro::Task<ConfigFetchOutcome> fetchManagedConfig(SubscriptionService* subscriptions) {
  auto fetching = subscriptions->fetchSubscription();
  const SubscriptionFetchResult r = co_await std::move(fetching);
  ConfigFetchOutcome out;
  out.error = r.error;
  out.code = r.code;
  out.detail = r.message;
  out.hasDetails = r.error.has_value();
  out.applyState = r.observation;
  out.slowStart = r.slowStart;
  co_return out;
}

namespace {

QCoro::Task<SessionVerdict> verdictOf(AuthService* auth) {
  auto checking = auth->checkStoredSession();
  switch (co_await std::move(checking)) {
    case AuthInitResult::authenticated: co_return SessionVerdict::authenticated;
    case AuthInitResult::networkError: co_return SessionVerdict::networkError;
    case AuthInitResult::noTokens: co_return SessionVerdict::noTokens;
    case AuthInitResult::rejected: co_return SessionVerdict::rejected;
    case AuthInitResult::superseded: co_return SessionVerdict::superseded;
  }
  co_return SessionVerdict::noTokens;
}

QCoro::Task<bool> managedProfileStored(std::weak_ptr<AppController> weak, SubscriptionService* subscriptions) {
  if (!subscriptions->stateLoaded()) {
    auto loading = subscriptions->loadState();
    co_await std::move(loading);
  }
  const std::optional<qint64> id = subscriptions->profileId();
  if (!id) co_return false;
  // A database made afresh (its file was damaged) no longer holds the
  // managed profile: its file alone shows no lines, so the account fetches
  // it again as after a sign-in.
  if (auto controller = weak.lock()) {
    const QList<Profile> held = controller->state().profilesProvider.value();
    const bool inDatabase =
        std::any_of(held.begin(), held.end(), [&](const Profile& p) { return p.id == *id; });
    if (!inDatabase) {
      appLog(QStringLiteral("[auth-gate] managed profile %1 is not in the database (made afresh?); fetching it "
                            "again")
                 .arg(*id),
             LogLevel::warning);
      auto forgetting = subscriptions->rollbackWritten(*id);
      co_await std::move(forgetting);
      co_return false;
    }
  }
  auto checking = profileBinFileExists(*id);
  co_return co_await std::move(checking);
}

// The managed profile's stored configuration is usable for a start: it
// decrypts and reads as a configuration.
QCoro::Task<bool> managedConfigUsable(AppContext* context, SubscriptionService* subscriptions) {
  const std::optional<qint64> id = subscriptions->profileId();
  if (!id) co_return false;
  auto probing = context->service<SecureProfileStore>().isStoredProfileReadable(id);
  co_return co_await std::move(probing);
}

QCoro::Task<StoredSubscriptionState> storedSubscription(SubscriptionService* subscriptions) {
  if (!subscriptions->stateLoaded()) {
    auto loading = subscriptions->loadState();
    co_await std::move(loading);
  }
  StoredSubscriptionState s;
  s.profileId = subscriptions->profileId();
  if (const auto last = subscriptions->lastRefresh()) s.lastFetchMs = last->toMSecsSinceEpoch();
  co_return s;
}

QCoro::Task<bool> selectManaged(std::weak_ptr<AppController> weak, SubscriptionService* subscriptions,
                                bool apply) {
  auto stored = managedProfileStored(weak, subscriptions);
  if (!co_await std::move(stored)) co_return false;
  auto controller = weak.lock();
  if (!controller) co_return false;
  const qint64 id = *subscriptions->profileId();
  if (controller->state().currentProfileIdProvider.value() != id)
    controller->state().currentProfileIdProvider.set(id);
  if (apply) controller->applyProfileDebounce(true);
  co_return true;
}

QCoro::Task<std::optional<bool>> loadStored(std::weak_ptr<AppController> weak, SubscriptionService* subscriptions) {
  auto stored = managedProfileStored(std::move(weak), subscriptions);
  if (!subscriptions->profileId()) co_return std::nullopt;
  co_return co_await std::move(stored);
}

QCoro::Task<> signOutThrough(AuthService* auth) {
  auto leaving = auth->logout();
  co_await std::move(leaving);
}

QCoro::Task<> stopThrough(std::function<void()> stop) {
  if (stop) stop();
  co_return;
}

CoreStartupPhase phaseOf(const CoordinatorState& s) {
  switch (s.kind) {
    case CoordinatorState::Kind::idle: return CoreStartupPhase::idle;
    case CoordinatorState::Kind::starting: return CoreStartupPhase::inProgress;
    case CoordinatorState::Kind::ready: return CoreStartupPhase::ready;
    case CoordinatorState::Kind::failed: return CoreStartupPhase::failed;
  }
  return CoreStartupPhase::idle;
}

// A working service host found again (the exhaustive search); nothing
// changes when none answers.
QCoro::Task<> rediscoverHost(AppContext* context) {
  auto resolving = context->service<DomainResolver>().resolve(true);
  const std::optional<QString> host = co_await std::move(resolving);
  if (host) context->service<ApiClient>().setWorkingDomain(host);
}

QCoro::Task<> migrateTunDevice(AppContext* context, std::weak_ptr<AppController> weak) {
  auto migrating = migrateTunDeviceName(
      context,
      [weak] {
        auto c = weak.lock();
        return c ? c->state().patchClashConfigProvider.value().tun.device : QString();
      },
      [weak](QString device) {
        if (auto c = weak.lock())
          c->state().patchClashConfigProvider.update([device](ClashConfig config) {
            config.tun.device = device;
            return config;
          });
      });
  co_await std::move(migrating);
}

// The one-shot marker of a fresh registration: it picks the first screen
// after the next sign-in and goes when the shell is entered.
const QString kJustRegisteredKey = QStringLiteral("client_just_registered");

void setJustRegisteredMark(AppContext* context) {
  // A failed write is ignored: the marker only picks the first screen.
  QCoro::Task<bool> write = context->service<PreferencesStore>().setBool(kJustRegisteredKey, true);
  Q_UNUSED(write);
}

void clearJustRegisteredMark(AppContext* context) {
  auto& prefs = context->service<PreferencesStore>();
  if (prefs.getBool(kJustRegisteredKey) == true) {
    QCoro::Task<bool> removal = prefs.remove(kJustRegisteredKey);
    Q_UNUSED(removal);
  }
}

// Who holds the profile owner lock, for the login-first hard-cap line.
QString ownerSnapshot(AppContext* context) {
  AsyncOwnerLock& lock = context->service<ProfileOwnerLock>().lock();
  return QStringLiteral("owner=%1 queued=%2 heldMs=%3")
      .arg(lock.isHeld() ? lock.holderLabel() : QStringLiteral("none"))
      .arg(lock.queued())
      .arg(lock.heldMs());
}

void openWeb(AppContext* context, const QString& path) {
  ApiEndpointSettings& endpoints = context->service<ApiEndpointSettings>();
  auto opening = openUrlOrCopy(endpoints.urlFor(endpoints.webDomain(), path));
  Q_UNUSED(opening);
}

}  // namespace

void RootGate::Core::wireSubscriptions() {
  // The profile list comes from the profile services and the apply's
  // dispatches from the apply's composition; what is left here are the
  // session and start-up answers.
  SubscriptionPorts& sp = subscriptions().ports();
  AuthService* a = &auth();
  std::weak_ptr<AppController> weak = controller;
  sp.authGeneration = [a] { return static_cast<qint64>(a->currentGeneration()); };
  sp.isInitialised = [weak] {
    auto c = weak.lock();
    return c && c->state().initProvider.value();
  };
  AppContext* ctx = context;
  sp.coordinatorState = [ctx] { return ctx->service<StartupCoordinator>().state().text(); };
  sp.restartStartup = [](QString reason) { return restartStartup(std::move(reason)); };
  sp.getConfig = [ctx] {
    return ctx->service<ApiClient>().get(QStringLiteral("/client-api/v1/subscription/clash-config"));
  };
  context->require<PortAudit>().check(QStringLiteral("SubscriptionPorts"), sp);
}

GateSessionPorts RootGate::Core::sessionPorts() {
  std::weak_ptr<Core> weak = weak_from_this();
  SubscriptionService* subs = &subscriptions();
  GateSessionPorts p;
  p.gateMounted = [weak] {
    auto c = weak.lock();
    return c && c->state->mounted;
  };
  std::weak_ptr<AppController> ctrl = controller;
  p.hasStoredManagedConfig = [ctrl, subs] { return managedProfileStored(ctrl, subs); };
  AppContext* ctx = context;
  p.storedConfigValid = [ctx, subs] { return managedConfigUsable(ctx, subs); };
  p.markPostLoginStep = [](QString step) { appLog(QStringLiteral("[post-login] step ") + step); };
  p.enterMainShell = [weak] {
    if (auto c = weak.lock(); c && c->view) c->view->enterMainShell();
  };
  p.showDisabled = [weak] {
    if (auto c = weak.lock(); c && c->view) c->view->setPhase(AuthGatePhase::disabled);
  };
  p.refreshManagedConfigIfStale = [subs] { return subs->refreshIfNeeded(); };
  context->require<PortAudit>().check(QStringLiteral("GateSessionPorts"), p);
  return p;
}

PostLoginPorts RootGate::Core::postLoginPorts() {
  std::weak_ptr<Core> weak = weak_from_this();
  SubscriptionService* subs = &subscriptions();
  std::weak_ptr<AppController> ctrl = controller;
  PostLoginPorts p;
  p.gateShown = [weak] {
    auto c = weak.lock();
    return c && c->view && c->state->mounted;
  };
  p.showConfigLoading = [weak] {
    if (auto c = weak.lock(); c && c->view) c->view->setPhase(AuthGatePhase::configLoading);
  };
  p.showFirstRun = [weak] {
    if (auto c = weak.lock()) c->openFirstRun();
  };
  p.enterMainShell = [weak] {
    if (auto c = weak.lock(); c && c->view) c->view->enterMainShell();
  };
  p.hasStoredManagedProfile = [ctrl, subs] { return managedProfileStored(ctrl, subs); };
  p.ensureManagedProfileSelected = [ctrl, subs](bool apply) { return selectManaged(ctrl, subs, apply); };
  p.loadStoredSubscription = [subs] { return storedSubscription(subs); };
  p.profileFileExists = [](qint64 id) { return profileBinFileExists(id); };
  p.fetchSubscription = [subs] { return fetchManagedConfig(subs); };
  p.startLoginFirst = [weak] {
    if (auto c = weak.lock()) c->loginFirst->start();
  };
  p.closeRoutesAboveFirst = [weak] {
    if (auto c = weak.lock(); c && c->ports.closeRoutesAboveFirst) c->ports.closeRoutesAboveFirst();
  };
  context->require<PortAudit>().check(QStringLiteral("PostLoginPorts"), p);
  return p;
}

LoginFirstPorts RootGate::Core::loginFirstPorts() {
  AppContext* ctx = context;
  SubscriptionService* subs = &subscriptions();
  std::weak_ptr<Core> weak = weak_from_this();
  std::weak_ptr<AppController> ctrl = controller;
  LoginFirstPorts p;
  p.coordinatorPhase = [ctx] { return phaseOf(ctx->service<StartupCoordinator>().state()); };
  p.restartStartup = [](QString reason) { return restartStartup(std::move(reason)); };
  p.fetchSubscription = [subs] { return fetchManagedConfig(subs); };
  p.coreStatusText = [ctrl] {
    auto c = ctrl.lock();
    return c ? memberName(c->state().coreStatusProvider.value()) : QStringLiteral("unknown");
  };
  p.isApplyingProfile = [ctrl] {
    auto c = ctrl.lock();
    return c && c->applyInFlight() > 0;
  };
  p.closeOnlyExit = [weak] {
    if (auto c = weak.lock(); c && c->ports.exit) c->ports.exit();
  };
  p.loginRetry = [weak] {
    if (auto c = weak.lock()) c->loginFirst->manualRetry();
  };
  p.profileOwnerSnapshot = [ctx] { return ownerSnapshot(ctx); };
  context->require<PortAudit>().check(QStringLiteral("LoginFirstPorts"), p);
  return p;
}

void RootGate::Core::showLoginFirst(const LoginFirstState& s) {
  if (!view) return;
  LoginFirstUpdate update;
  switch (s.phase) {
    case LoginFirstPhase::idle: return;
    case LoginFirstPhase::starting: update.kind = LoginFirstUpdate::Kind::loadingConfig; break;
    case LoginFirstPhase::preparing: update.kind = LoginFirstUpdate::Kind::preparing; break;
    case LoginFirstPhase::hardCapWaiting: update.kind = LoginFirstUpdate::Kind::waitingForLines; break;
    case LoginFirstPhase::finished:
      update.kind = LoginFirstUpdate::Kind::failed;
      if (s.outcome && !s.outcome->ok()) {
        update.errorCode = s.outcome->code;
        update.errorMessage = s.outcome->error.value_or(QString());
        update.hasErrorDetails = true;
        update.slowStart = s.outcome->slowStart;
      }
      break;
  }
  view->applyLoginFirst(update);
}

void RootGate::Core::openFirstRun() {
  if (!view) return;
  view->setPhase(AuthGatePhase::configLoading);
  std::weak_ptr<Core> weak = weak_from_this();
  SubscriptionService* subs = &subscriptions();
  FirstRunPorts p;
  p.fetchSubscription = [subs] { return fetchManagedConfig(subs); };
  p.progress = [weak](double progress) {
    if (auto c = weak.lock(); c && c->view) c->view->setFirstRunProgress(progress);
  };
  p.welcome = [weak] {
    if (auto c = weak.lock(); c && c->view) c->view->setPhase(AuthGatePhase::welcome);
  };
  p.failure = [weak](QString text) {
    if (auto c = weak.lock(); c && c->view) c->view->configLoadFailed(std::move(text));
  };
  context->require<PortAudit>().check(QStringLiteral("FirstRunPorts"), p);
  firstRun = std::make_unique<FirstRunProgress>(std::move(p));
  firstRun->open();
}

AuthGatePorts RootGate::Core::gatePorts() {
  AppContext* ctx = context;
  AuthService* a = &auth();
  SubscriptionService* subs = &subscriptions();
  std::weak_ptr<Core> weak = weak_from_this();
  AuthGatePorts p;
  p.initApiClient = [ctx] { return ctx->service<ApiClient>().initialize(); };
  p.fastStartFromCachedAccount = [weak, ctx]() -> QCoro::Task<bool> {
    auto c = weak.lock();
    if (!c) return []() -> QCoro::Task<bool> { co_return false; }();
    return fastStartFromCachedAccount(ctx, c->sessionPorts());
  };
  p.sessionVerdict = [a] { return verdictOf(a); };
  p.accountDisabled = [a] { return isAccountDisabled(*a); };
  p.authState = [a] { return a->authState(); };
  p.postLoginBoot = [weak, ctx]() -> QCoro::Task<> {
    auto c = weak.lock();
    if (!c) return []() -> QCoro::Task<> { co_return; }();
    return runPostLoginBoot(ctx, c->postLoginPorts());
  };
  p.loadStoredSubscription = [ctrl = std::weak_ptr<AppController>(controller), subs] { return loadStored(ctrl, subs); };
  p.hasUsableApiBase = [ctx] { return ctx->service<ApiClient>().hasUsableWorkingDomain(); };
  p.probeWorkingDomain = [ctx] { return rediscoverHost(ctx); };
  p.loadEndpointCatalog = [ctx] { return ctx->service<EndpointService>().init(); };
  p.initDownloadResolver = [ctx] { return ctx->service<DlEndpointResolver>().ensureLoaded(); };
  std::weak_ptr<AppController> ctrl = controller;
  p.tunDeviceMigration = [ctx, ctrl]() -> QCoro::Task<> { return migrateTunDevice(ctx, ctrl); };
  // Offline, the stored configuration serves; the session's services start.
  p.startOfflineSession = [weak] {
    if (auto c = weak.lock(); c && c->ports.startSessionServices) c->ports.startSessionServices();
  };
  p.subscribeAuthState = [weak] {
    auto c = weak.lock();
    if (!c || !c->ports.subscribeSignOut) return;
    std::weak_ptr<Core> mounted = c;
    c->ports.subscribeSignOut([mounted] {
      auto gate = mounted.lock();
      return gate && gate->state->mounted;
    });
  };
  context->require<PortAudit>().check(QStringLiteral("AuthGatePorts"), p);
  return p;
}

AuthGateViewPorts RootGate::Core::viewPorts() {
  AppContext* ctx = context;
  AuthService* a = &auth();
  std::weak_ptr<Core> weak = weak_from_this();
  AuthGateViewPorts p;
  p.runInit = [weak]() -> QCoro::Task<> {
    auto c = weak.lock();
    if (!c) return []() -> QCoro::Task<> { co_return; }();
    return c->init->run();
  };
  p.shellFactory = [weak]() -> QWidget* {
    auto c = weak.lock();
    return c && c->ports.shell ? c->ports.shell() : nullptr;
  };
  p.loginPageFactory = [weak, ctx](std::function<void()> onLoginSuccess) -> QWidget* {
    auto c = weak.lock();
    LoginPagePorts lp;
    lp.requests = accountSigninRequests(*ctx);
    joinSigninUpdates(lp.requests);
    ctx->require<PortAudit>().check(QStringLiteral("SigninRequests"), lp.requests);
    lp.activitySource = &ctx->service<ApiClient>();
    if (c) {
      lp.proxyRunning = c->ports.proxyRunning;
      lp.stopProxy = [stop = c->ports.stopProxy] { return stopThrough(stop); };
    }
    lp.openWebsite = [ctx] { openWeb(ctx, QString()); };
    lp.launchUrl = [ctx](QString url) { return launchViaWorkingDomain(ctx, std::move(url)); };
    lp.copyToClipboard = [](QString text) { QGuiApplication::clipboard()->setText(text); };
    lp.markJustRegistered = [ctx] { setJustRegisteredMark(ctx); };
    lp.extendedProbe = [ctx] { return rediscoverHost(ctx); };
    lp.openDiagnosis = diagnosisPageOpener(*ctx);
    if (c) lp.back = c->ports.back;
    ctx->require<PortAudit>().check(QStringLiteral("LoginPagePorts"), lp);
    return new LoginPage(std::move(onLoginSuccess), std::move(lp));
  };
  p.onLoginSuccess = [weak, ctx] {
    auto c = weak.lock();
    if (!c) return;
    runPostLoginBoot(ctx, c->postLoginPorts());
  };
  p.loginFirstManualRetry = [weak] {
    if (auto c = weak.lock()) c->loginFirst->manualRetry();
  };
  p.openWebsite = [ctx] { openWeb(ctx, QStringLiteral("/user")); };
  p.signOut = [a] { signOutThrough(a); };
  p.closeOnly = [weak] {
    if (auto c = weak.lock(); c && c->ports.exit) c->ports.exit();
  };
  p.currentUser = [a] { return a->currentUser(); };
  p.planSummaryCard = [](const UserInfo& user) -> QWidget* { return new PlanSummaryCard(user); };
  p.afterShellShown = [weak] {
    if (auto c = weak.lock(); c && c->ports.afterShellShown) c->ports.afterShellShown();
  };
  p.back = [weak](QString tag) {
    if (auto c = weak.lock(); c && c->ports.back) c->ports.back(std::move(tag));
  };
  p.openShop = [weak] {
    if (auto c = weak.lock(); c && c->ports.openShop) c->ports.openShop();
  };
  p.configFailurePanel = [weak](const CoordinatorState& failed) -> QWidget* {
    auto c = weak.lock();
    return c && c->ports.configFailurePanel ? c->ports.configFailurePanel(failed) : nullptr;
  };
  p.notice = [](QString text, std::chrono::milliseconds duration) {
    showToast(text, std::nullopt, false, duration);
  };
  p.clearJustRegistered = [ctx] { clearJustRegisteredMark(ctx); };
  p.showAccountBlockDialog = [weak, ctx] {
    if (auto c = weak.lock(); c && c->view) openAccountBlockDialog(*ctx, c->view, AccountBlockDialogOpener::authGate);
  };
  std::weak_ptr<AppController> ctrl = controller;
  p.enforceSecurityPolicy = [a, ctrl] {
    if (auto c = ctrl.lock()) enforceExternalControllerClosed(*a, *c);
  };
  joinRescueGateView(*ctx, p, state, [weak]() -> AuthGateView* {
    auto c = weak.lock();
    return c ? c->view.data() : nullptr;
  });
  context->require<PortAudit>().check(QStringLiteral("AuthGateViewPorts"), p);
  return p;
}

RootGate::RootGate(AppContext& context, std::shared_ptr<AppController> controller,
                   RootGatePorts ports)
    : core_(std::make_shared<Core>()) {
  core_->context = &context;
  core_->controller = controller;
  core_->ports = std::move(ports);
  core_->wireSubscriptions();
  core_->loginFirst = std::make_unique<LoginFirstOrchestrator>(core_->loginFirstPorts());
  std::weak_ptr<Core> weak = core_;
  core_->loginFirst->onStateChanged([weak](const LoginFirstState& s) {
    if (auto c = weak.lock()) c->showLoginFirst(s);
  });
  core_->init = std::make_unique<AuthGateInit>(context, core_->state, core_->gatePorts());
  core_->view = new AuthGateView(core_->state, core_->viewPorts());
  core_->view->setAttachFailureSource(context.service<AttachSequence>().bindablePublished());
  core_->view->setCoordinatorSource(context.service<StartupCoordinator>().bindableState());
  // A change of the account's status to a blocked one asks the gate.
  AuthService* auth = &core_->auth();
  core_->statusWatch = auth->bindableCurrentUser().addNotifier([weak, auth] {
    // The block notice follows the record: read both on the next turn.
    QTimer::singleShot(0, [weak, auth] {
      auto c = weak.lock();
      if (!c || !c->view) return;
      const auto user = auth->currentUser();
      const std::optional<QString> status = user ? std::optional(user->accountStatus) : std::nullopt;
      if (status == c->lastStatus) return;
      c->lastStatus = status;
      if (auth->blockNotice()) c->view->applyAccountStatus(status);
    });
  });
}

RootGate::~RootGate() {
  core_->state->mounted = false;
  if (core_->firstRun) core_->firstRun->close();
}

AuthGateView* RootGate::view() const { return core_->view; }

void RootGate::resetLoginFirst() {
  if (core_->loginFirst) core_->loginFirst->reset();
}

void RootGate::showLoginAfterSignOut() {
  if (!core_->view) return;
  // Ended by the service rather than the user: the sign-in page says so.
  const bool expired = core_->auth().takeSessionExpired();
  // The start-up check and the sign-in itself decide their own next page;
  // every screen after a sign-in (the first configuration's loading and
  // waiting screens, its failure, the disabled account) gives way to the
  // login page.
  switch (core_->state->phase) {
    case AuthGatePhase::splash:
    case AuthGatePhase::login:
    case AuthGatePhase::fakeSignIn:
      return;
    default:
      break;
  }
  core_->loginFirst->reset();
  if (expired)
    core_->state->message = localizedMessage(QStringLiteral("Your session has ended. Please sign in again."),
                                             QStringLiteral("signinSessionEnded"));
  core_->view->setPhase(AuthGatePhase::login);
}

bool RootGate::showsLogin() const {
  return core_->state->phase == AuthGatePhase::login;
}

void RootGate::start() {
  if (core_->view) core_->view->start();
}

}  // namespace quorvex
