#pragma once
// A restart of the core. While a start-up run is going the restart takes
// it over (new epoch, same flight) and completes it itself; with no run
// going, a fresh start-up run does the restart.
#include <qcoro/qcorotask.h>

#include <optional>

#include "startup/startup_coordinator.h"

namespace quorvex {

// None when refused (the attach failed); otherwise the start outcome, or
// none when the restart only brought the core up.
QCoro::Task<std::optional<StartRequestOutcome>> restartCoreWithTakeover(
    std::optional<StartupAttemptLease> hint = std::nullopt, bool start = false,
    bool returnTakeoverOutcome = false);

// The controller's fresh start-up run for user and subscription paths; true
// when the coordinator is Ready with the core connected. Single-flight per
// epoch; refused after a failed attach and while the recovery owns a restart.
QCoro::Task<bool> restartStartup(QString reason);
// A restartStartup run of this process is going.
bool restartStartupInFlight();

}  // namespace quorvex
