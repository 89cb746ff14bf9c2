#pragma once
// The local address of the running client: looked up once the state
// exists, again on every network change, and again a while after a lookup
// that found nothing. The network's changes are followed once the first
// window is up (the bus need not delay it).
//
//   localAddress_ = composeLocalAddress(controller_->state(), afterFirstWindow_);
//   network_ = composeNetworkWatch(context, *controller_, *localAddress_, afterFirstWindow_);
#include <memory>

namespace quorvex {

class AppContext;
class ResumeSteps;
class AfterFirstWindow;
class LocalAddressWatch;
class AppDebouncer;
class DerivedState;
class NetworkDetectionNotifier;
class PublicIpLookup;
class StateContainer;
class AppController;
class NetworkStateSource;
class NetworkChangeListener;
class PluginRegistry;
class WifiNameReader;
class TrustedWifiSampler;
class RestrictedNetworkDetector;

std::unique_ptr<LocalAddressWatch> composeLocalAddress(StateContainer& state, AfterFirstWindow& afterFirstWindow);

// The network detection with its lookup, following the state's recheck
// requests for as long as it is held.
struct NetworkDetection {
  NetworkDetection(StateContainer& state, DerivedState& derived, AppDebouncer& debouncer);
  ~NetworkDetection();
  std::unique_ptr<PublicIpLookup> lookup;
  std::unique_ptr<NetworkDetectionNotifier> notifier;
};
std::unique_ptr<NetworkDetection> composeNetworkDetection(StateContainer& state, DerivedState& derived,
                                                          AppDebouncer& debouncer);

// The network's kinds from the system bus, what a change of them sets off,
// and the native plug-ins (the Wi-Fi name).
struct NetworkWatch {
  NetworkWatch();
  ~NetworkWatch();
  std::unique_ptr<NetworkStateSource> source;
  std::unique_ptr<NetworkChangeListener> listener;
  std::unique_ptr<PluginRegistry> plugins;
  std::unique_ptr<WifiNameReader> wifiName;
  // Fills the current Wi-Fi name, which the trusted-network pause follows.
  std::unique_ptr<TrustedWifiSampler> trustedWifi;
  // Whether the network seems to restrict proxy traffic; started once the
  // first window is up (the region failover stands by then).
  std::unique_ptr<RestrictedNetworkDetector> restricted;
};
std::unique_ptr<NetworkWatch> composeNetworkWatch(AppContext& context, AppController& controller,
                                                  LocalAddressWatch& address, AfterFirstWindow& afterFirstWindow);

// The heartbeat's LAN count on the service client's meta steps.
void composeNetEnvMeta(AppContext& context);
// The LAN pollers' pause and resume.
void composeNetEnvResume(AppContext& context, ResumeSteps& steps);

}  // namespace quorvex
