#include "root/compose_net_env.h"

#include "api/api_client.h"
#include "foundation/app_context.h"
#include "net_env/lan_services.h"
#include "net_env/local_address.h"
#include "net_env/network_detection.h"
#include "net_env/public_ip_lookup.h"
#include "root/compose_first_window.h"

namespace quorvex {

std::unique_ptr<LocalAddressWatch> composeLocalAddress(StateContainer& state,
                                                       AfterFirstWindow& afterFirstWindow) {
  auto watch = std::make_unique<LocalAddressWatch>(state, [] { return systemInterfaces(); });
  // The watch outlives the queued call: both are the root's, and the
  // root's pieces that never ran go with it.
  afterFirstWindow.add([raw = watch.get()] { raw->followReachability(); });
  watch->refresh();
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
