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

namespace quorvex {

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

}  // namespace quorvex
