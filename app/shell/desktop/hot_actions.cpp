/*
 * Maps each hot action to its effect: mode and system proxy are changed by updating the state's
 * holders, the rest by calling a port, which is skipped when unset.
 */
#include "shell/desktop/hot_actions.h"

#include "shell/desktop/global_hotkeys.h"
#include "state/state_container.h"

namespace quorvex {

// The returned function keeps a reference to state, so state must outlive it.
std::function<void(HotAction)> makeHotActionRunner(StateContainer& state, HotActionPorts ports) {
  return [&state, ports = std::move(ports)](HotAction action) {
    switch (action) {
      case HotAction::start:
        if (ports.toggleStart) ports.toggleStart();
        break;
      case HotAction::view:
        if (ports.toggleWindow) ports.toggleWindow();
        break;
      case HotAction::mode:
        state.patchClashConfigProvider.update([](ClashConfig patch) {
          patch.mode = nextHotKeyMode(patch.mode);
          return patch;
        });
        break;
      case HotAction::proxy:
        state.networkSettingProvider.update([](NetworkProps network) {
          network.systemProxy = !network.systemProxy;
          return network;
        });
        break;
      case HotAction::tun:
        if (ports.toggleTun) ports.toggleTun();
        break;
    }
  };
}

// The listener holds hotkeys by reference; drop the returned handle before hotkeys is destroyed.
std::shared_ptr<void> followHotKeyBindings(StateContainer& state, GlobalHotkeys& hotkeys) {
  return state.hotKeyActionsProvider.listen(
      [&hotkeys](const QList<HotKeyBinding>&, const QList<HotKeyBinding>& next) { hotkeys.setBindings(next); }, true);
}

}  // namespace quorvex
