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

// The guard's retry applies the current profile again, forced and silent,
// and a configuration that cannot be prepared now is told so; held while
// the guard should reach the controller.
std::shared_ptr<void> joinApplyGuard(AppContext& context, std::weak_ptr<AppController> controller);

}  // namespace quorvex
