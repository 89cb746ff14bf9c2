#pragma once
// Logging helpers of secure storage. Callers never pass key or token values:
// lengths only.
#include <QString>
#include <exception>

#include "foundation/logging/app_log.h"

namespace quorvex {

// describeException with a text for no failure at all.
QString errorText(const std::exception_ptr& error);

}  // namespace quorvex
