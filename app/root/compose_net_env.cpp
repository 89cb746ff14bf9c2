#include "root/compose_net_env.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include "foundation/port_audit.h"
#include "apply/apply_pipeline.h"
#include "apply/config_update.h"
#include "api/api_client.h"
#include "diagnostics/recovery/core_recovery_manager.h"
#include "net_env/network_change.h"
#include "net_env/restricted_network.h"
#include "net_env/trusted_wifi_sampler.h"
#include "lines/region_failover.h"
#include "platform/network_state.h"
#include "platform/plugin_registry.h"
#include "state/app_controller.h"
#include "state/controller_readers.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "platform/preferences_store.h"
#include "net_env/lan_services.h"
#include "net_env/net_env_install.h"
#include "net_env/local_address.h"
#include "diagnostics/diagnosis/env_guards.h"
#include "startup/after_first_window.h"
#include "net_env/env_scanners.h"
#include "screens/home/conflict/conflict_banner.h"
#include "screens/diagnostics/diagnosis_page_host.h"
#include "screens/home/home_sources.h"
#include "screens/home/quick_actions.h"
#include "shell/navigation/page_navigator.h"
#include "shell/main_window.h"
#include "tun_proxy/proxy_conflicts.h"
#include "tun_proxy/residual_proxy.h"
#include "tun_proxy/system_proxy_service.h"
#include "tun_proxy/tun_authorization.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "l10n/localized_message.h"
#include "account/auth_service.h"
#include "screens/home/items/lan_access_item.h"
#include "screens/account/account_entries.h"
#include "screens/account/account_ports.h"
#include "screens/net_env/environment_cards.h"
#include "screens/net_env/lan_consent.h"
#include "screens/net_env/lan_devices.h"
#include "screens/net_env/trusted_wifi_page.h"
#include "screens/settings/advanced_settings_page.h"

#include <QTimer>

