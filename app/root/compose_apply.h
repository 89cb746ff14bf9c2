#pragma once
// The apply joined to the running client: its controller, the subscription
// service's dispatches, the start-up coordinator's record of applied
// receipts, the TUN authorization on the controller's holders, and the
// external controller's policy at every sign-in.
#include <memory>

#include "state/state_observers.h"

namespace quorvex {

class AppContext;
class AppController;

void composeApply(AppContext& context, const std::shared_ptr<AppController>& controller);

// The state observers' push of changed runtime settings is the apply's.
ObserverPorts composeObserverPorts(AppContext& context);

}  // namespace quorvex
