#pragma once
// The local address of the running client: looked up once the state
// exists, again when the network's reachability changes, and again a
// while after a lookup that found nothing. The reachability reports come
// from a plug-in whose loading the first window need not wait for: they
// are followed once the window is up.
//
//   localAddress_ = composeLocalAddress(controller_->state(), afterFirstWindow_);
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

// The heartbeat's LAN count on the service client's meta steps.
void composeNetEnvMeta(AppContext& context);
// The LAN pollers' pause and resume.
void composeNetEnvResume(AppContext& context, ResumeSteps& steps);

}  // namespace quorvex
