#pragma once
// The local address of the running client: looked up once the state
// exists, again when the network's reachability changes, and again a
// while after a lookup that found nothing.
//
//   localAddress_ = composeLocalAddress(controller_->state());
#include <memory>

namespace quorvex {

class LocalAddressWatch;
class StateContainer;

std::unique_ptr<LocalAddressWatch> composeLocalAddress(StateContainer& state);

}  // namespace quorvex
