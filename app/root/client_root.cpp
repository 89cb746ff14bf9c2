#include "root/client_root.h"

#include <QNetworkProxyFactory>

#include "diagnostics/local_rescue.h"

#include "core/core_log_events.h"

#include "root/client_root_parts.h"
#include "screens/account/account_entries.h"
#include "screens/home/dashboard_cards.h"
#include "screens/diagnostics/diagnosis_page_host.h"
#include "screens/settings/system_dns_row.h"
#include "screens/settings/tools_rows.h"
#include "traffic/traffic_sampler.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/theme/font_warmup.h"

namespace quorvex {

using namespace client_root_parts;

namespace {

// A closed account refresh kept until the context ends: services of the
// context (the payment check's timers, the shop's flows) were handed it
// and may still call it; closed, it answers them without a round.
struct RetiredAccountRefreshes {
  std::vector<std::unique_ptr<AccountRefresh>> kept;
};

}  // namespace

ClientRoot::ClientRoot(AppContext& context, MainWindow& window, RootViews views)
    : context_(&context), window_(&window), views_(std::move(views)),
      afterFirstWindow_(std::make_unique<AfterFirstWindow>()) {
  // The pages built after the first window find the theme's fonts loaded.
  afterFirstWindow_->add([] { warmThemeFontEngines(); });
  // The TLS back end and the system's authorities load on a worker once the
  // window stands: its libraries are not mapped in front of the first frame.
  afterFirstWindow_->add([&context] { context.service<ApiEndpointSettings>().loadTrustAhead(); });
  // Toasts, the message bar and dialogs without a route context of their
  // own all appear over this window.
  toasts_ = std::make_unique<ToastHost>();
  context.service<ToastService>().setHost(toasts_.get());
  toastOverlay_ = new ToastOverlay(toasts_.get(), &window);
  context.service<MessageBarService>().setBar(new PageMessageBar(&window));
  context.service<DialogHostService>().setWindow(&window);
  installFilePicker(context, &window);
  // Start-up shows this screen when a phase throws, before any of the rest stands.
  composeStartupErrorScreen(context);

  // The service client talks to the double of a local run when asked to.
  context.service<ApiEndpointSettings>().applyArguments(QCoreApplication::arguments());
  context.service<ApiClient>().setSessionPort(&context.service<AuthService>());
  ApiMetaHooks& meta = context.service<ApiClient>().metaHooks();
  // A clock far off the service's breaks sign-in and TLS: the notice stays
  // long enough to read, with a way to put it away.
  meta.clockSkewNotice = [](QString notice) {
    showToast(notice, ToastAction{localizedMessage(QStringLiteral("Got it"), QStringLiteral("acctGotIt")), [] {}}, false,
              std::chrono::seconds(8));
  };
  // The shared screens' places, filled by the subsystems' compositions.
  context.install<DashboardCards>(std::make_unique<DashboardCards>());
  context.install<ToolsRows>(std::make_unique<ToolsRows>());
  context.install<AccountEntries>(std::make_unique<AccountEntries>());
  // The moments several subsystems wait for, registered on as they are built.
  context.install<SessionStartSteps>(std::make_unique<SessionStartSteps>());
  resumeSteps_ = std::make_shared<ResumeSteps>();
  composeSupportChat(context, &window);
  composeUpdates(context);
  audit().check(QStringLiteral("ApiMetaHooks"), meta);

  WindowServicePorts windowPorts;
  windowPorts.onMove = [this] {
    if (positions_) positions_->onWindowMove();
  };
  windowPorts.onResized = [this] {
    if (positions_) positions_->onWindowResized();
  };
  windowPorts.onVisible = [this](bool visible) {
    if (sampler_) sampler_->setWindowHidden(!visible);
    noteUpdateWindowVisibility(*context_, visible);
  };
  // Out of sight the window stops drawing after a while, but the client
  // runs on (LAN clients keep their proxy); back, the resume work runs (a
  // new address check, the scans, the account refresh).
  windowPorts.renderHidden = [this] {
    if (controller_) controller_->windowHidden();
    if (lifecycle_) lifecycle_->windowHidden();
  };
  windowPorts.scheduleConfigSave = [this] {
    if (!controller_) return;
    std::weak_ptr<AppController> weak = controller_;
    controller_->debouncer().debounce(FunctionTag::savePreferences, [weak] { saveSettings(weak); });
  };
  windowPorts.renderShown = [this] {
    if (controller_) controller_->windowShown();
    if (lifecycle_) lifecycle_->resumed();
  };
  audit().check(QStringLiteral("WindowServicePorts"), windowPorts);
  windows_ = std::make_unique<WindowService>(&window, std::move(windowPorts));

  StagedExitPorts ports;
  std::weak_ptr<bool> alive = alive_;
  if (!trayHost_) trayHost_ = std::make_unique<TrayHostWatcher>();
  ports.trayHostPresent = [host = trayHost_.get()] { return host->present(); };
  context.service<TrayHostPresence>().present = [host = trayHost_.get(), alive] {
    auto standing = alive.lock();
    return standing && *standing && host->present();
  };
  audit().check(QStringLiteral("TrayHostPresence"), context.service<TrayHostPresence>());
  ports.recoveryExiting = [&context] { context.require<CoreRecoveryManager>().setExiting(); };
  ports.flushPositionForExit = [this]() -> QCoro::Task<> { return flushPosition(positions_.get(), true); };
  ports.flushPositionForHide = [this]() -> QCoro::Task<> { return flushPosition(positions_.get(), false); };
  ports.fallbackConfigSave = [this]() -> QCoro::Task<bool> {
    return saveSettings(std::weak_ptr<AppController>(controller_));
  };
  ports.showWindow = [this] { windows_->showWindow(); };
  ports.hideWindow = [this] { windows_->hideWindow(); };
  ports.pushSafeExitScreen = [this] { window_->rootNavigator()->push(new SafeExitPage, false); };
  ports.clearSystemProxy = [&context]() -> QCoro::Task<bool> {
    return context.service<SystemProxyService>().clearForExit();
  };
  ports.shutdownCore = [this]() -> QCoro::Task<> { return stopThroughStartup(sequence_); };
  ports.removeProxyOwnerMarker = [] { return clearProxyOwnerMarker(); };
  ports.destroyTray = [this]() -> QCoro::Task<> {
    if (tray_) tray_->disposeTrayMenu();
    co_return;
  };
  ports.closeRuntimeLog = [] { return closeRuntimeLogQuietly(); };
  ports.minimizeOnExit = [this] {
    return controller_ && controller_->state().appSettingProvider.value().minimizeOnExit;
  };
  ports.backBlocked = [this] {
    return controller_ && controller_->state().backBlockProvider.value();
  };
  ports.confirmQuit = [this] { return UnsavedText::confirmQuit(window_); };
  ports.hooks.isTerminal = [this] { return sequence_ && sequence_->isTerminalExitMode(); };
  ports.hooks.runTerminalExit = [this] {
    if (sequence_) sequence_->runTerminalExit();
  };
  ports.exitProcess = [](int status) { QCoreApplication::exit(status); };
  ports.hardExit = [](int status) { ::_exit(status); };
  // The exit's last step removes the clean-exit marker in the support
  // folder, known once the data folders are resolved.
  auto support = std::make_shared<std::optional<QString>>();
  rememberSupportDir(support);
  ports.supportDir = [support] { return *support; };
  ports.support = &composeSupport(context);
  audit().check(QStringLiteral("StagedExitPorts"), ports);
  audit().check(QStringLiteral("ExitHooks"), ports.hooks);
  exit_ = std::make_unique<StagedExit>(std::move(ports));
  window.setCloseInterceptor([this](const QString& label) { exit_->backOrExit(label); });
  exitWithTheSession(exit_.get());
  // Start-up's coordinator and recovery, made last so they are taken down first.
  installStartupServices(context);
}

ClientRoot::~ClientRoot() {
  // The rounds that timers, the resume and the heartbeat start stop first:
  // none of them begins a step on a service taken down below.
  if (heartbeat_) heartbeat_->stop();
  if (accountRefresh_) accountRefresh_->close();
  // A start-up attempt that ends during the teardown attaches nothing of ours.
  context_->service<AttachSequence>().clearPorts();
  // Calls still waiting on the core end first: their callers resume into
  // services that are all still there.
  if (auto link = context_->service<CoreLauncher>().connectionPtr().lock()) link->endAllPending();
  // The steps of buildRoot backwards, then what the constructor built.
  *alive_ = false;
  // The network environment's watchers stop while everything they use stands.
  delete netEnvHost_;
  afterFirstWindow_.reset();
  autostartFollower_.reset();
  hotkeys_.reset();
  trayBridge_.reset();
  gate_.reset();
  lines_.reset();
  removeLines(*context_);
  signOut_.reset();
  context_->remove<SessionStartSteps>();
  diagnostics_.reset();
  lifecycle_.reset();
  if (proxyHost_) proxyHost_->dispose();
  watches_.clear();
  if (generalProxy_) QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
  if (positions_) positions_->dispose();
  observers_.reset();
  detection_.reset();
  network_.reset();
  removeLanServices(*context_);
  context_->remove<SystemDnsRowFactory>();  // they hold the root's state and shell
  context_->remove<DiagnosisPageHost>();
  localAddress_.reset();
  disconnectProfileServices(*context_);
  if (controller_) controller_->detach();
  if (accountRefresh_) context_->service<RetiredAccountRefreshes>().kept.push_back(std::move(accountRefresh_));
  // Their factories hold this root's parts.
  context_->remove<DashboardCards>();
  context_->remove<ToolsRows>();
  context_->remove<AccountEntries>();
}

void ClientRoot::showMainWindow() {
  windows_->showWindow();
  if (afterFirstWindow_) afterFirstWindow_->windowDecided();
}

void ClientRoot::hideMainWindow() {
  windows_->hideWindow();
  if (afterFirstWindow_) afterFirstWindow_->windowDecided();
}

StartupWindowPort ClientRoot::windowPort() {
  StartupWindowPort port;
  MainWindow* window = window_;
  port.setup = [window](QSize size, QSize minimum, WindowPlacement placement) {
    setUpMainWindow(*window, placement, size, minimum);
  };
  port.show = [this] { showMainWindow(); };
  port.hide = [this] { hideMainWindow(); };
  port.screenSize = [] { return readPrimaryWorkAreaSize(); };
  port.displays = [] { return readDisplays(); };
  port.buildRoot = [this] { buildRoot(); };
  port.trayHostPresent = [host = trayHost_.get()] { return host->present(); };
  audit().check(QStringLiteral("StartupWindowPort"), port);
  return port;
}

// The running client once the settings are read, in this order: each step
// is handed what the steps above it built. ~ClientRoot takes them down the
// other way.
void ClientRoot::buildRoot() {
  if (controller_) return;
  using Step = void (ClientRoot::*)();
  static constexpr Step kSteps[] = {
      &ClientRoot::buildController,          // the state, the controller, the core's events
      &ClientRoot::installProbes,            // the desktop proxy probe, wired before its readers
      &ClientRoot::plugProfiles,             // profile services, imports, the start's update
      &ClientRoot::plugTunAuthorization,     // the TUN authorization's dialog
      &ClientRoot::followLocale,             // the interface language
      &ClientRoot::buildObservers,           // state observers, connections, render pause
      &ClientRoot::plugNetworkEnvironment,   // address, network watch, LAN services, the scanners
      &ClientRoot::plugStartup,              // what start-up asks of the controller
      &ClientRoot::followWindowPosition,     // the saved window position
      &ClientRoot::followSettingsForStartup, // start-up's copy of the settings
      &ClientRoot::followProxyState,         // the system proxy
      &ClientRoot::plugAccount,              // account refresh, heartbeat, sign-out hooks
      &ClientRoot::buildLifecycle,           // pause and resume
      &ClientRoot::buildHome,                // the dashboard's sources and status cards
      &ClientRoot::plugDiagnostics,          // the core recovery's listeners and the dashboard
      &ClientRoot::buildAccountScreens,      // the account screens' ports
      &ClientRoot::buildTour,                // the onboarding tour
      &ClientRoot::buildSignOutListener,     // what the gate clears at sign-out
      &ClientRoot::plugUpdates,              // the updates' session, sign-out and lifecycle steps
      &ClientRoot::plugLines,                // line selection, region failover, policy refresh
      &ClientRoot::plugMessages,             // the in-app messages
      &ClientRoot::buildRootView,            // the gate in front of the shell
      &ClientRoot::buildTray,                // the tray
      &ClientRoot::buildHotkeys,             // global hotkeys
      &ClientRoot::buildAutostart,           // the autostart entry
  };
  for (Step step : kSteps) (this->*step)();
  appLog(QStringLiteral("[root] client assembled"));
}

void ClientRoot::buildController() {
  AppContext& context = *context_;
  StartupControl& control = context.service<StartupControl>();
  AuthService& auth = context.service<AuthService>();
  ControllerPorts ports;
  ports.session = [&auth] { return sessionCheckOf(auth); };
  ports.isSignedIn = [&auth] { return auth.authState() == AuthState::authenticated; };
  ports.accountGeneration = [&auth] { return static_cast<qint64>(auth.currentGeneration()); };
  ports.attachFailed = [&control] { return control.attachFailed; };
  ports.showToast = [](const QString& text) { showToast(text); };
  joinStartGate(ports);
  QPointer<MainWindow> window = window_;
  ports.render.pause = [window] {
    if (window) window->setUpdatesEnabled(false);
  };
  ports.render.resume = [window] {
    if (!window) return;
    window->setUpdatesEnabled(true);
    window->update();
  };
  audit().check(QStringLiteral("RenderHooks"), ports.render);
  ports.showRetryNotice = [](const QString& text, std::function<void()> retry) {
    showToast(text, ToastAction{localizedMessage(QStringLiteral("Retry"), QStringLiteral("uiRetry")), std::move(retry)});
  };
  audit().check(QStringLiteral("ControllerPorts"), ports);
  controller_ = AppController::create(context, initialAppState(Brightness::light, applicationBuildNumber().toInt()),
                                      control.config, std::move(ports));
  controller_->state().profilesProvider.set(control.profiles);
  // The recovery's state is the controller's to read (is it idle?) and the
  // dashboard's to show, from before the controller hears of the core.
  CoreRecoveryManager& recovery = context.require<CoreRecoveryManager>();
  std::weak_ptr<AppController> weak = controller_;
  auto mirror = [weak, &recovery] {
    if (auto controller = weak.lock())
      controller->state().startupRecoveryStateProvider.set(recovery.snapshot().state);
  };
  mirror();
  recoveryMirror_ = recovery.bindableSnapshot().addNotifier(mirror);
  controller_->attach();
  // Toasts sit below the title strip and the page header, clear of the
  // page's own actions at the top end.
  const auto placeToasts = [overlay = QPointer<ToastOverlay>(toastOverlay_)](double offset) {
    if (overlay) overlay->setTopOffset(int(std::lround(offset)));
  };
  placeToasts(controller_->derived().overlayTopOffsetProvider.value());
  toastOffsetWatch_ = controller_->derived().overlayTopOffsetProvider.listen(
      [placeToasts](const double&, const double& offset) { placeToasts(offset); });
  // The core link's own notice after a crash, in the interface's language.
  CoreHostHooks& core = context.service<CoreHostHooks>();
  core.showNotice = [](const QString& text) { showToast(text); };
  core.isForeground = [this, alive = std::weak_ptr<bool>(alive_)] {
    auto standing = alive.lock();
    return standing && *standing && windows_ && windows_->isWindowVisible();
  };
  core.connectionOptimizingText = [] {
    return localizedMessage(QStringLiteral("Optimizing your network connection…"),
                            QStringLiteral("connectionOptimizing"));
  };
  audit().check(QStringLiteral("CoreHostHooks"), core);
}

void ClientRoot::buildObservers() {
  AppContext& context = *context_;
  observers_ = std::make_unique<StateObservers>(controller_, composeObserverPorts(context));
  sampler_ = ConnectionsSampler::create(context, context.service<CoreLauncher>().connectionPtr());
  traffic_ = composeTraffic(context, controller_, sampler_);
  rules_ = composeRules(
      context, controller_,
      [this](QWidget* page) {
        if (shell_) shell_->pushSubPage(page);
      },
      [this]() -> QWidget* { return shell_ ? shell_->subPageNavigator() : nullptr; });
  std::weak_ptr<AppController> paused = controller_;
  if (window_)
    window_->setRenderResume([paused] {
      if (auto controller = paused.lock()) controller->renderPause().resumeRendering();
    });
}

void ClientRoot::buildRootView() {
  AppContext& context = *context_;
  QWidget* root = nullptr;
  if (views_.gate) {
    root = views_.gate(context, *controller_, [this] { return makeShell(); });
  } else {
    std::weak_ptr<AppController> weak = controller_;
    RootGatePorts gatePorts;
    gatePorts.shell = [this] { return makeShell(); };
    gatePorts.exit = [this] { exit_->handleExit(); };
    gatePorts.proxyRunning = [weak] {
      auto controller = weak.lock();
      return controller && controller->derived().readIsStartState();
    };
    gatePorts.stopProxy = [weak] { runStart(nullptr, weak, false); };
    gatePorts.startSessionServices = [this] { startSessionServices(); };
    gatePorts.afterShellShown = [this] {
      QCoro::Task<> after = showMessagesAfterTour(context_, runTour(tour_.get(), QPointer<QWidget>(window_)));
      Q_UNUSED(after);
    };
    gatePorts.subscribeSignOut = [this](std::function<bool()> mounted) {
      signOut_->subscribe(std::move(mounted));
    };
    gatePorts.back = [this](QString tag) { exit_->backAtRoot(std::move(tag)); };
    gatePorts.closeRoutesAboveFirst = [this] {
      PageNavigator* navigator = window_->rootNavigator();
      if (navigator->canPop()) navigator->popUntilRoot();
    };
    gatePorts.openShop = [this] { openShopWithIntent(); };
    gatePorts.configFailurePanel = [this](const CoordinatorState& failed) -> QWidget* {
      return rules_ && rules_->configFailurePanel ? rules_->configFailurePanel(failed) : nullptr;
    };
    audit().check(QStringLiteral("RootGatePorts"), gatePorts);
    gate_ = std::make_unique<RootGate>(context, controller_, std::move(gatePorts));
    root = gate_->view();
  }
  window_->rootNavigator()->setRoot(root);
  if (gate_) gate_->start();
  followAccountInTray(root);
}

PortAudit& ClientRoot::audit() {
  return context_->service<PortAudit>();
}


}  // namespace quorvex
