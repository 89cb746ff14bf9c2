#include "root/client_root.h"

#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTimer>
#include <QGuiApplication>
#include <QLocale>
#include <QRandomGenerator>
#include <QScreen>
#include <QUrl>

#include "account/account_refresh.h"
#include "account/auth_service.h"
#include "account/scope_switch.h"
#include "account/sign_out_listener.h"
#include "account/session_gate.h"
#include "account/session_start.h"
#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "api/status_card_fetch.h"
#include "apply/apply_pipeline.h"
#include "core/core_calls.h"
#include "profiles/profile_store_ops.h"
#include "secure_storage/secure_storage.h"
#include "core/core_port_probe.h"
#include "core/core_process.h"
#include "core/core_launch.h"
#include "core/core_status.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/async/budget.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "foundation/logging/log_file_writer.h"
#include "l10n/localized_message.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "profiles/profile_imports.h"
#include "profiles/profile_services.h"
#include "profiles/revision_coordinator.h"
#include "profiles/subscription_service.h"
#include "root/compose_account.h"
#include "root/compose_apply.h"
#include "root/compose_chain.h"
#include "root/compose_rules.h"
#include "root/compose_shop.h"
#include "root/compose_shop_page.h"
#include "root/compose_profiles.h"
#include "net_env/local_address.h"
#include "root/compose_first_window.h"
#include "root/compose_net_env.h"
#include "root/compose_payment.h"
#include "screens/account/site_open_bridge.h"
#include "root/compose_settings.h"
#include "update/update_status.h"
#include "ui_common/page/list_editor_page.h"
#include "ui_common/page/unsaved_text.h"
#include "root/compose_traffic.h"
#include "root/interface_locale.h"
#include "root/root_gate.h"
#include "root/root_pages.h"
#include "screens/account/account_texts.h"
#include "screens/account/tun_authorization_dialog.h"
#include "screens/home/dashboard_page.h"
#include "screens/home/home_sources.h"
#include "screens/home/start_button.h"
#include "screens/home/status_card/status_card_controller.h"
#include "screens/profiles/profile_import_dialogs.h"
#include "screens/proxies/intranet_ip_tile.h"
#include "screens/signin/auth_gate_view.h"
#include "settings/config_store.h"
#include "shell/desktop/autostart.h"
#include "shop/shop_intent_bus.h"
#include "shell/desktop/global_hotkeys.h"
#include "shell/desktop/hot_actions.h"
#include "shell/exit/safe_exit_page.h"
#include "shell/exit/staged_exit.h"
#include "shell/main_window.h"
#include "shell/navigation/app_shell.h"
#include "shell/navigation/onboarding_tour.h"
#include "shell/navigation/page_navigator.h"
#include "shell/tray/tray_actions.h"
#include "shell/tray/tray_bridge.h"
#include "shell/tray/tray_menu.h"
#include "shell/tray/tray_service.h"
#include "shell/window/window_position.h"
#include "shell/window/window_restore.h"
#include "shell/window/window_service.h"
#include "shell/window/window_setup.h"
#include "startup/attach_sequence.h"
#include "secure_storage/vault/vault_read_coordinator.h"
#include "secure_storage/vault/legacy_plaintext.h"
#include "startup/start_gate.h"
#include "startup/startup_coordinator.h"
#include "startup/core_recovery.h"
#include "startup/core_restart.h"
#include "startup/heartbeat_schedule.h"
#include "startup/startup_control.h"
#include "state/app_controller.h"
#include "state/app_lifecycle.h"
#include "platform/browser_open.h"
#include "shell/tray/tray_host.h"
#include "state/state_observers.h"
#include "support/support_services.h"
#include "traffic/connections_sampler.h"
#include "tun_proxy/proxy_owner_marker.h"
#include "tun_proxy/linux_core_authorizer.h"
#include "tun_proxy/tun_authorization.h"
#include "tun_proxy/system_proxy_lane.h"
#include "tun_proxy/proxy_ownership_tracker.h"
#include "tun_proxy/system_proxy_service.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/toast/toast_overlay.h"
#include "foundation/port_audit.h"

