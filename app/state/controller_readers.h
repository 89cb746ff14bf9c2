#pragma once
// Reads of the controller's state for code that may outlive it (the
// environment scans): each answers none once the controller is gone.
#include <memory>
#include <optional>

#include "models/enums/settings_enums.h"

namespace quorvex {

class AppController;

// The user asked to start (the start intent latch), or the proxy runs.
std::optional<bool> readStartWanted(const std::weak_ptr<AppController>& controller);
std::optional<CoreStatus> readCoreStatus(const std::weak_ptr<AppController>& controller);

}  // namespace quorvex
