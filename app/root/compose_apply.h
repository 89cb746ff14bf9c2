#pragma once
// The apply joined to the running client: its controller, the subscription
// service's dispatches, the start-up coordinator's record of applied
// receipts, the TUN authorization on the controller's holders, and the
// external controller's policy at every sign-in.
#include <memory>

namespace quorvex {

class AppContext;
class AppController;

void composeApply(AppContext& context, const std::shared_ptr<AppController>& controller);

}  // namespace quorvex
