/*
 * Reads the settings from the controller's state and saves them, keeping the controller alive
 * until the write ends.
 */
#include "state/save_settings.h"

#include "settings/config_store.h"
#include "state/app_controller.h"

namespace quorvex {

QCoro::Task<bool> saveSettings(std::weak_ptr<AppController> weak) {
  auto controller = weak.lock();
  if (!controller) co_return false;
  auto saving = saveConfig(controller->state().readConfigState());
  co_return co_await std::move(saving);
}

}  // namespace quorvex
