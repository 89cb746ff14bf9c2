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
class StateContainer;

std::unique_ptr<LocalAddressWatch> composeLocalAddress(StateContainer& state, AfterFirstWindow& afterFirstWindow);

// The heartbeat's LAN count on the service client's meta steps.
void composeNetEnvMeta(AppContext& context);
// The LAN pollers' pause and resume.
void composeNetEnvResume(AppContext& context, ResumeSteps& steps);

}  // namespace quorvex
