#pragma once
// The observers the application root registers once over the state: the
// profile-switch reset, the live update of the core's parameters, the
// core's log switch, the TUN and mode change lines, the debounced save of
// the settings, the groups re-sort and the hotkey re-registration.
#include <functional>

#include "state/app_controller.h"
#include "foundation/port_audit.h"

namespace quorvex {

struct ObserverPorts {
  // Writes the settings under "config" (the settings store).
  std::function<QCoro::Task<bool>(Config)> saveConfig;
  // Pushes the changed runtime settings to the running core (the apply's
  // push: refusals, TUN authorization, feedback); unset, a change is only
  // logged.
  std::function<QCoro::Task<>()> pushUpdate;
  QV_PORTS(saveConfig, pushUpdate)
};

class StateObservers {
 public:
  StateObservers(std::shared_ptr<AppController> controller, ObserverPorts ports = {});
  StateObservers(const StateObservers&) = delete;
  StateObservers& operator=(const StateObservers&) = delete;

 private:
  static QCoro::Task<> save(std::weak_ptr<AppController> weak,
                            std::function<QCoro::Task<bool>(Config)> saveConfig);

  std::weak_ptr<AppController> controller_;
  ObserverPorts ports_;
  QList<ListenHandle> handles_;
};

}  // namespace quorvex
