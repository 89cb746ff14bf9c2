#pragma once
// What each hot action does. Mode and system proxy are written into their
// holders with everything else copied; start, window and TUN go through
// the controller's and the window's own toggles.
#include <functional>
#include <memory>

#include "foundation/port_audit.h"
#include "models/enums/settings_enums.h"

namespace quorvex {

class GlobalHotkeys;
class StateContainer;

struct HotActionPorts {
  std::function<void()> toggleStart;
  std::function<void()> toggleWindow;
  std::function<void()> toggleTun;
  QV_PORTS(toggleStart, toggleWindow, toggleTun)
};

std::function<void(HotAction)> makeHotActionRunner(StateContainer& state, HotActionPorts ports);

// Registers the bindings now and again whenever the stored list changes
// (an equal list registers nothing). Ends with the handle.
std::shared_ptr<void> followHotKeyBindings(StateContainer& state, GlobalHotkeys& hotkeys);

}  // namespace quorvex
