#pragma once
// What each hot action does. Mode and system proxy are written into their
// holders with everything else copied; start, window and TUN go through
// the controller's and the window's own toggles.
#include <functional>

#include "models/enums/settings_enums.h"

namespace quorvex {

class StateContainer;

struct HotActionPorts {
  std::function<void()> toggleStart;
  std::function<void()> toggleWindow;
  std::function<void()> toggleTun;
};

std::function<void(HotAction)> makeHotActionRunner(StateContainer& state, HotActionPorts ports);

}  // namespace quorvex
