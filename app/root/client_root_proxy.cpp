// The client root's proxy side: what start-up asks of the controller, its
// copy of the settings, and the system proxy following the proxy state.
#include "root/client_root_parts.h"

#include "api/general_proxy_choice.h"

namespace quorvex {

using namespace client_root_parts;

void ClientRoot::plugStartup() {
  std::weak_ptr<AppController> weak = controller_;
  AuthService* auth = &context_->service<AuthService>();
  StartupControl::Ports ports;
  StartGate* gate = &context_->service<StartGate>();
  ports.updateStatus = [weak, gate](StatusUpdateRequest request) -> QCoro::Task<StartRequestOutcome> {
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
    if (request.start) return gate->start(std::move(controller), std::move(options));
    return controller->stop(std::move(options));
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
  ports.setDesired = [weak](bool wanted, const QString& reason) {
    if (auto controller = weak.lock()) controller->desiredState().set(wanted, reason);
  };
  ports.stopProxy = [weak]() -> QCoro::Task<> {
    auto stopping = stopOf(weak);
    co_await std::move(stopping);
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
  // The dashboard's system proxy tile and take-over warning follow the
  // lane's verdict, and so does the owner marker (through the state's
  // unconfirmed-write flag; the tracker runs while the shell's main view
  // stands).
  service.ports().applyFailedChanged = [this, alive = std::weak_ptr<bool>(alive_)](bool failed) {
    auto standing = alive.lock();
    if (!standing || !*standing) return;
    if (homeSources_) homeSources_->setSystemProxyFailed(failed);
    if (netEnv_) netEnv_->applyFailedChanged(failed);
  };
  audit().check(QStringLiteral("SystemProxyPorts"), service.ports());
  proxyHost_ = std::make_unique<SystemProxyFeeder>(std::make_shared<SystemProxyLane>(service));
  SystemProxyFeeder* host = proxyHost_.get();
  DerivedState* derived = &controller_->derived();
  watches_ << derived->proxyStateProvider.listen(
      [host](const ProxyState&, const ProxyState& next) { host->proxyStateChanged(next); });
  // A stop during the trusted-network pause clears the desktop once more,
  // though the proxy state may read the same.
  watches_ << derived->isStartProvider.listen([host, derived](const bool& previous, const bool& next) {
    host->isStartChanged(previous, next, derived->suspendProvider.value(), derived->proxyStateProvider.value());
  });
  // The app's general HTTP clients (downloads, images) go through the core
  // while it runs; the API's clients choose their own way.
  generalProxy_ = std::make_shared<CoreProxySnapshot>();
  auto follow = [snapshot = generalProxy_, derived] {
    const ProxyState state = derived->proxyStateProvider.value();
    snapshot->set({derived->isStartProvider.value(), derived->suspendProvider.value(), state.port});
  };
  follow();
  watches_ << derived->proxyStateProvider.listen([follow](const auto&, const auto&) { follow(); })
           << derived->isStartProvider.listen([follow](const auto&, const auto&) { follow(); })
           << derived->suspendProvider.listen([follow](const auto&, const auto&) { follow(); });
  QNetworkProxyFactory::setApplicationProxyFactory(new GeneralProxyFactory(generalProxy_));
}

// The start itself is decided by the start gate above the controller; a
// stop still takes back the user's intent at the coordinator, and the
// recovery owns a core that fails after the start.
void ClientRoot::joinStartGate(ControllerPorts& ports) {
  AppContext* ctx = context_;
  StartupCoordinator* coordinator = &ctx->require<StartupCoordinator>();
  CoreRecoveryManager* recovery = &ctx->require<CoreRecoveryManager>();
  ports.withdrawStartIntent = [coordinator] { coordinator->withdrawStartIntent(); };
  ports.markStartupFailed = [recovery](StartupFailureReason reason) {
    recovery->markStartupFailed(reason);
  };
}

}  // namespace quorvex
