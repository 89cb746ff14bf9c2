// The client root's window side: the shell and its pages, the tray, the
// hotkeys, autostart, the window position, the tour and the language.
#include "root/client_root_parts.h"
#include "lines/lines_install.h"
#include "foundation/async/turn_watch.h"

#include <utility>

namespace quorvex {

using namespace client_root_parts;

void ClientRoot::buildAutostart() {
  autostart_ = std::make_unique<Autostart>(QStringLiteral("Quorvex"),
                                           autostartProgram(QCoreApplication::applicationFilePath()));
  autostartFollower_ = std::make_unique<AutostartFollower>(
      controller_->state(), controller_->debouncer(), autostart_.get());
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

QWidget* ClientRoot::pageFor(AppController& controller, PageLabel label, QWidget* parent) {
  if (QWidget* page = settingsPageFor(*context_, controller, label, settingsHooks(), parent)) return page;
  RootPageDeps deps{sampler_, home_.get(),
                    [this](QWidget* page) {
                      if (shell_) shell_->pushSubPage(page);
                    },
                    accountRefresh_.get(), lifecycle_.get()};
  return defaultPage(*context_, controller, label, deps, parent);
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
  hooks.openUserCentre = [this] {
    if (statusCards_) statusCards_->openWebPage(QStringLiteral("/user"), QStringLiteral("tools"));
  };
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
  // A client on its way out builds no shell (its watchers would start over
  // services that are going).
  if (exit_ && exit_->exitInFlight()) return nullptr;
  const TurnWatch::Span span("shell built");
  std::weak_ptr<AppController> weak = controller_;
  ShellPorts ports;
  ports.pageFactory = [this, weak](PageLabel label, QWidget* parent) -> QWidget* {
    auto controller = weak.lock();
    if (!controller) return nullptr;
    if (views_.page) return views_.page(*context_, *controller, static_cast<int>(label));
    return pageFor(*controller, label, parent);
  };
  ports.backAtRoot = [this](QString label) { return exit_->backAtRoot(std::move(label)); };
  ports.updateBadge = updateBadge(*context_);
  ports.environmentBlockerCards = environmentBlockerCards(*context_, controller_->state());
  audit().check(QStringLiteral("ShellPorts"), ports);
  auto* shell = new AppShell(controller_->state(), controller_->derived(), std::move(ports));
  shell_ = shell;
  // The network environment's watchers run while the main view stands.
  delete netEnvHost_;
  netEnvHost_ = new NetworkEnvironmentHost(networkEnvironmentWatchers(*context_, controller_), shell);
  watches_ << followUpdateBadge(*context_, QPointer<AppShell>(shell));
  paintShellOnNextPass(shell);
  return shell;
}

namespace {

// Runs `then` on the loop's next pass after `painted` paints.
class AfterPaint : public QObject {
 public:
  AfterPaint(QWidget* painted, std::function<void()> then) : QObject(painted), then_(std::move(then)) {
    painted->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && then_) {
      QTimer::singleShot(1, Qt::PreciseTimer, parent(), std::exchange(then_, nullptr));
      deleteLater();
    }
    return false;
  }

 private:
  std::function<void()> then_;
};

}  // namespace

// Building the shell and painting it for the first time each take most of
// a frame: the paint waits for the loop's next pass, so the two never hold
// the interface in one stall, and the dashboard's cards paint one pass
// after the shell around them has painted. Until then the window keeps
// the screen it showed before; the cards' place stays empty for a pass.
void ClientRoot::paintShellOnNextPass(QWidget* shell) {
  QPointer<MainWindow> window = window_;
  if (!window || !window->isVisible() || !window->updatesEnabled()) return;
  auto* dashboard = shell->findChild<DashboardPage*>();
  QPointer<QWidget> cards = dashboard ? dashboard->column() : nullptr;
  window->setUpdatesEnabled(false);
  if (cards) cards->setUpdatesEnabled(false);
  std::weak_ptr<AppController> weak = controller_;
  // Timers, not queued calls: queued calls run before the loop's timers.
  QTimer::singleShot(1, Qt::PreciseTimer, window, [window, cards, weak] {
    auto controller = weak.lock();
    // A render pause that took effect meanwhile repaints all when it ends.
    if (!window || (controller && controller->renderPause().paused())) {
      if (cards) cards->setUpdatesEnabled(true);
      return;
    }
    window->setUpdatesEnabled(true);
    window->update();
    if (cards) new AfterPaint(cards->parentWidget(), [cards] {
      if (cards) cards->setUpdatesEnabled(true);
    });
  });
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
  deps->support = &composeSupport(*context_);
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
  deps->toggleStart = [weak, gate = &context_->service<StartGate>()] {
    auto controller = weak.lock();
    if (controller) runStart(gate, weak, !controller->derived().readIsStartState());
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
           << state.appSettingProvider.listen(refresh) << state.groupsProvider.listen(refresh)
           << controller_->derived().selectedMapProvider.listen(refresh)
           << state.coreStatusProvider.listen(refresh)
           << state.coreIpcUnreachableProvider.listen(refresh);
  // A failover's stand-in is named as the backup of the user's line.
  watches_ << watchLineStandIns(*context_, [this](LineStandIns standIns) {
    if (standIns == trayStandIns_) return;
    trayStandIns_ = std::move(standIns);
    refreshTray();
  });
  // Drawing the tray's picture and menu waits for the first window.
  afterFirstWindow_->add([this] { refreshTray(); });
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
  const TurnWatch::Span span("tray refreshed");
  if (!tray_ || !controller_) return;
  AuthService& auth = context_->service<AuthService>();
  const StateContainer& state = controller_->state();
  TrayMenuModel model;
  model.authState = auth.authState();
  model.restriction = auth.blockNotice();
  if (StatusCardController* cards = statusCards_.get()) model.statusView = [cards] { return trayStatusOf(cards->view()); };
  model.isStart = controller_->derived().readIsStartState();
  model.coreUnreachable = state.coreIpcUnreachableProvider.value() ||
                          state.coreStatusProvider.value() != CoreStatus::connected;
  model.mode = state.patchClashConfigProvider.value().mode;
  model.groups = state.groupsProvider.value();
  model.selectedMap = controller_->derived().selectedMapProvider.value();
  model.standIns = trayStandIns_;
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
  ports.toggleStart = [weak, gate = &context_->service<StartGate>()] {
    auto controller = weak.lock();
    if (controller) runStart(gate, weak, !controller->derived().readIsStartState());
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
  QObject::connect(hotkeys_.get(), &GlobalHotkeys::conflictsChanged, &logHotKeyConflicts);
  watches_ << followHotKeyBindings(controller_->state(), *hotkeys_);
}

}  // namespace quorvex
