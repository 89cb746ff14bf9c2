#pragma once
// The steps of a local rescue run in their fixed order: the account
// boundary's hooks (read when a step runs, so a later join counts), the
// epochs, the subscription's memory, the traffic history, the updates'
// reset around the account cleaner, the transient files, the stored account
// state, and the line and LAN services the session kept running.
#include <functional>
#include <vector>

#include "diagnostics/local_rescue.h"

namespace quorvex {

class AppContext;

std::vector<RescueStep> localRescueSteps(AppContext* context, LocalAccountCleanerPorts cleaner,
                                         std::function<void()> stopTraffic);

}  // namespace quorvex
