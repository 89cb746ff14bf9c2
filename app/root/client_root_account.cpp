// The client root's account side: the sign-out and session-start steps, the
// dashboard's sources and status cards, the account screens, pause and
// resume, the account refresh and heartbeat, and the profile imports.
#include "foundation/resident_pages.h"
#include "lines/delay_tests.h"
#include "lines/line_services.h"
#include "root/client_root_parts.h"
#include "net_env/lan_services.h"
#include "root/compose_account.h"
#include "screens/account/tun_authorization_card.h"
#include "screens/shop/shop_page.h"
#include "shell/navigation/page_host.h"

namespace quorvex {

using namespace client_root_parts;

namespace {

// How long after the attach the start's work is over: the core up, the
// session resumed and its configuration applied.
constexpr std::chrono::seconds kStartSettled{20};

}  // namespace

// What the gate clears when the session ends, in its fixed order; the
// teardown itself (tokens, stored data, the connection) is the auth
// service's.
void ClientRoot::buildSignOutListener() {
  AppContext* context = context_;
  signOut_ = std::make_unique<SignOutListener>(context->service<AuthService>());
  signOut_->add(SignOutStep::heartbeat, QStringLiteral("heartbeat.stop"), [this, context] {
    heartbeat_->stop();
    context->service<SubscriptionRevisionCoordinator>().stop();
  });
  signOut_->add(SignOutStep::coreRecovery, QStringLiteral("CoreRecoveryManager.reset"),
                [context] { context->require<CoreRecoveryManager>().reset(); });
  signOut_->add(SignOutStep::closePages, QStringLiteral("closePages"), [this] {
    PageNavigator* navigator = window_->rootNavigator();
    if (gate_ && !gate_->showsLogin() && navigator->canPop()) navigator->popUntilRoot();
    // The next session opens on the dashboard, not on the page this one
    // was left from, and no page of this session stays beside the rail.
    if (!shell_) return;
    shell_->closeSubPages();
    shell_->toPage(PageLabel::dashboard);
  });
  std::weak_ptr<AppController> weak = controller_;
  signOut_->add(SignOutStep::clearProxyUi, QStringLiteral("clearProxyUiStateForLogout"), [weak] {
    auto controller = weak.lock();
    if (!controller) return;
    QString failed;
    try {
      controller->state().groupsProvider.set({});
    } catch (...) {
      failed = describeException(std::current_exception());
    }
    controller->state().providersProvider.set({});
    if (!failed.isEmpty()) throw std::runtime_error(failed.toStdString());
  });
  signOut_->add(SignOutStep::loginPage, QStringLiteral("loginPage"), [this] {
    if (gate_) gate_->showLoginAfterSignOut();
  });
}

void ClientRoot::openShopWithIntent() {
  // The dashboard and the tray just say "buy".
  context_->service<ShopIntentBus>().postDefaultShopIntent();
  if (shell_) shell_->openShop();
}

void ClientRoot::buildHome() {
  AuthService& auth = context_->service<AuthService>();
  homeSources_ = std::make_unique<HomeSources>();
  homeSources_->setUser(auth.currentUser());
  homeSources_->setRestriction(auth.blockNotice());
  homeSources_->setSystemProxyFailed(context_->service<SystemProxyService>().systemProxyApplyFailed());
  // The dashboard shows an apply while the pipeline prepares one.
  HomeSources* sources = homeSources_.get();
  watches_ << controller_->state().applyPreparingProvider.listen(
      [sources](const bool&, const bool& preparing) { sources->setConfigApplying(preparing); }, true);
  buildStatusCards();
  userWatch_ = auth.bindableCurrentUser().addNotifier([this, &auth] {
    homeSources_->setUser(auth.currentUser());
    homeSources_->setRestriction(auth.blockNotice());
    followUserWithStatusCards();
  });
  std::weak_ptr<AppController> weak = controller_;
  HomePorts ports;
  ports.updateStatus = [weak, gate = &context_->service<StartGate>()](bool start) {
    return updateStatusOf(gate, weak, start);
  };
  ports.openShop = [this] { openShopWithIntent(); };
  ports.openShopFor = [this](QList<qint64> planIds, QString category) {
    ShopIntentAction action;
    action.kind = planIds.isEmpty() ? ShopIntentAction::Kind::shop : ShopIntentAction::Kind::upgrade;
    action.planIds = std::move(planIds);
    action.category = std::move(category);
    if (!context_->service<ShopIntentBus>().postShopIntentForAction(action)) return;
    if (shell_) shell_->openShop();
  };
  DashboardCards& homeCards = context_->require<DashboardCards>();
  // The dashboard's pending order cards open the order's page over the
  // shop, where its payment and result belong.
  homeCards.add(DashboardCardPlace::pendingOrderNotice, QStringLiteral("shop.pendingOrders"), [this](QWidget* parent) {
    return buildPendingOrderBanner(*context_, parent, [this](qint64 intentId) {
      openShopWithIntent();
      if (!shell_ || !shell_->pageHost()) return;
      if (auto* shop = qobject_cast<ShopPage*>(shell_->pageHost()->pageFor(PageLabel::shop)))
        shop->openSplitOrder(intentId);
    });
  });
  AccountRefresh* refresh = accountRefresh_.get();
  ports.refreshAccount = [refresh]() -> QCoro::Task<std::optional<QString>> {
    return refreshUser(refresh);
  };
  AppContext* ctx = context_;
  // Service pages open through the status card: one at a time, only its own.
  StatusCardController* cards = statusCards_.get();
  ports.openWebPage = [cards](QString path, QString source) { cards->openWebPage(path, source); };
  ports.openUserSite = [cards] { cards->openWebPage(QStringLiteral("/user"), QStringLiteral("placeholder")); };
  ports.missingLineConfigText = [] { return missingLineConfigText(); };
  ports.asSentence = [](QString text) { return asSentence(text); };
  ports.coreMemory = [ctx] { return coreMemoryText(ctx); };
  ports.forceGc = [ctx] { return forceCoreGc(ctx); };
  StateContainer* state = &controller_->state();
  homeCards.add(DashboardCardPlace::intranetIp, QStringLiteral("proxies.intranetIp"),
            [state](QWidget* parent) { return new IntranetIpTile(*state, parent); });
  ports.requestIpRecheck = [state] { state->checkIpNumProvider.set(state->checkIpNumProvider.value() + 1); };
  ports.markStartupFailed = [ctx](RecoveryFailureKind kind) {
    ctx->require<CoreRecoveryManager>().markStartupFailed(startupFailureOf(kind));
  };
  TunAuthorizationService* tun = &context_->service<TunAuthorizationService>();
  ports.tunAuthorized = [tun] { return tun->coreAuthorized(); };
  homeCards.add(DashboardCardPlace::tunAuthorizationPrompt, QStringLiteral("tun.authorizationPrompt"),
                [state, tun](QWidget* parent) { return new TunAuthorizationCard(*state, *tun, parent); });
  ports.upsertProfileAndPersist = [ctx](Profile profile) {
    if (ProfileList* list = connectedProfileList(*ctx)) {
      auto saving = list->upsertProfileAndPersist(std::move(profile));
      Q_UNUSED(saving);
    }
  };
  joinSettingsHome(*context_, *controller_, ports, settingsHooks());
  joinDiagnosticsHome(*context_, ports, [this] { return exit_->handleExit(); });
  joinSupportHome(*context_, ports, settingsHooks().pushSubPage);
  AccountImprovedPorts improvement;
  payment_ = composePayment(*context_, paymentInputs(), ports, improvement);
  audit().check(QStringLiteral("HomePorts"), ports);
  audit().check(QStringLiteral("AccountImprovedPorts"), improvement);
  home_ = std::make_unique<HomeContext>(HomeContext{controller_->state(), controller_->derived(),
                                                    controller_->debouncer(), *homeSources_,
                                                    std::move(ports), &homeCards, statusCards_.get()});
  home_->improvement = std::move(improvement);
  joinNetEnvHome(*context_, *netEnv_, *home_, window_);
}

void ClientRoot::buildAccountScreens() {
  AccountScreenInputs in;
  in.refresh = accountRefresh_.get();
  in.cards = statusCards_.get();
  in.pushSubPage = settingsHooks().pushSubPage;
  in.handleExit = [this] { return exit_->handleExit(); };
  in.showShop = [this] {
    if (shell_) shell_->openShop();
  };
  in.rootContext = [this]() -> QWidget* { return gate_ ? gate_->view() : nullptr; };
  if (traffic_) in.traffic = traffic_->sampler;
  in.controller = controller_;
  AppContext& context = *context_;
  AccountScreenPorts account = accountScreenPorts(context, in);
  // Each subsystem's members and entries: the chained exit, the shop and
  // status card, support, the trusted Wi-Fi, the lines, the traffic, updates.
  joinAccountScreenChain(context, account);
  joinAccountScreenShop(context, account, in.refresh, in.cards, in.showShop);
  joinAccountScreenSupport(context, account);
  addNetEnvAccountEntries(context);
  joinAccountScreenLines(context, account);
  addTrafficAccountEntries(context, in.traffic, in.controller);
  joinAccountScreenUpdates(context, account);
  installAccountScreens(context, std::move(account));
}

// The card reads the session it follows itself; the root hands it the
// fetch, the web host and the browser.
void ClientRoot::buildStatusCards() {
  AuthService* auth = &context_->service<AuthService>();
  ApiClient* api = &context_->service<ApiClient>();
  StatusCardPorts ports;
  ports.fetch = [api] { return fetchStatusCard(api); };
  AppContext* ctx = context_;
  // A local run's double listens on a port of its own: the links keep it.
  ports.webHost = [ctx] {
    const ApiEndpointSettings& endpoints = ctx->service<ApiEndpointSettings>();
    return endpoints.webDomain() + endpoints.portSuffix();
  };
  // A tap on a web page: without a browser the link is copied and a toast says so.
  ports.openUrl = [](QString url) { return openUrlOrCopy(std::move(url)); };
  audit().check(QStringLiteral("StatusCardPorts"), ports);
  statusCards_ = std::make_unique<StatusCardController>(*auth, std::move(ports));
  followUserWithStatusCards();
}

// The card belongs to the signed-in user: it starts with a user, follows a
// change of account and stops when nobody is signed in.
void ClientRoot::followUserWithStatusCards() {
  if (!statusCards_) return;
  const bool signedIn = context_->service<AuthService>().currentUser().has_value();
  if (signedIn && !statusCardsAttached_) {
    statusCardsAttached_ = true;
    statusCards_->attach();
  } else if (!signedIn && statusCardsAttached_) {
    statusCardsAttached_ = false;
    statusCards_->stop();
  } else if (signedIn) {
    statusCards_->onAccountChanged();
  }
}

PaymentJoinInputs ClientRoot::paymentInputs() {
  PaymentJoinInputs in;
  in.refresh = accountRefresh_.get();
  in.lifecycle = lifecycle_.get();
  in.sources = homeSources_.get();
  in.cards = statusCards_.get();
  in.improvementHost = [this]() -> AccountImprovedHost* {
    auto* page = shell_ ? shell_->findChild<DashboardPage*>() : nullptr;
    return page ? page->improvementHost() : nullptr;
  };
  in.coverReason = [this]() -> std::optional<QString> {
    if (!controller_ || controller_->state().currentPageLabelProvider.value() != PageLabel::dashboard)
      return QStringLiteral("inactive_dashboard");
    // A sub-page of the dashboard stands over it (wide views keep it beside the rail).
    PageNavigator* own = shell_ ? shell_->pageHost()->navigatorFor(PageLabel::dashboard) : nullptr;
    if (!own || own->canPop()) return QStringLiteral("covered_dashboard");
    PageNavigator* navigator = window_ ? window_->rootNavigator() : nullptr;
    if (!navigator || navigator->canPop()) return QStringLiteral("root_route");
    return std::nullopt;
  };
  in.dialogHost = [this]() -> QWidget* { return shell_ ? static_cast<QWidget*>(shell_.data()) : window_; };
  in.hasProfile = [this] { return controller_ && !controller_->state().profilesProvider.value().isEmpty(); };
  in.showShop = [this] {
    if (shell_) shell_->openShop();
  };
  return in;
}

void ClientRoot::buildLifecycle() {
  AuthService* auth = &context_->service<AuthService>();
  std::weak_ptr<ConnectionsSampler> sampler = sampler_;
  AccountRefresh* refresh = accountRefresh_.get();
  AppResumePorts ports;
  ports.isAuthenticated = [auth] { return auth->currentUser().has_value(); };
  ports.refreshAccount = [refresh]() -> QCoro::Task<> { return refreshOnResume(refresh); };
  ports.afterNextFrame = [](std::function<void()> work) { QTimer::singleShot(0, std::move(work)); };
  composeShopResume(*context_, *resumeSteps_);
  composeSettingsResume(*context_, controller_, ports);
  audit().check(QStringLiteral("AppResumePorts"), ports);
  lifecycle_ = std::make_unique<AppLifecycleHandler>(controller_, std::move(ports), resumeSteps_);
  watches_ << followLinesLifecycle(*context_, *lifecycle_);
  lifecycle_->steps().add(
      ResumeStep::pollers, QStringLiteral("ConnectionsSampler"),
      [sampler] {
        if (auto s = sampler.lock()) s->setLifecyclePaused(false);
      },
      [sampler] {
        if (auto s = sampler.lock()) s->setLifecyclePaused(true);
      });
}

// Manual imports speak to the user through the controller's toast and the
// app's dialogs; the attach sequence runs the start's profile update and,
// after attach, the periodic update, the link listener and the self-clean.
void ClientRoot::plugProfileImports() {
  AppContext& context = *context_;
  AuthService* auth = &context.service<AuthService>();
  ProfileImports* imports = &context.service<ProfileImports>();
  std::weak_ptr<AppController> weak = controller_;
  QPointer<QWidget> window(window_);
  ProfileImportPorts& ports = imports->ports();
  ports.isSignedIn = [auth] { return auth->authState() == AuthState::authenticated; };
  ports.showMessage = [weak](QString text) {
    if (auto controller = weak.lock()) controller->ports().showToast(text);
  };
  ports.showError = [window](QString titleKey, QString text) {
    const QString title =
        titleKey == QStringLiteral("addProfile")
            ? localizedMessage(QStringLiteral("Add Profile"), QStringLiteral("addProfile"))
            : localizedMessage(QStringLiteral("Notice"), QStringLiteral("tip"));
    auto showing = showTipDialog(window, text, nullptr, title, false);
    Q_UNUSED(showing);
  };
  ports.setLoading = [weak](bool loading) {
    if (auto controller = weak.lock())
      controller->state().loadingProvider.member(LoadingTag::profiles).set(loading);
  };
  const auto dueUpdate = [imports, weak]() -> QCoro::Task<> {
    auto controller = weak.lock();
    const QList<Profile> profiles = controller ? controller->state().profilesProvider.value() : QList<Profile>{};
    return imports->autoUpdateDueProfiles(profiles);
  };
  profiles_ = composeProfiles(context, controller_, window_, [this] { return shell_.data(); },
                              [this](qint64 id) { return rules_ ? rules_->makeProfileAddedRules(id) : nullptr; });
  ports.showProfilesPage = profiles_->openProfiles;
  audit().check(QStringLiteral("ProfileImportPorts"), ports);
  profileUpdates_ = std::make_unique<ProfileUpdateTimer>(context.service<ClockService>().clock(), dueUpdate);
  AttachPorts attach;
  joinAttachWindow(attach, [this] { showMainWindow(); }, [this] { hideMainWindow(); },
                   [host = trayHost_.get()] { return host->present(); });
  attach.autoUpdateDueProfiles = dueUpdate;
  attach.appBypassInit = appBypassSeam(*controller_);
  attach.afterAttach = [this] { afterAttach(); };
  // The tray stands with the root; the attach step brings its menu up to date.
  attach.buildTray = [this] { refreshTray(); };
  composeShopAttach(context, attach);
  attach.autostartCheck = [this]() -> QCoro::Task<> {
    return alignAutostart(autostart_.get(), std::weak_ptr<AppController>(controller_));
  };
  context.service<AttachSequence>().setPorts(std::move(attach));
}

void ClientRoot::afterAttach() {
  AppContext& context = *context_;
  // Start-up and the root both hand the attach its ports; by now both have.
  audit().check(QStringLiteral("AttachPorts"), context.service<AttachSequence>().givenPorts());
  profileUpdates_->arm();
  ProfileImports* imports = &context.service<ProfileImports>();
  context.service<AppLinkListener>().initAppLinksListen(
      [imports](QString url) { imports->handleInstallConfigLink(url); });
  // Whether this machine's clock is far off the service's.
  scheduleClockSkewCheck(context);
  // A crashed run's proxy, if the desktop still points at it.
  auto cleaning = silentSelfClean();
  Q_UNUSED(cleaning);
  // Once the start has settled, the code, read-only data and fonts only it
  // touched leave the resident set; they stay cached, so what the running
  // client needs again maps back without a disk read.
  QTimer::singleShot(kStartSettled, window_, [] {
    releaseReadOnlyFilePagesInBackground([](size_t released) {
      appLog(QStringLiteral("[memory] start settled: %1 KB of read-only pages released").arg(released));
    });
  });
}

// The offline start runs the session's steps as a sign-in does.
void ClientRoot::startSessionServices() {
  SharedTask<>::start(context_->require<SessionStartSteps>().run());
}

}  // namespace quorvex