namespace quorvex {

std::unique_ptr<LocalAddressWatch> composeLocalAddress(StateContainer& state,
                                                       AfterFirstWindow& afterFirstWindow) {
  (void)afterFirstWindow;
  auto watch = std::make_unique<LocalAddressWatch>(state, [] { return systemInterfaces(); });
  watch->refresh();
  return watch;
}

namespace {

// The trusted Wi-Fi page's sampler and state while the network watch stands.
struct TrustedWifiLink {
  TrustedWifiSampler* sampler = nullptr;
  StateContainer* state = nullptr;
  DerivedState* derived = nullptr;
};

}  // namespace

QWidget* newTrustedWifiPage(AppContext& context) {
  const TrustedWifiLink& link = context.service<TrustedWifiLink>();
  if (!link.sampler) return nullptr;
  return new TrustedWifiPage(*link.state, *link.derived, *link.sampler);
}

namespace {

// The dashboard the LAN views' purchase entry reads its rule from, once it stands.
struct LanPurchaseHome {
  HomeContext* home = nullptr;
};

}  // namespace

LanViewSources lanViewSources(AppContext& context, std::function<void(QWidget*)> pushSubPage) {
  LanViewSources sources;
  sources.tracker = &context.require<LanClientTracker>();
  sources.enforcer = &context.require<LanQuotaEnforcer>();
  sources.pins = &context.service<LanPinnedIpStore>();
  sources.clock = &appClock();
  LanViewSources forPage = sources;
  sources.openDevicesPage = [forPage, pushSubPage] {
    if (pushSubPage) pushSubPage(new LanDevicesPage(forPage));
  };
  // The purchase entry as the quick actions run it: the shop, the web page
  // or nothing, by the service's current purchase rule.
  LanPurchaseHome* link = &context.service<LanPurchaseHome>();
  sources.purchase = [link](QString source) {
    if (link->home) runPurchaseEntry(*link->home, source);
  };
  context.service<PortAudit>().check(QStringLiteral("LanViewSources"), sources);
  return sources;
}

void joinNetEnvHomeCards(AppContext& context, DashboardCards& cards, std::function<void(QWidget*)> pushSubPage) {
  AppContext* ctx = &context;
  const LanViewSources lan = lanViewSources(context, pushSubPage);
  cards.add(DashboardCardPlace::lanQuotaBanner, QStringLiteral("lan.quotaBanner"),
            [lan](QWidget* parent) { return new LanQuotaBanner(lan, parent); });
  cards.add(DashboardCardPlace::lanStatusChip, QStringLiteral("lan.statusChip"),
            [lan](QWidget* parent) { return new LanStatusChip(lan, parent); });
  cards.add(DashboardCardPlace::pausedNetwork, QStringLiteral("trustedWifi.statusCard"),
            [ctx, pushSubPage](QWidget* parent) {
              auto open = [ctx, pushSubPage] {
                QWidget* page = newTrustedWifiPage(*ctx);
                if (page && pushSubPage) pushSubPage(page);
                else delete page;
              };
              return new TrustedNetworkStatusCard(open, diagnosisPageOpener(*ctx), parent);
            });
}

std::function<QWidget*(QWidget* parent)> environmentBlockerCards(AppContext& context, StateContainer& state) {
  AppContext* ctx = &context;
  StateContainer* st = &state;
  return [ctx, st](QWidget* parent) -> QWidget* {
    return new EnvironmentBlockerCardList(
        st->envBlockerFindingsProvider, [ctx](QString id) { ctx->require<EnvBlockerScanner>().dismiss(id); }, parent);
  };
}

void addNetEnvAccountEntries(AppContext& context) {
  AppContext* ctx = &context;
  context.require<AccountEntries>().add(AccountEntryPlace::trustedWifi, QStringLiteral("trustedWifi.page"),
                                        [ctx](QWidget* parent) {
                                          return accountPageEntry(AccountEntryPlace::trustedWifi,
                                                                  [ctx] { return newTrustedWifiPage(*ctx); }, parent);
                                        });
}

NetworkWatch::NetworkWatch() = default;
NetworkWatch::~NetworkWatch() = default;

std::unique_ptr<NetworkWatch> composeNetworkWatch(AppContext& context, AppController& controller,
                                                  LocalAddressWatch& address, AfterFirstWindow& afterFirstWindow) {
  auto watch = std::make_unique<NetworkWatch>();
  watch->source = std::make_unique<NetworkStateSource>(QDBusConnection::systemBus());
  StateContainer& state = controller.state();
  NetworkChangePorts ports;
  ports.refreshLocalAddress = [&address] { address.refresh(); };
  ports.recheckPublicAddress = [&state] { state.checkIpNumProvider.increment(); };
  ports.checkClockSkew = [&context] { context.service<ApiClient>().clockSkewNotice(); };
  ports.controllerAttached = [&controller] { return controller.isReady(); };
  ports.onNetworkRecovered = [&context] { return context.require<CoreRecoveryManager>().onNetworkRecovered(); };
  ports.connectivityChanged = [&context] {
    if (context.has<RegionFailoverManager>()) context.require<RegionFailoverManager>().onNetworkChanged();
  };
  context.service<PortAudit>().check(QStringLiteral("NetworkChangePorts"), ports);
  watch->listener = std::make_unique<NetworkChangeListener>(*watch->source, std::move(ports), appClock());
  RestrictedNetworkPorts restricted = restrictedPortsOf(context, *watch->source);
  context.service<PortAudit>().check(QStringLiteral("RestrictedNetworkPorts"), restricted);
  watch->restricted = std::make_unique<RestrictedNetworkDetector>(std::move(restricted), appClock());
  // The environment guard reads the flag; the subscription goes with the detector.
  EnvGuardInputs* guardInputs = &context.install<EnvGuardInputs>(std::make_unique<EnvGuardInputs>());
  watch->restricted->bannerArmed.subscribe([guardInputs](bool armed) { guardInputs->restrictedArmed = armed; });
  // The watch outlives the queued call: both are the root's, and the
  // root's pieces that never ran go with it.
  afterFirstWindow.add([raw = watch.get(), &controller] {
    raw->listener->start();
    raw->restricted->start(controller.state(), controller.derived());
  });
  // The plug-ins (and the GLib libraries they bring) load once the first
  // window is up; the Wi-Fi name is only sampled from then on.
  afterFirstWindow.add([raw = watch.get(), &context, &controller] { loadNetworkPlugins(context, controller, *raw); });
  return watch;
}

void loadNetworkPlugins(AppContext& context, AppController& controller, NetworkWatch& watchRef) {
  NetworkWatch* watch = &watchRef;
  StateContainer& state = controller.state();
  watch->plugins = std::make_unique<PluginRegistry>(QCoreApplication::applicationDirPath());
  watch->plugins->load(QStringLiteral("wavelabel"));
  watch->wifiName = std::make_unique<WifiNameReader>(*watch->plugins);

  TrustedWifiSamplerPorts sampling;
  WifiNameReader* reader = watch->wifiName.get();
  NetworkStateSource* source = watch->source.get();
  sampling.readName = [reader] { return reader->read(); };
  sampling.currentNetworkKinds = [source]() -> std::optional<NetworkKinds> {
    if (source->kinds.value().isEmpty()) return std::nullopt;
    return source->kinds.value();
  };
  sampling.subscribeNetwork = [source](std::function<void(const NetworkKinds&)> f) {
    return source->kinds.subscribe(std::move(f));
  };
  sampling.unsubscribeNetwork = [source](int id) { source->kinds.unsubscribe(id); };
  // Without the plug-in (logged once by the registry) no name is readable.
  sampling.isSupported = watch->plugins->hasChannel(QStringLiteral("wifi_ssid"));
  context.service<PortAudit>().check(QStringLiteral("TrustedWifiSamplerPorts"), sampling);
  watch->trustedWifi = std::make_unique<TrustedWifiSampler>(std::move(sampling), appClock());
  watch->trustedWifi->start(state);
  TrustedWifiLink* link = &context.service<TrustedWifiLink>();
  *link = {watch->trustedWifi.get(), &state, &controller.derived()};
  watch->trustedWifiLink = std::shared_ptr<void>(nullptr, [link](void*) { *link = {}; });
}

namespace {

// The question on the first switch to LAN access, for as long as the
// root's state stands.
struct LanConsentWatch {
  ListenHandle handle;
};

}  // namespace

LanConsentPorts lanConsentPorts(AppContext& context, std::weak_ptr<AppController> controller,
                                QPointer<QWidget> window) {
  PreferencesStore* prefs = &context.service<PreferencesStore>();
  AuthService* auth = &context.service<AuthService>();
  LanConsentPorts ports;
  ports.readAcknowledged = [prefs] { return readLanShareAcknowledged(prefs); };
  // The state learns it too: only then does the core hear of LAN access.
  ports.setAcknowledged = [prefs, controller] { return acknowledgeLanShare(prefs, controller); };
  ports.viewMounted = [window] { return !window.isNull(); };
  ports.deviceFacts = [auth]() -> std::pair<qint64, qint64> {
    const std::optional<UserInfo>& user = auth->currentUser();
    if (!user) return {0, 0};
    return {user->deviceLimit, user->deviceCount};
  };
  ports.ask = [window](qint64 limit, qint64 count) { return askLanConsent(window, limit, count); };
  ports.rollBack = [controller] {
    if (auto c = controller.lock())
      c->state().patchClashConfigProvider.update([](ClashConfig config) {
        config.allowLan = false;
        return config;
      });
  };
  ports.afterNextFrame = [](std::function<void()> work) { QTimer::singleShot(0, std::move(work)); };
  context.service<PortAudit>().check(QStringLiteral("LanConsentPorts"), ports);
  return ports;
}

void composeLanConsent(AppContext& context, std::shared_ptr<AppController> controller, QPointer<QWidget> window) {
  AppContext* ctx = &context;
  context.require<LanClientTracker>().ports().resendSetting = [ctx] {
    if (!ctx->has<ApplyPipeline>()) return;
    QCoro::Task<> pushing = pushConfigUpdateWithFeedback(&ctx->require<ApplyPipeline>().neighbours());
    Q_UNUSED(pushing);
  };
  context.service<LanConsentWatch>().handle =
      watchAllowLanForConsent(controller->state().patchClashConfigProvider, lanConsentPorts(context, controller, window));
}

void installLanPanel(AppContext& context, StateContainer& state) {
  StateContainer* st = &state;
  LanPanelFactory panel;
  panel.build = [st]() -> QWidget* { return new LanAccessAddressItem(*st); };
  context.service<PortAudit>().check(QStringLiteral("LanPanelFactory"), panel);
  context.install<LanPanelFactory>(std::make_unique<LanPanelFactory>(std::move(panel)));
}

void removeLanServices(AppContext& context) {
  context.service<LanConsentWatch>().handle.reset();
  removeNetworkEnvironment(context);
  context.remove<LanPanelFactory>();
  // A scan still running reads the guards' inputs: they stay, unjoined.
  if (context.has<EnvGuardInputs>()) context.require<EnvGuardInputs>().openRivalGuide = nullptr;
}

void NetEnvProxy::applyFailedChanged(bool failed) {
  if (auto c = controller.lock()) c->state().systemProxyUnconfirmedProvider.set(failed);
  takeOver.applyFailed = failed;
  takeOver.notify();
}

void joinEnvScanners(AppContext& context, std::weak_ptr<AppController> controller, NetworkEnvironmentDeps& deps) {
  ResidualProxyProbe* residual = &context.require<ResidualProxyProbe>();
  // On this desktop the classification is the residual desktop-proxy probe.
  deps.conflictScan.classify = [residual]() -> QCoro::Task<ConflictResult> {
    const ResidualProxyFinding found = co_await residual->probe();
    co_return ConflictResult{found.state, {}};
  };
  AppContext* ctx = &context;
  deps.blockerScan.checks = [ctx] { return environmentGuards(*ctx); };
  deps.blockerScan.started = [controller] { return readStartWanted(controller); };
  PortAudit& audit = context.service<PortAudit>();
  audit.check(QStringLiteral("ProxyConflictScanner::Ports"), deps.conflictScan);
  audit.check(QStringLiteral("EnvBlockerScanner::Ports"), deps.blockerScan);
}

std::unique_ptr<NetEnvProxy> composeNetEnvProxy(AppContext& context, std::shared_ptr<AppController> controller) {
  auto proxy = std::make_unique<NetEnvProxy>();
  proxy->controller = controller;
  StateContainer& state = controller->state();
  SystemProxyService& service = context.service<SystemProxyService>();
  ProxyConflictScanner* conflicts = &context.require<ProxyConflictScanner>();

  service.ports().conflictState = [conflicts] { return conflicts->current().kind; };
  service.ports().rescanConflicts = [conflicts](QString reason) -> QCoro::Task<void> {
    co_await conflicts->rescan(std::move(reason));
  };
  TakeOverSources* takeOver = &proxy->takeOver;
  service.ports().clearTakeoverWarningFlags = [takeOver] {
    takeOver->autoProxyDetected = false;
    takeOver->elevatedUnconfirmed = false;
    takeOver->needsPrivilegeOffer = false;
    takeOver->notify();
  };

  ConflictSources* sources = &proxy->conflicts;
  proxy->watches << state.proxyConflictResultProvider.listen(
                        [sources](const ConflictResult&, const ConflictResult& next) { sources->setState(next.kind); },
                        true)
                 << state.realTunEnableProvider.listen([sources](const bool&, const bool& on) { sources->setTunOn(on); },
                                                       true)
                 << controller->derived().proxyStateProvider.listen(
                        [takeOver](const ProxyState&, const ProxyState& next) {
                          takeOver->proxyState = next;
                          takeOver->notify();
                        },
                        true);
  takeOver->applyFailed = service.systemProxyApplyFailed();
  state.systemProxyUnconfirmedProvider.set(takeOver->applyFailed);
  return proxy;
}

void joinNetEnvHome(AppContext& context, NetEnvProxy& proxy, HomeContext& home, QPointer<MainWindow> window) {
  SystemProxyService* service = &context.service<SystemProxyService>();
  ResidualProxyProbe* residual = &context.service<ResidualProxyProbe>();
  home.conflicts = &proxy.conflicts;
  context.service<LanPurchaseHome>().home = &home;
  ConflictPorts& c = home.conflictPorts;
  // After the clean the banner follows a fresh classification.
  ProxyConflictScanner* scanner = &context.require<ProxyConflictScanner>();
  c.cleanResidual = [residual, scanner] { return cleanResidualAndReclassify(residual, scanner); };
  c.detectRunningConflicts = [] { return detectRunningConflicts(); };
  c.pushPage = [window](QWidget* page) {
    if (window && window->rootNavigator()) window->rootNavigator()->push(page);
  };
  c.popPage = [window](QWidget* page) {
    if (window && window->rootNavigator() && window->rootNavigator()->top() == page) window->rootNavigator()->pop();
  };

  // The rival-proxy finding's "查看处理方法" opens the same guide.
  context.require<EnvGuardInputs>().openRivalGuide = [sources = &proxy.conflicts, service, ports = c](QStringList apps) {
    openConflictGuide(*sources, *service, ports, std::move(apps));
  };

  c.openDiagnostics = diagnosisPageOpener(context);
  home.takeOver = &proxy.takeOver;
  TakeOverPorts& t = home.takeOverPorts;
  t.openDiagnostics = c.openDiagnostics;
  TunAuthorizationService* tun = &context.service<TunAuthorizationService>();
  t.setTunAutoFallbackFlag = [tun] { return tun->setTunAutoFallbackFlag(); };
  t.confirmTemporaryTun = [window]() -> QCoro::Task<bool> {
    const std::optional<bool> confirmed = co_await showTipDialog(
        QPointer<QWidget>(window.data()), localizedMessage(
            QStringLiteral("The virtual adapter (TUN) takes over network traffic at the system level, without relying on the system proxy setting.\n\nThis applies to this run only; the next time the app starts it returns to normal mode.\n\nThe virtual adapter handles traffic through this app's core. The first time you turn it on, or after an upgrade, confirm in the system's authorization window; the system checks your password. Once authorized, other accounts on this computer can also use administrator rights through this app's core; on a shared computer make sure those accounts are trusted."),
            QStringLiteral("homeTemporaryTunText")), nullptr,
        localizedMessage(QStringLiteral("Use the virtual adapter for now"), QStringLiteral("homeTemporaryTunTitle")),
        true, localizedMessage(QStringLiteral("Confirm and turn on"), QStringLiteral("homeTemporaryTunConfirm")));
    co_return confirmed.value_or(false);
  };
  // No elevated proxy change exists on this desktop: the offer is never
  // made (needsPrivilegeOffer stays false), and a call changes nothing.
  t.elevatedApply = []() -> QCoro::Task<ElevatedApplyResult> { co_return ElevatedApplyResult{}; };
  t.showAutoProxySteps = [window] {
    QCoro::Task<std::optional<bool>> showing = showTipDialog(
        QPointer<QWidget>(window.data()),
        localizedMessage(QStringLiteral("Your desktop's network proxy is set to automatic (a configuration URL or WPAD). It takes precedence over a normal proxy and overrides the system proxy this app just set. To turn it off:\n1. Open the system settings → Network\n2. Open Network Proxy (KDE: Network → Proxy)\n3. Choose Off or Manual instead of Automatic\n4. Come back to this app and connect again\n\nIf the setting is locked (by a company profile), the virtual adapter (TUN) works regardless."),
                         QStringLiteral("homeTakeOverAutoProxyStepsText")),
        nullptr,
        localizedMessage(QStringLiteral("Turn off the system's automatic proxy"),
                         QStringLiteral("homeTakeOverAutoProxyStepsTitle")),
        false);
    Q_UNUSED(showing);
  };
  PortAudit& audit = context.service<PortAudit>();
  audit.check(QStringLiteral("ConflictPorts"), c);
  audit.check(QStringLiteral("TakeOverPorts"), t);
  audit.check(QStringLiteral("EnvGuardInputs"), context.require<EnvGuardInputs>());
}

}  // namespace quorvex
