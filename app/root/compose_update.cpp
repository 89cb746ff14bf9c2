#include "root/compose_update.h"

#include <QPropertyNotifier>

#include "foundation/app_context.h"
#include "shell/navigation/app_shell.h"
#include "update/update_status.h"

namespace quorvex {

std::function<bool()> updateBadge(AppContext& context) {
  // The tools destination's dot: an update to install.
  UpdateStatus* updates = &context.service<UpdateStatus>();
  return [updates] {
    const UpdateState state = updates->state();
    return state.available || state.downloaded;
  };
}

std::shared_ptr<void> followUpdateBadge(AppContext& context, QPointer<AppShell> shell) {
  UpdateStatus* updates = &context.service<UpdateStatus>();
  return std::make_shared<QPropertyNotifier>(updates->bindableState().addNotifier([guard = shell] {
    if (guard) guard->refreshBadge();
  }));
}

}  // namespace quorvex
