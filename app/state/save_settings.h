#pragma once
// The settings as the state holds them now, written to the settings store.
#include <qcoro/qcorotask.h>

#include <memory>

namespace quorvex {

class AppController;

// False once the controller is gone or when the write fails.
QCoro::Task<bool> saveSettings(std::weak_ptr<AppController> weak);

}  // namespace quorvex
