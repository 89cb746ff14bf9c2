#include "root/compose_net_env.h"

#include "net_env/local_address.h"

namespace quorvex {

std::unique_ptr<LocalAddressWatch> composeLocalAddress(StateContainer& state) {
  auto watch = std::make_unique<LocalAddressWatch>(state, [] { return systemInterfaces(); });
  watch->followReachability();
  watch->refresh();
  return watch;
}

}  // namespace quorvex