namespace quorvex {

namespace {

// The core restart the TUN authorization asks for; its outcome is the
// start-up's to show.
QCoro::Task<void> restartCoreForTun(std::optional<StartupAttemptLease> hint, bool start) {
  co_await restartCoreWithTakeover(std::move(hint), start);
}

QCoro::Task<> closeLog() {
  auto closing = LogFileWriter::instance().close();
  co_await std::move(closing);
}

QCoro::Task<> stopThroughStartup(StartupSequence* sequence) {
  if (!sequence) co_return;
  auto stopping = sequence->shutdown();
  co_await std::move(stopping);
}

QCoro::Task<bool> saveSettings(std::weak_ptr<AppController> weak) {
  auto controller = weak.lock();
  if (!controller) co_return false;
  auto saving = saveConfig(controller->state().readConfigState());
  co_return co_await std::move(saving);
}

QCoro::Task<> rememberSupportDir(std::shared_ptr<std::optional<QString>> into) {
  try {
    auto locating = AppPaths::instance().supportDirPath();
    *into = co_await std::move(locating);
  } catch (...) {
    appLog(QStringLiteral("[root] support folder unknown: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<> alignAutostart(Autostart* autostart, std::weak_ptr<AppController> weak) {
  auto controller = weak.lock();
  if (!autostart || !controller) co_return;
  auto syncing = syncAutostart(autostart, controller->state().appSettingProvider.value().autoLaunch);
  co_await std::move(syncing);
}

QCoro::Task<> runStart(std::weak_ptr<AppController> weak, bool start) {
  auto controller = weak.lock();
  if (!controller) co_return;
  try {
    auto changing = controller->updateStatus(start);
    const StartRequestOutcome outcome = co_await std::move(changing);
    appLog(QStringLiteral("[root] updateStatus(%1): %2")
               .arg(start ? QStringLiteral("true") : QStringLiteral("false"), memberName(outcome)));
  } catch (...) {
    appLog(QStringLiteral("[root] updateStatus(%1) failed: %2")
               .arg(start ? QStringLiteral("true") : QStringLiteral("false"),
                    describeException(std::current_exception())),
           LogLevel::warning);
  }
}

QCoro::Task<> flushPosition(WindowPositionCoordinator* positions, bool forExit) {
  if (!positions) co_return;
  if (forExit) {
    auto flushing = positions->flushForExit();
    co_await std::move(flushing);
  } else {
    auto flushing = positions->flushForHide();
    co_await std::move(flushing);
  }
}

QCoro::Task<StartRequestOutcome> updateStatusOf(std::weak_ptr<AppController> weak, bool start) {
  auto controller = weak.lock();
  if (!controller) co_return start ? StartRequestOutcome::notReady : StartRequestOutcome::stopRequested;
  auto changing = controller->updateStatus(start);
  co_return co_await std::move(changing);
}

// The core's own resident memory as text, "" while the core link is down.
QCoro::Task<QString> coreMemoryText(AppContext* context) {
  if (context->service<CoreStatusProvider>().status.value() != CoreStatus::connected) co_return QString();
  CoreInvokeOptions options;
  options.timeout = std::chrono::seconds(10);
  auto asking = invokeCoreAction(context->service<CoreLauncher>().connectionPtr(), CoreAction::getMemory,
                                 nullptr, std::move(options));
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  const Json data = answerData(answer);
  if (data.is_string()) co_return QString::fromStdString(data.get<std::string>());
  if (data.is_number()) co_return QString::number(data.get<qint64>());
  co_return QString();
}

QCoro::Task<> forceCoreGc(AppContext* context) {
  if (context->service<CoreStatusProvider>().status.value() != CoreStatus::connected) co_return;
  CoreInvokeOptions options;
  options.timeout = std::chrono::seconds(10);
  auto asking = invokeCoreAction(context->service<CoreLauncher>().connectionPtr(), CoreAction::forceGc,
                                 nullptr, std::move(options));
  co_await std::move(asking);
}

QString siteUrlFor(AppContext* context, const QString& path) {
  ApiEndpointSettings& endpoints = context->service<ApiEndpointSettings>();
  return endpoints.urlFor(endpoints.webDomain(), path);
}

// The status card as the tray menu shows it: its title while it is shown,
// and where a purchase goes.
StartupFailureReason startupFailureOf(RecoveryFailureKind kind) {
  switch (kind) {
    case RecoveryFailureKind::coreDisconnected: return StartupFailureReason::coreDisconnected;
    case RecoveryFailureKind::retryFailed: return StartupFailureReason::retryFailed;
    case RecoveryFailureKind::startupIpcTimeout: return StartupFailureReason::startupIpcTimeout;
    case RecoveryFailureKind::helperSlotNotSafelyFree: return StartupFailureReason::helperSlotNotSafelyFree;
  }
  return StartupFailureReason::coreDisconnected;
}

TrayStatusView trayStatusOf(const StatusCardView& card) {
  TrayStatusView view;
  if (card.active && card.primary && card.primary->title && !card.primary->title->isEmpty())
    view.statusText = card.primary->title;
  switch (purchaseEntry(card)) {
    case PurchaseEntry::inAppShop: view.purchaseRule.kind = TrayPurchaseRuleKind::inApp; break;
    case PurchaseEntry::webPage:
      view.purchaseRule.kind = TrayPurchaseRuleKind::web;
      view.purchaseRule.path = card.path.value_or(QString());
      break;
    case PurchaseEntry::none: view.purchaseRule.kind = TrayPurchaseRuleKind::none; break;
  }
  return view;
}

QCoro::Task<> refreshOnResume(AccountRefresh* refresh) {
  auto refreshing = refresh->refresh(AccountRefreshSource::appResume);
  co_await std::move(refreshing);
}

QCoro::Task<std::optional<QString>> refreshUser(AccountRefresh* refresh) {
  auto refreshing = refresh->refresh(AccountRefreshSource::manualButton);
  const AccountRefreshResult r = co_await std::move(refreshing);
  if (r.ok || r.skipped || r.quiet) co_return std::nullopt;
  if (!r.message.isEmpty()) co_return r.message;
  co_return localizedMessage(QStringLiteral("Could not refresh the account. Try again later."),
                             QStringLiteral("accountRefreshFailed"));
}

QCoro::Task<> stopQuietly(std::weak_ptr<AppController> weak) {
  auto stopping = updateStatusOf(std::move(weak), false);
  co_await std::move(stopping);
}

QCoro::Task<> clearSubscriptionsOf(SubscriptionService* subscriptions) {
  auto clearing = subscriptions->clear();
  co_await std::move(clearing);
}

// The subscription revision the last session stored, read from the
// preferences themselves: the revision coordinator may not have started yet.
QCoro::Task<std::optional<QString>> storedRevisionText(AppContext* context) {
  PreferencesStore& prefs = context->service<PreferencesStore>();
  try {
    auto opening = prefs.open();
    co_await std::move(opening);
  } catch (...) {
    co_return std::nullopt;
  }
  const std::optional<qint64> revision = prefs.getInt(QStringLiteral("client_subscription_revision"));
  if (!revision) co_return std::nullopt;
  co_return QString::number(*revision);
}

QCoro::Task<> switchScope(AccountScopeSwitch* scopes, QString email, std::optional<QString> last,
                          bool ownerUnknown) {
  auto switching = scopes->switchAccountScope(std::move(email), std::move(last), ownerUnknown);
  co_await std::move(switching);
}

QCoro::Task<> runTour(OnboardingTour* tour, QPointer<QWidget> window) {
  if (!tour) co_return;
  auto touring = tour->runTourSingleFlight(std::move(window));
  co_await std::move(touring);
}

QCoro::Task<> writeTourVersion(PreferencesStore* prefs, qint64 version) {
  auto writing = prefs->setInt(QStringLiteral("client_onboarding_version"), version);
  co_await std::move(writing);
}

QCoro::Task<> runTray(TrayAction action, std::shared_ptr<TrayActionDeps> deps) {
  auto running = runTrayAction(std::move(action), std::move(deps));
  co_await std::move(running);
}

SessionCheck sessionOf(AuthService& auth) {
  SessionCheck check;
  switch (auth.authState()) {
    case AuthState::unknown: check.stateName = QStringLiteral("unknown"); break;
    case AuthState::authenticated: check.stateName = QStringLiteral("authenticated"); break;
    case AuthState::unauthenticated:
      check.stateName = QStringLiteral("unauthenticated");
      check.unauthenticated = true;
      break;
  }
  check.invalidated = auth.isInvalidated();
  return check;
}

}  // namespace

ClientRoot::ClientRoot(AppContext& context, MainWindow& window, RootViews views)
    : context_(&context), window_(&window), views_(std::move(views)),
      afterFirstWindow_(std::make_unique<AfterFirstWindow>()) {
  // Toasts, the message bar and dialogs without a route context of their
  // own all appear over this window.
  toasts_ = std::make_unique<ToastHost>();
  context.service<ToastService>().setHost(toasts_.get());
  new ToastOverlay(toasts_.get(), &window);
  context.service<MessageBarService>().setBar(new PageMessageBar(&window));
  context.service<DialogHostService>().setWindow(&window);
  installFilePicker(context, &window);

  // The service client talks to the double of a local run when asked to.
  context.service<ApiEndpointSettings>().applyArguments(QCoreApplication::arguments());
  context.service<ApiClient>().setSessionPort(&context.service<AuthService>());
  ApiMetaHooks& meta = context.service<ApiClient>().metaHooks();
  meta.clockSkewNotice = [](QString notice) { showToast(notice); };
  composeNetEnvMeta(context);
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
  };
  // Out of sight the window stops drawing after a while; back, the resume
  // work runs (a new address check, the scans, the account refresh).
  windowPorts.renderHidden = [this] {
    if (controller_) controller_->windowHidden();
    if (lifecycle_) lifecycle_->backgrounded();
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
  ports.recoveryExiting = [&context] { context.service<CoreRecovery>().setExiting(); };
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
  ports.closeRuntimeLog = [] { return closeLog(); };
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
  ports.support = &context.service<SupportChatManager>();
  audit().check(QStringLiteral("StagedExitPorts"), ports);
  audit().check(QStringLiteral("ExitHooks"), ports.hooks);
  exit_ = std::make_unique<StagedExit>(std::move(ports));
  window.setCloseInterceptor([this](const QString& label) { exit_->backOrExit(label); });
  exitWithTheSession(exit_.get());
}

ClientRoot::~ClientRoot() {
  // Calls still waiting on the core end first: their callers resume into
  // services that are all still there.
  if (auto link = context_->service<CoreLauncher>().connectionPtr().lock()) link->endAllPending();
  // The steps of buildRoot backwards, then what the constructor built.
  *alive_ = false;
  afterFirstWindow_.reset();
  autostartFollower_.reset();
  hotkeys_.reset();
  trayBridge_.reset();
  gate_.reset();
  signOut_.reset();
  context_->remove<SessionStartSteps>();
  lifecycle_.reset();
  if (proxyHost_) proxyHost_->dispose();
  watches_.clear();
  if (positions_) positions_->dispose();
  observers_.reset();
  detection_.reset();
  localAddress_.reset();
  if (controller_) controller_->detach();
}

StartupWindowPort ClientRoot::windowPort() {
  StartupWindowPort port;
  MainWindow* window = window_;
  port.setup = [window](QSize size, QSize minimum, WindowPlacement placement) {
    setUpMainWindow(*window, placement, size, minimum);
  };
  port.show = [this] {
    windows_->showWindow();
    if (afterFirstWindow_) afterFirstWindow_->windowDecided();
  };
  port.hide = [this] {
    windows_->hideWindow();
    if (afterFirstWindow_) afterFirstWindow_->windowDecided();
  };
  port.screenSize = [] {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? QSizeF(screen->availableSize()) : QSizeF(1280, 800);
  };
  port.displays = [] {
    QList<DisplayInfo> out;
    for (const QScreen* screen : QGuiApplication::screens()) {
      const QRect area = screen->availableGeometry();
      out.append({static_cast<double>(area.x()), static_cast<double>(area.y()),
                  QSizeF(area.size()), QSizeF(screen->size()), screen->devicePixelRatio()});
    }
    return out;
  };
  port.buildRoot = [this] { buildRoot(); };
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
      &ClientRoot::plugProfiles,             // profile services, imports, the start's update
      &ClientRoot::plugTunAuthorization,     // the TUN authorization's dialog
      &ClientRoot::followLocale,             // the interface language
      &ClientRoot::buildObservers,           // state observers, connections, render pause
      &ClientRoot::plugStartup,              // what start-up asks of the controller
      &ClientRoot::followWindowPosition,     // the saved window position
      &ClientRoot::followSettingsForStartup, // start-up's copy of the settings
      &ClientRoot::followProxyState,         // the system proxy
      &ClientRoot::plugAccount,              // account refresh, heartbeat, sign-out hooks
      &ClientRoot::buildLifecycle,           // pause and resume
      &ClientRoot::buildHome,                // the dashboard's sources and status cards
      &ClientRoot::buildAccountScreens,      // the account screens' ports
      &ClientRoot::buildTour,                // the onboarding tour
      &ClientRoot::buildSignOutListener,     // what the gate clears at sign-out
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
  ports.session = [&auth] { return sessionOf(auth); };
  ports.isSignedIn = [&auth] { return auth.authState() == AuthState::authenticated; };
  ports.accountGeneration = [&auth] { return static_cast<qint64>(auth.currentGeneration()); };
  ports.accountBlocked = [&auth] { return auth.blockNotice().has_value(); };
  ports.attachFailed = [&control] { return control.attachFailed; };
  ports.showToast = [](const QString& text) { showToast(text); };
  joinStartGate(ports);
  ports.showRetryNotice = [](const QString& text, std::function<void()> retry) {
    showToast(text, ToastAction{localizedMessage(QStringLiteral("Retry"), QStringLiteral("uiRetry")), std::move(retry)});
  };
  audit().check(QStringLiteral("ControllerPorts"), ports);
  controller_ = AppController::create(context, initialAppState(Brightness::light, applicationBuildNumber().toInt()),
                                      control.config, std::move(ports));
  controller_->state().profilesProvider.set(control.profiles);
  controller_->attach();
  // The dashboard's recovery state is the recovery's own.
  CoreRecovery& recovery = context.service<CoreRecovery>();
  std::weak_ptr<AppController> weak = controller_;
  auto mirror = [weak, &recovery] {
    if (auto controller = weak.lock())
      controller->state().startupRecoveryStateProvider.set(recovery.snapshot().state);
  };
  mirror();
  recoveryMirror_ = recovery.bindableSnapshot().addNotifier(mirror);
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

// The start's own decisions belong to start-up: the gate judges receipts
// and brings a core up by the takeover, the coordinator keeps the user's
// intent, the recovery owns a failed start.
void ClientRoot::joinStartGate(ControllerPorts& ports) {
  AppContext* ctx = context_;
  StartGate* gate = &ctx->service<StartGate>();
  StartupCoordinator* coordinator = &ctx->service<StartupCoordinator>();
  CoreRecovery* recovery = &ctx->service<CoreRecovery>();
  std::weak_ptr<CoreConnection> link = ctx->service<CoreLauncher>().connectionPtr();
  ports.verdict = [gate](const ConfigApplyReceipt& receipt, const QString& tag) {
    return gate->verdict(receipt, tag);
  };
  ports.initLeg = [gate](const ConfigApplyReceipt& receipt,
                         const std::optional<StartupAttemptLease>& lease,
                         const std::function<void(const ConfigApplyReceipt&)>& onReceipt) {
    return gate->initLeg(receipt, lease.value_or(StartupAttemptLease{}), onReceipt);
  };
  ports.ensureCoreForStart = [gate, link]() {
    auto connection = link.lock();
    const bool ready =
        connection && connection->currentSession() && connection->currentSessionToken();
    return gate->ensureCoreForStart(ready);
  };
  ports.confirmStartIntent = [coordinator](const std::optional<StartupAttemptLease>& lease) {
    coordinator->confirmStartIntent(lease);
  };
  ports.withdrawStartIntent = [coordinator] { coordinator->withdrawStartIntent(); };
  ports.recoveryIdle = [recovery] {
    return recovery->snapshot().state == CoreRecoveryUiState::idle;
  };
  ports.markStartupFailed = [recovery](StartupFailureReason reason) {
    recovery->markStartupFailed(reason);
  };
}

void ClientRoot::plugProfiles() {
  connectProfileServices(*context_, controller_);
  composeApply(*context_, controller_);
  composeChain(*context_, controller_, [this](QWidget* page) {
    if (shell_) shell_->pushSubPage(page);
  });
  composeSettings(*context_, *controller_, settingsHooks());
  plugProfileImports();
}

void ClientRoot::plugTunAuthorization() {
  useTunAuthorizationDialog(*context_);
  // What the authorization asks of start-up: is it ready, is the attempt
  // that asked still the current one, and the core restart (a takeover of
  // a start-up run still going).
  TunAuthorizationPorts& tun = context_->service<TunAuthorizationService>().ports();
  StartupCoordinator* coordinator = &context_->service<StartupCoordinator>();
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
}

void ClientRoot::buildObservers() {
  AppContext& context = *context_;
  observers_ = std::make_unique<StateObservers>(controller_, composeObserverPorts(context));
  sampler_ = ConnectionsSampler::create(context, context.service<CoreLauncher>().connectionPtr());
  traffic_ = composeTraffic(context, controller_, sampler_);
  rules_ = composeRules(context, controller_, [this](QWidget* page) {
    if (shell_) shell_->pushSubPage(page);
  });
  localAddress_ = composeLocalAddress(controller_->state(), *afterFirstWindow_);
  detection_ = composeNetworkDetection(controller_->state(), controller_->derived(), controller_->debouncer());
  QPointer<MainWindow> window = window_;
  RenderHooks render;
  render.pause = [window] {
    if (window) window->setUpdatesEnabled(false);
  };
  render.resume = [window] {
    if (!window) return;
    window->setUpdatesEnabled(true);
    window->update();
  };
  audit().check(QStringLiteral("RenderHooks"), render);
  controller_->renderPause().setHooks(std::move(render));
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
    gatePorts.stopProxy = [weak] { runStart(weak, false); };
    gatePorts.startSessionServices = [this] { startSessionServices(); };
    gatePorts.afterShellShown = [this] { runTour(tour_.get(), QPointer<QWidget>(window_)); };
    gatePorts.subscribeSignOut = [this](std::function<bool()> mounted) {
      signOut_->subscribe(std::move(mounted));
    };
    gatePorts.back = [this](QString tag) { exit_->backOrExit(std::move(tag)); };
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

void ClientRoot::buildAutostart() {
  autostart_ = std::make_unique<Autostart>(QStringLiteral("Quorvex"),
                                           QCoreApplication::applicationFilePath());
  autostartFollower_ = std::make_unique<AutostartFollower>(
      controller_->state(), controller_->debouncer(), autostart_.get());
}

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
                [context] { context->service<CoreRecovery>().reset(); });
  signOut_->add(SignOutStep::closePages, QStringLiteral("closePages"), [this] {
    PageNavigator* navigator = window_->rootNavigator();
    if (gate_ && !gate_->showsLogin() && navigator->canPop()) navigator->popUntilRoot();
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

void ClientRoot::followWindowPosition() {
  std::weak_ptr<AppController> weak = controller_;
  WindowPositionPorts ports;
  ports.capture = windowPhysicalCapture(
      window_, detectWindowingBackend(QProcessEnvironment::systemEnvironment()));
  ports.commit = [weak](QPointF at) {
    if (auto controller = weak.lock())
      controller->state().windowSettingProvider.update([at](WindowProps props) {
        props.left = at.x();
        props.top = at.y();
        return props;
      });
  };
  ports.captureSize = windowSizeCapture(window_);
  ports.commitSize = [weak](QSizeF size) {
    if (auto controller = weak.lock())
      controller->state().windowSettingProvider.update([size](WindowProps props) {
        props.width = size.width();
        props.height = size.height();
        return props;
      });
  };
  ports.save = [weak]() -> QCoro::Task<bool> { return saveSettings(weak); };
  ports.cancelPendingSave = [weak] {
    if (auto controller = weak.lock()) controller->debouncer().cancel(FunctionTag::savePreferences);
  };
  audit().check(QStringLiteral("WindowPositionPorts"), ports);
  positions_ = std::make_unique<WindowPositionCoordinator>(std::move(ports));
}

void ClientRoot::followLocale() {
  // Only the locale field of the app settings matters here.
  auto apply = [](const std::optional<QString>& setting) {
    const AppLocale locale = interfaceLocale(setting, QLocale::system().name());
    if (locale.name() == currentLocaleName()) return;
    loadMessageCatalog(locale);
    appLog(QStringLiteral("[locale] interface language ") + locale.name());
  };
  apply(controller_->state().appSettingProvider.value().locale);
  watches_ << controller_->state().appSettingProvider.listen(
      [apply](const AppSettingProps& previous, const AppSettingProps& next) {
        if (previous.locale != next.locale) apply(next.locale);
      });
}

void ClientRoot::openShopWithIntent() {
  // The dashboard and the tray just say "buy".
  context_->service<ShopIntentBus>().postDefaultShopIntent();
  if (shell_) shell_->openShop();
}

void ClientRoot::buildTour() {
  // The tour's anchor names and the dashboard's.
  TourPorts ports;
  ports.findAnchor = [this](const QString& anchor) -> QWidget* {
    auto* page = shell_ ? shell_->findChild<DashboardPage*>() : nullptr;
    if (!page) return nullptr;
    // The coach mark circles the round button itself, not its whole row.
    if (anchor == QLatin1String("homeAnchorStart"))
      return page->startButton() ? page->startButton()->circle() : nullptr;
    if (anchor == QLatin1String("homeAnchorTun")) return page->anchor(kAnchorTun);
    if (anchor == QLatin1String("homeAnchorActions")) return page->anchor(kAnchorActions);
    return nullptr;
  };
  PreferencesStore* prefs = &context_->service<PreferencesStore>();
  ports.readTourVersion = [prefs] {
    return prefs->getInt(QStringLiteral("client_onboarding_version")).value_or(0);
  };
  ports.writeTourVersion = [prefs](qint64 version) { writeTourVersion(prefs, version); };
  ports.isLeanbackDevice = [] { return false; };
  audit().check(QStringLiteral("TourPorts"), ports);
  tour_ = std::make_unique<OnboardingTour>(std::move(ports));
}

void ClientRoot::buildHome() {
  AuthService& auth = context_->service<AuthService>();
  homeSources_ = std::make_unique<HomeSources>();
  homeSources_->setUser(auth.currentUser());
  homeSources_->setRestriction(auth.blockNotice());
  buildStatusCards();
  userWatch_ = auth.bindableCurrentUser().addNotifier([this, &auth] {
    homeSources_->setUser(auth.currentUser());
    homeSources_->setRestriction(auth.blockNotice());
    followUserWithStatusCards();
  });
  std::weak_ptr<AppController> weak = controller_;
  HomePorts ports;
  ports.updateStatus = [weak](bool start, bool) -> QCoro::Task<StartRequestOutcome> {
    return updateStatusOf(weak, start);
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
  // The dashboard's pending order cards lead to the shop, whose header
  // opens the order's page.
  ports.pendingOrderBanner = [this](QWidget* parent) -> QWidget* {
    return buildPendingOrderBanner(*context_, parent, [this] { openShopWithIntent(); });
  };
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
  ports.intranetIpItem = [state]() -> QWidget* { return new IntranetIpTile(*state); };
  ports.requestIpRecheck = [state] { state->checkIpNumProvider.set(state->checkIpNumProvider.value() + 1); };
  ports.markStartupFailed = [ctx](RecoveryFailureKind kind) {
    ctx->service<CoreRecovery>().markStartupFailed(startupFailureOf(kind));
  };
  ports.tunAuthorized = [ctx] {
    try {
      return checkCoreAuthorized(ctx->service<TunAuthorizationService>().ports().corePath());
    } catch (const std::exception&) {
      return false;  // a core that cannot be read holds no authorization
    }
  };
  ports.upsertProfileAndPersist = [ctx](Profile profile) {
    if (ProfileList* list = connectedProfileList(*ctx)) {
      auto saving = list->upsertProfileAndPersist(std::move(profile));
      Q_UNUSED(saving);
    }
  };
  joinSettingsHome(*context_, *controller_, ports, settingsHooks());
  AccountImprovedPorts improvement;
  payment_ = composePayment(*context_, paymentInputs(), ports, improvement);
  audit().check(QStringLiteral("HomePorts"), ports);
  home_ = std::make_unique<HomeContext>(HomeContext{controller_->state(), controller_->derived(),
                                                    controller_->debouncer(), *homeSources_,
                                                    std::move(ports), statusCards_.get()});
  home_->improvement = std::move(improvement);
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
  composeAccountScreens(*context_, std::move(in));
}

void ClientRoot::buildStatusCards() {
  AuthService* auth = &context_->service<AuthService>();
  ApiClient* api = &context_->service<ApiClient>();
  StatusCardPorts ports;
  ports.fetch = [api] { return fetchStatusCard(api); };
  ports.user = [auth] { return auth->currentUser(); };
  ports.sessionActive = [auth] { return auth->isSessionPhaseActive(); };
  ports.restricted = [auth] { return auth->blockNotice().has_value(); };
  ports.authGeneration = [auth] { return auth->currentGeneration(); };
  ports.tokenGeneration = [auth] { return static_cast<quint64>(auth->renewalCount()); };
  AppContext* ctx = context_;
  ports.webHost = [ctx] { return ctx->service<ApiEndpointSettings>().webDomain(); };
  ports.openUrl = [](QString url) { return openUrlQuietly(std::move(url)); };
  audit().check(QStringLiteral("StatusCardPorts"), ports);
  statusCards_ = std::make_unique<StatusCardController>(std::move(ports));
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

QWidget* ClientRoot::pageFor(AppController& controller, PageLabel label) {
  if (QWidget* page = settingsPageFor(*context_, controller, label, settingsHooks())) return page;
  RootPageDeps deps{sampler_, home_.get(), [this](QWidget* page) {
                      if (shell_) shell_->pushSubPage(page);
                    }};
  return defaultPage(*context_, controller, label, deps);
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

SettingsRootHooks ClientRoot::settingsHooks() {
  SettingsRootHooks hooks;
  hooks.pushSubPage = [this](QWidget* page) {
    if (!shell_) {
      delete page;
      return;
    }
    // An editor that saved or was left goes the way back does.
    if (auto* editor = qobject_cast<ListEditorPage*>(page))
      QObject::connect(editor, &ListEditorPage::finished, shell_, [shell = shell_] {
        if (shell) shell->handleBack();
      });
    shell_->pushSubPage(page);
  };
  hooks.handleExit = [this] { return exit_->handleExit(); };
  hooks.pageFor = [this, weak = std::weak_ptr<AppController>(controller_)](PageLabel label) -> QWidget* {
    auto controller = weak.lock();
    return controller ? pageFor(*controller, label) : nullptr;
  };
  hooks.hotkeys = [this] { return hotkeys_.get(); };
  // Looked up at the tap: these compositions are built after the settings'.
  hooks.openProfiles = [this] {
    if (profiles_ && profiles_->openProfiles) profiles_->openProfiles();
  };
  hooks.openCustomRules = [this] {
    if (rules_ && rules_->openCustomRules) rules_->openCustomRules();
  };
  hooks.openAddedRules = [this] {
    if (rules_ && rules_->openAddedRules) rules_->openAddedRules();
  };
  hooks.openScripts = [this] {
    if (profiles_ && profiles_->openScripts) profiles_->openScripts();
  };
  hooks.openProxyChain = [context = context_] {
    const auto& open = context->require<ChainPageOpeners>().openProxyChain;
    if (open) open();
  };
  return hooks;
}

QWidget* ClientRoot::makeShell() {
  std::weak_ptr<AppController> weak = controller_;
  ShellPorts ports;
  ports.pageFactory = [this, weak](PageLabel label) -> QWidget* {
    auto controller = weak.lock();
    if (!controller) return nullptr;
    if (views_.page) return views_.page(*context_, *controller, static_cast<int>(label));
    return pageFor(*controller, label);
  };
  ports.backOrExit = [this](QString label) { return exit_->backOrExit(std::move(label)); };
  // The tools destination's dot: an update to install.
  UpdateStatus* updates = &context_->service<UpdateStatus>();
  ports.updateBadge = [updates] {
    const UpdateState state = updates->state();
    return state.available || state.downloaded;
  };
  audit().check(QStringLiteral("ShellPorts"), ports);
  auto* shell = new AppShell(controller_->state(), controller_->derived(), std::move(ports));
  shell_ = shell;
  watches_ << std::make_shared<QPropertyNotifier>(updates->bindableState().addNotifier([guard = QPointer<AppShell>(shell)] {
    if (guard) guard->refreshBadge();
  }));
  return shell;
}

void ClientRoot::plugStartup() {
  std::weak_ptr<AppController> weak = controller_;
  AuthService* auth = &context_->service<AuthService>();
  StartupControl::Ports ports;
  ports.updateStatus = [weak](StatusUpdateRequest request) -> QCoro::Task<StartRequestOutcome> {
    auto controller = weak.lock();
    if (!controller) {
      return [](bool start) -> QCoro::Task<StartRequestOutcome> {
        co_return start ? StartRequestOutcome::notReady : StartRequestOutcome::stopRequested;
      }(request.start);
    }
    StatusOptions options;
    options.isInit = request.isInit;
    options.lease = request.lease;
    options.onReceipt = request.receiptCallback;
    options.recordIntent = request.userIntent;
    options.critical = request.critical;
    options.rethrow = request.rethrow;
    return controller->updateStatus(request.start, std::move(options));
  };
  ports.applyProfile = [weak](ApplyProfileRequest request) -> QCoro::Task<ConfigApplyReceipt> {
    ApplyOptions options;
    options.force = request.force;
    options.awaitRefresh = request.waitForRefresh;
    options.noticeMode = request.noticeMode;
    if (request.lease) options.lease = [lease = request.lease] { return isLeaseCurrent(lease); };
    if (auto controller = weak.lock()) {
      if (request.countAsStart) return controller->applyForStart(std::move(options));
      return controller->applyProfile(std::move(options));
    }
    return applyProfile(std::move(options));
  };
  ports.startVpn = [weak](StartupAttemptLease lease) -> QCoro::Task<> {
    auto controller = weak.lock();
    if (!controller) return []() -> QCoro::Task<> { co_return; }();
    return controller->startVpn(controller->updateTasks(),
                                [lease] { return lease.isCurrent(); });
  };
  ports.desired = [weak] {
    auto controller = weak.lock();
    return controller && controller->desiredState().desired;
  };
  ports.isStart = [weak] {
    auto controller = weak.lock();
    return controller && controller->derived().readIsStartState();
  };
  ports.authGeneration = [auth] { return static_cast<int>(auth->currentGeneration()); };
  ports.recordedStartMs = [weak]() -> std::optional<qint64> {
    auto controller = weak.lock();
    if (!controller) return std::nullopt;
    return controller->state().runTimeProvider.value();
  };
  ports.setInit = [weak](bool value) {
    if (auto controller = weak.lock()) controller->state().initProvider.set(value);
  };
  ports.showNotice = [weak](const QString& text) {
    if (auto controller = weak.lock()) controller->ports().showToast(text);
  };
  ports.startAppliesInFlight = [weak] {
    auto controller = weak.lock();
    return controller ? controller->applyInFlight() : 0;
  };
  ports.startPreconditions = [weak]() -> std::optional<StartRequestOutcome> {
    auto controller = weak.lock();
    if (!controller) return StartRequestOutcome::notReady;
    return controller->startPreconditions();
  };
  AppContext* ctx = context_;
  ports.observeMixedPort = [ctx](int port, bool allowLan) {
    return observeProxyPortBeforeBind(ctx->service<ProxyPortObserver>(), port, allowLan);
  };
  ports.settingsCorrected = [weak](const Config& config) {
    auto controller = weak.lock();
    if (!controller) return;
    controller->state().patchClashConfigProvider.set(config.patchClashConfig);
    controller->state().appSettingProvider.set(config.appSettingProps);
  };
  audit().check(QStringLiteral("StartupControl::Ports"), ports);
  context_->service<StartupControl>().setPorts(std::move(ports));
}

void ClientRoot::followSettingsForStartup() {
  // Start-up reads its own copy of the settings and profiles; keep it in
  // step with the holders the user and the account flows change.
  StartupControl* control = &context_->service<StartupControl>();
  std::weak_ptr<AppController> weak = controller_;
  auto sync = [control, weak] {
    auto controller = weak.lock();
    if (!controller) return;
    control->config = controller->state().readConfigState();
    control->profiles = controller->state().profilesProvider.value();
  };
  StateContainer& state = controller_->state();
  watches_ << state.currentProfileIdProvider.listen([sync](const auto&, const auto&) { sync(); })
           << state.patchClashConfigProvider.listen([sync](const auto&, const auto&) { sync(); })
           << state.appSettingProvider.listen([sync](const auto&, const auto&) { sync(); })
           << state.networkSettingProvider.listen([sync](const auto&, const auto&) { sync(); })
           << state.profilesProvider.listen([sync](const auto&, const auto&) { sync(); });
}

void ClientRoot::followProxyState() {
  SystemProxyService& service = context_->service<SystemProxyService>();
  std::weak_ptr<AppController> weak = controller_;
  service.ports().coreStatus = [weak] {
    auto controller = weak.lock();
    return controller ? controller->state().coreStatusProvider.value() : CoreStatus::disconnected;
  };
  service.ports().realTunEnabled = [weak] {
    auto controller = weak.lock();
    return controller && controller->state().realTunEnableProvider.value();
  };
  // The derived holder knows a trusted Wi-Fi's suspension: no system proxy then.
  auto current = [weak]() -> ProxyState {
    auto controller = weak.lock();
    return controller ? controller->derived().proxyStateProvider.value() : ProxyState{};
  };
  service.ports().proxyState = current;
  // This desktop has no conflicting proxy software to scan for.
  service.ports().conflictState = [] { return ConflictState::clean; };
  CoreLauncher* launcher = &context_->service<CoreLauncher>();
  service.ports().coreHoldsPort = [launcher](int port) {
    const auto attempt = launcher->currentAttempt();
    const auto process = attempt ? attempt->process() : nullptr;
    return process && processListensOn(process->pid(), port);
  };
  // A run still under way when the root is gone is a run during the exit:
  // it writes nothing more.
  service.ports().isDesktopExitInProgress = [this, alive = std::weak_ptr<bool>(alive_)] {
    auto standing = alive.lock();
    return !standing || !*standing || (exit_ && exit_->exitInFlight());
  };
  service.ports().showNotice = [](const QString& text, std::chrono::milliseconds duration) {
    showToast(text, std::nullopt, false, duration);
  };
  // The owner marker follows what the proxy state and the last write say.
  ProxyOwnershipTracker* tracker = &context_->service<ProxyOwnershipTracker>();
  service.ports().applyFailedChanged = [tracker](bool) { tracker->changed(); };
  audit().check(QStringLiteral("SystemProxyPorts"), service.ports());
  proxyHost_ = std::make_unique<SystemProxyFeeder>(std::make_shared<SystemProxyLane>(service));
  SystemProxyFeeder* host = proxyHost_.get();
  watches_ << controller_->derived().proxyStateProvider.listen(
      [host, tracker](const ProxyState&, const ProxyState& next) {
        host->proxyStateChanged(next);
        tracker->changed();
      });
  tracker->start();
}

void ClientRoot::buildLifecycle() {
  AuthService* auth = &context_->service<AuthService>();
  std::weak_ptr<ConnectionsSampler> sampler = sampler_;
  AccountRefresh* refresh = accountRefresh_.get();
  AppResumePorts ports;
  ports.isAuthenticated = [auth] { return auth->currentUser().has_value(); };
  ports.refreshAccount = [refresh]() -> QCoro::Task<> { return refreshOnResume(refresh); };
  ports.afterNextFrame = [](std::function<void()> work) { QTimer::singleShot(0, std::move(work)); };
  composeShopResume(*context_, ports);
  composeSettingsResume(*context_, controller_, ports);
  audit().check(QStringLiteral("AppResumePorts"), ports);
  lifecycle_ = std::make_unique<AppLifecycleHandler>(controller_, std::move(ports));
  composeNetEnvResume(*context_, lifecycle_->steps());
  lifecycle_->steps().add(
      ResumeStep::pollers, QStringLiteral("ConnectionsSampler"),
      [sampler] {
        if (auto s = sampler.lock()) s->setLifecyclePaused(false);
      },
      [sampler] {
        if (auto s = sampler.lock()) s->setLifecyclePaused(true);
      });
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
  composeShopRefresh(context, refreshPorts);
  audit().check(QStringLiteral("AccountRefreshPorts"), refreshPorts);
  accountRefresh_ = std::make_unique<AccountRefresh>(context, std::move(refreshPorts));
  HeartbeatSchedule::Ports beat;
  AppContext* ctx = &context;
  HeartbeatPorts tickPorts;
  audit().check(QStringLiteral("HeartbeatPorts"), tickPorts);
  beat.sendHeartbeat = [ctx, tickPorts] { heartbeatTick(ctx, tickPorts); };
  beat.attached = [weak] {
    auto controller = weak.lock();
    return controller && controller->isReady();
  };
  beat.random = [](int lo, int hi) { return QRandomGenerator::global()->bounded(lo, hi + 1); };
  beat.readStoredRevision = [ctx]() -> QCoro::Task<std::optional<QString>> {
    return storedRevisionText(ctx);
  };
  audit().check(QStringLiteral("HeartbeatSchedule::Ports"), beat);
  heartbeat_ = std::make_unique<HeartbeatSchedule>(context.service<ClockService>().clock(),
                                                   std::move(beat));
  // The heartbeat's answers are taken only while the revision coordinator
  // runs; it starts with the session and stops with it.
  SessionStartSteps& start = context.install<SessionStartSteps>(std::make_unique<SessionStartSteps>());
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
  hooks.resetLoginFirst = [this] {
    if (gate_) gate_->resetLoginFirst();
  };
  AccountRefresh* refresh = accountRefresh_.get();
  hooks.resetAuthBoundaryServices = [refresh] { refresh->resetForAuthBoundary(); };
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
  hooks.switchAccountScope = [scopes](QString email, std::optional<QString> last, bool unknown) {
    return switchScope(scopes, std::move(email), std::move(last), unknown);
  };
  hooks.stopHeartbeat = [this] {
    heartbeat_->stop();
    context_->service<SubscriptionRevisionCoordinator>().stop();
  };
  hooks.invalidateStartup = [ctx](QString reason) {
    ctx->service<StartupCoordinator>().invalidateForAuthBoundary(reason);
  };
  hooks.cleanupPlaintextResidue = [] { return startupSecureStoreCleanup(false); };
  hooks.retireReadyEntry = [ctx](QString reason) {
    ctx->service<VaultReadCoordinator>().retireReadyPackForAuth(reason);
  };
  // The traffic history is the only line service built so far.
  hooks.stopLineServices = [this] {
    if (traffic_ && traffic_->stop) traffic_->stop();
  };
  joinSessionBoundary(context, refresh, hooks);
  joinShopBoundary(context, hooks);
  composeShopFlows(context, refresh, [this] {
    if (!statusCards_) return PaymentConfirmSurface::inApp;
    switch (purchaseEntry(statusCards_->view())) {
      case PurchaseEntry::none: return PaymentConfirmSurface::none;
      case PurchaseEntry::webPage: return PaymentConfirmSurface::web;
      case PurchaseEntry::inAppShop: break;
    }
    return PaymentConfirmSurface::inApp;
  });
  audit().check(QStringLiteral("AccountBoundaryHooks"), hooks);
  auth.setBoundaryHooks(std::move(hooks));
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
            : localizedMessage(QStringLiteral("tip"), QStringLiteral("tip"));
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
  AuthService* auth = &context.service<AuthService>();
  ProfileImports* imports = &context.service<ProfileImports>();
  QPointer<QWidget> window(window_);
  context.service<AppLinkListener>().initAppLinksListen([auth, imports, window](QString url) {
    const bool signedIn = auth->authState() == AuthState::authenticated;
    auto handling = handleInstallConfigLink(url, imports, signedIn, window);
    Q_UNUSED(handling);
  });
  // A crashed run's proxy, if the desktop still points at it.
  auto cleaning = silentSelfClean();
  Q_UNUSED(cleaning);
}

// The offline start runs the session's steps as a sign-in does.
void ClientRoot::startSessionServices() {
  SharedTask<>::start(context_->require<SessionStartSteps>().run());
}

void ClientRoot::buildTray() {
  TrayServicePorts ports;
  auto deps = std::make_shared<TrayActionDeps>();
  std::weak_ptr<AppController> weak = controller_;
  deps->showWindow = [this]() -> QCoro::Task<> {
    windows_->showWindow();
    co_return;
  };
  deps->isWindowVisible = [this]() -> QCoro::Task<bool> { co_return windows_->isWindowVisible(); };
  deps->hostContext = [this] { return QPointer<QWidget>(window_); };
  deps->support = &context_->service<SupportChatManager>();
  // Not QDesktopServices: it answers true as soon as xdg-open starts, so a
  // desktop without a browser never reached the clipboard fallback.
  deps->openInBrowser = [](QString url) { return openInDesktopBrowser(std::move(url)); };
  // The tray marks a normal entry (the default intent) before it opens the shop.
  deps->markShopEntry = [ctx = context_] { ctx->service<ShopIntentBus>().postDefaultShopIntent(); };
  deps->openShop = [this](QPointer<QWidget>) {
    if (shell_) shell_->openShop();
  };
  deps->isStart = [weak] {
    auto controller = weak.lock();
    return controller && controller->derived().readIsStartState();
  };
  deps->toggleStart = [weak] {
    auto controller = weak.lock();
    if (controller) runStart(weak, !controller->derived().readIsStartState());
  };
  deps->tunEnabled = [weak] {
    auto controller = weak.lock();
    return controller && controller->state().patchClashConfigProvider.value().tun.enable;
  };
  deps->toggleTun = [weak] {
    if (auto controller = weak.lock())
      controller->state().patchClashConfigProvider.update([](ClashConfig c) {
        c.tun.enable = !c.tun.enable;
        return c;
      });
  };
  deps->autoLaunchEnabled = [weak] {
    auto controller = weak.lock();
    return controller && controller->state().appSettingProvider.value().autoLaunch;
  };
  deps->toggleAutoLaunch = [weak] {
    if (auto controller = weak.lock())
      controller->state().appSettingProvider.update([](AppSettingProps p) {
        p.autoLaunch = !p.autoLaunch;
        return p;
      });
  };
  deps->exit = [this] { exit_->quitByUser(); };
  deps->copyToClipboard = [](QString text) {
    QGuiApplication::clipboard()->setText(text);
    return true;
  };
  AppContext* ctx = context_;
  deps->siteUrl = [ctx] { return siteUrlFor(ctx, QString()); };
  deps->userCenterUrl = [ctx] { return siteUrlFor(ctx, QStringLiteral("/user")); };
  deps->buildPurchaseUrl = [ctx](QString path) { return siteUrlFor(ctx, path); };
  deps->notify = [](QString text) { showToast(text); };
  // The tray's web purchase comes back to a refetched status card.
  deps->armWebReturn = [this] {
    if (statusCards_) statusCards_->markOpenedWeb();
  };
  deps->purchaseRule = [this] {
    StatusCardController* cards = statusCards_.get();
    return cards ? trayStatusOf(cards->view()).purchaseRule : TrayPurchaseRule{};
  };
  audit().check(QStringLiteral("TrayActionDeps"), *deps);
  ports.runAction = [deps](const TrayAction& action) { runTray(action, deps); };
  ports.showWindow = [this] { windows_->showWindow(); };
  // A menu click may have shown or hidden the window behind the render pause.
  ports.afterMenuClick = [this] {
    if (!controller_) return;
    controller_->windowShown();
    if (!windows_->isWindowVisible()) controller_->windowHidden();
  };
  ports.environment = [] { return QProcessEnvironment::systemEnvironment(); };
  ports.isRegularFile = [](const QString& path) { return QFileInfo(path).isFile(); };
  ports.executableDir = QCoreApplication::applicationDirPath();
  audit().check(QStringLiteral("TrayServicePorts"), ports);
  if (!trayHost_) trayHost_ = std::make_unique<TrayHostWatcher>();
  tray_ = std::make_unique<TrayService>(
      makeSystemTrayPlugin([host = trayHost_.get()] { return host->present(); }), std::move(ports));
  tray_->followHost(trayHost_.get());
  StateContainer& state = controller_->state();
  auto refresh = [this](const auto&, const auto&) { refreshTray(); };
  watches_ << controller_->derived().isStartProvider.listen(refresh)
           << state.patchClashConfigProvider.listen(refresh)
           << state.appSettingProvider.listen(refresh) << state.groupsProvider.listen(refresh);
  refreshTray();
}

void ClientRoot::followAccountInTray(const void* gateView) {
  // Sign-in, the user record and its restriction change outside the tray's
  // own state; the bridge folds their bursts into one menu refresh.
  AuthService* auth = &context_->service<AuthService>();
  std::weak_ptr<bool> alive = alive_;
  trayBridge_ = std::make_unique<TrayBridge>([this, alive]() -> QCoro::Task<> {
    return refreshTrayOrThrow(alive, this);
  });
  TrayBridge::Source state = [auth](std::function<void()> notify) -> std::shared_ptr<void> {
    return std::make_shared<QPropertyNotifier>(auth->bindableAuthState().addNotifier(notify));
  };
  TrayBridge::Source user = [auth](std::function<void()> notify) -> std::shared_ptr<void> {
    return std::make_shared<QPropertyNotifier>(auth->bindableCurrentUser().addNotifier(notify));
  };
  trayBridge_->start(gateView, {state, user});
}

QCoro::Task<> ClientRoot::refreshTrayOrThrow(std::weak_ptr<bool> alive, ClientRoot* self) {
  if (alive.expired()) co_return;
  if (!self->controller_ || !self->controller_->isReady())
    throw std::runtime_error("the controller has not attached");
  self->refreshTray();
}

void ClientRoot::refreshTray() {
  if (!tray_ || !controller_) return;
  AuthService& auth = context_->service<AuthService>();
  const StateContainer& state = controller_->state();
  TrayMenuModel model;
  model.authState = auth.authState();
  model.restriction = auth.blockNotice();
  if (StatusCardController* cards = statusCards_.get()) model.statusView = [cards] { return trayStatusOf(cards->view()); };
  model.isStart = controller_->derived().readIsStartState();
  model.mode = state.patchClashConfigProvider.value().mode;
  model.groups = state.groupsProvider.value();
  model.selectedMap = controller_->derived().selectedMapProvider.value();
  model.tunEnable = state.patchClashConfigProvider.value().tun.enable;
  model.autoLaunch = state.appSettingProvider.value().autoLaunch;
  model.siteUrl = context_->service<ApiEndpointSettings>().urlFor(
      context_->service<ApiEndpointSettings>().webDomain(), QString());
  model.userCenterUrl = context_->service<ApiEndpointSettings>().urlFor(
      context_->service<ApiEndpointSettings>().webDomain(), QStringLiteral("/user"));
  tray_->installTrayMenu(model);
  tray_->updateTrayIcon(model.isStart, model.tunEnable);
}

void ClientRoot::buildHotkeys() {
  std::weak_ptr<AppController> weak = controller_;
  HotActionPorts ports;
  ports.toggleStart = [weak] {
    auto controller = weak.lock();
    if (controller) runStart(weak, !controller->derived().readIsStartState());
  };
  ports.toggleWindow = [this] { windows_->toggleWindow(); };
  ports.toggleTun = [weak] {
    if (auto controller = weak.lock())
      controller->state().patchClashConfigProvider.update([](ClashConfig c) {
        c.tun.enable = !c.tun.enable;
        return c;
      });
  };
  audit().check(QStringLiteral("HotActionPorts"), ports);
  hotkeys_ = std::make_unique<GlobalHotkeys>(makeDesktopHotKeyBackend(),
                                             makeHotActionRunner(controller_->state(), ports));
  QObject::connect(hotkeys_.get(), &GlobalHotkeys::conflictsChanged,
                   [](const QList<HotKeyConflict>& conflicts) {
                     for (const HotKeyConflict& c : conflicts)
                       appLog(QStringLiteral("[hotkey] not registered: %1 (%2)")
                                  .arg(memberName(c.binding.action),
                                       c.reason == HotKeyGrab::unsupported
                                           ? QStringLiteral("unsupported")
                                           : QStringLiteral("held elsewhere")),
                              LogLevel::warning);
                   });
  watches_ << followHotKeyBindings(controller_->state(), *hotkeys_);
}

PortAudit& ClientRoot::audit() {
  return context_->service<PortAudit>();
}

}  // namespace quorvex
