#pragma once
// One door from configuration building to the app logger (runtime log and
// in-app list). Lines never carry secrets.
#include <string_view>

#include "foundation/logging/log_level.h"

namespace quorvex {

void buildLog(std::string_view message, LogLevel level = LogLevel::info);

// Lines that are written at most once per process (one context): the flag
// lives in the current AppContext. Returns whether this call wrote.
enum class BuildLogOnceKey { internalNetwork, sniffer, tunBypass };
bool buildLogOnce(BuildLogOnceKey key, std::string_view message, LogLevel level = LogLevel::info);

}  // namespace quorvex
