#include "root/compose_net_env.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include "api/api_client.h"
#include "diagnostics/recovery/core_recovery_manager.h"
#include "net_env/network_change.h"
#include "net_env/restricted_network.h"
#include "net_env/trusted_wifi_sampler.h"
#include "lines/region_failover.h"
#include "platform/network_state.h"
#include "platform/plugin_registry.h"
#include "state/app_controller.h"
#include "foundation/app_context.h"
#include "net_env/lan_services.h"
#include "net_env/local_address.h"
#include "net_env/network_detection.h"
#include "net_env/public_ip_lookup.h"
#include "root/compose_first_window.h"

namespace quorvex {

std::unique_ptr<LocalAddressWatch> composeLocalAddress(StateContainer& state,
                                                       AfterFirstWindow& afterFirstWindow) {
  (void)afterFirstWindow;
  auto watch = std::make_unique<LocalAddressWatch>(state, [] { return systemInterfaces(); });
  watch->refresh();
  return watch;
}

namespace {

// The failover manager comes and goes with the root's lines: the handle
// lets go only of a manager that still stands.
RestrictedNetworkPorts restrictedPorts(AppContext& context, NetworkStateSource& source) {
  RestrictedNetworkPorts ports;
  AppContext* ctx = &context;
  ports.lastNoCandidateAt = [ctx]() -> std::optional<QDateTime> {
    if (!ctx->has<RegionFailoverManager>()) return std::nullopt;
    return ctx->require<RegionFailoverManager>().lastNoCandidateAt.value();
  };
  ports.listenNoCandidate = [ctx](std::function<void()> f) -> ListenHandle {
    if (!ctx->has<RegionFailoverManager>()) return nullptr;
    RegionFailoverManager* manager = &ctx->require<RegionFailoverManager>();
    const int id = manager->lastNoCandidateAt.subscribe([f](const std::optional<QDateTime>&) { f(); });
    return ListenHandle(nullptr, [ctx, manager, id](void*) {
      if (ctx->has<RegionFailoverManager>() && &ctx->require<RegionFailoverManager>() == manager)
        manager->lastNoCandidateAt.unsubscribe(id);
    });
  };
  ApiClient* api = &context.service<ApiClient>();
  ports.lastSuccessAt = [api] { return api->lastSuccessAt(); };
  ports.lastFailureAt = [api] { return api->lastFailureAt(); };
  ports.listenApiSuccess = [api](std::function<void()> f) -> ListenHandle {
    auto connection = std::make_shared<QMetaObject::Connection>(
        QObject::connect(api, &ApiClient::hostSucceeded, api, [f](const QDateTime&) { f(); }));
    return ListenHandle(nullptr, [connection](void*) { QObject::disconnect(*connection); });
  };
  ports.network = &source.kinds;
  return ports;
}

}  // namespace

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
  ports.onNetworkRecovered = [&context] { return context.service<CoreRecoveryManager>().onNetworkRecovered(); };
  watch->listener = std::make_unique<NetworkChangeListener>(*watch->source, std::move(ports), appClock());
  watch->restricted = std::make_unique<RestrictedNetworkDetector>(restrictedPorts(context, *watch->source), appClock());
  // The watch outlives the queued call: both are the root's, and the
  // root's pieces that never ran go with it.
  afterFirstWindow.add([raw = watch.get(), &controller] {
    raw->listener->start();
    raw->restricted->start(controller.state(), controller.derived());
  });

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
  watch->trustedWifi = std::make_unique<TrustedWifiSampler>(std::move(sampling), appClock());
  watch->trustedWifi->start(state);
  return watch;
}

NetworkDetection::NetworkDetection(StateContainer& state, DerivedState& derived, AppDebouncer& debouncer)
    : lookup(std::make_unique<PublicIpLookup>()),
      notifier(std::make_unique<NetworkDetectionNotifier>(state, derived, debouncer, *lookup)) {}

NetworkDetection::~NetworkDetection() = default;

std::unique_ptr<NetworkDetection> composeNetworkDetection(StateContainer& state, DerivedState& derived,
                                                          AppDebouncer& debouncer) {
  auto detection = std::make_unique<NetworkDetection>(state, derived, debouncer);
  // Each recheck request (the start, a resume, the item's refresh) runs one check.
  detection->notifier->watchRecheckRequests();
  return detection;
}

void composeNetEnvMeta(AppContext& context) {
  addLanCountReport(context.service<ApiClient>().metaHooks(), context.service<LanClientTracker>());
}

void composeNetEnvResume(AppContext& context, ResumeSteps& steps) {
  addLanPollers(steps, context.service<LanClientTracker>(), context.service<LanQuotaEnforcer>());
}

}  // namespace quorvex
