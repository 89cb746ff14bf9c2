#include "shell/settings/port_row.h"

#include "foundation/app_context.h"
#include "ui_common/dialogs/dialog_route.h"

namespace quorvex {

QCoro::Task<> openPortSettingsDialog() {
  // Copied: the factory may be replaced while the dialog is open.
  std::function<QWidget*(DialogRoute&)> build = AppContext::current().service<PortSettingsDialogFactory>().build;
  if (!build) co_return;
  QCoro::Task<std::optional<QVariant>> dialog = showAppDialogRoute(std::move(build));
  (void)co_await std::move(dialog);
}

}  // namespace quorvex
