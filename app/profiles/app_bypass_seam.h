#pragma once
// The start-up step for the per-application bypass: the tile reset, then
// the apps that should bypass the proxy stored into the access list. This
// desktop has no per-application routing, so its list is empty and nothing
// more is written; the attach step runs it under its 1.5 s budget and a
// run that is cancelled writes nothing more.
//
//   attach.appBypassInit = [&](std::shared_ptr<bool> cancelled) {
//     return runAppBypassSeam(&state, [cancelled] { return *cancelled; }, {});
//   };
#include <qcoro/qcorotask.h>

#include <QStringList>
#include <functional>
#include <memory>

namespace quorvex {

class AppController;
class StateContainer;

struct AppBypassPorts {
  // The installed apps to bypass; none here (the default).
  std::function<QCoro::Task<QStringList>()> bypassApps;
};

// The dashboard's tiles back to TUN, VPN and outbound mode; every other
// setting kept.
void resetDashboardWidgets(StateContainer& state);

// Never throws: a failure is logged and the start goes on.
QCoro::Task<> runAppBypassSeam(StateContainer* state, std::function<bool()> cancelled, AppBypassPorts ports);
// The same over the controller's state, holding the controller while it
// runs; nothing once the controller is gone.
QCoro::Task<> runAppBypassSeamOf(std::weak_ptr<AppController> controller, std::shared_ptr<bool> cancelled);

}  // namespace quorvex
