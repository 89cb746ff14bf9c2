#pragma once
// The Port row's tap: the port settings dialog opens through the app's
// dialog route over the application window, and the tap completes once the
// dialog has closed. The dialog itself comes from the settings screens
// through a factory in the context; the root may set one until they do.
//
//   context.service<PortSettingsDialogFactory>().build = [](DialogRoute& route) { return portDialog(route); };
//   co_await openPortSettingsDialog();
#include <qcoro/qcorotask.h>

#include <QWidget>
#include <functional>
#include "foundation/port_audit.h"

namespace quorvex {

class DialogRoute;

struct PortSettingsDialogFactory {
  // The dialog's card over `route`; the card closes the route when done.
  std::function<QWidget*(DialogRoute& route)> build;
  QV_PORTS(build)
};

// Completes when the dialog closed; at once when no factory is set or no
// window is there to show it over.
QCoro::Task<> openPortSettingsDialog();

}  // namespace quorvex
