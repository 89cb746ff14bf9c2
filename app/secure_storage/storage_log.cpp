/*
 * Turns a caught exception into log text, with "unknown error" as the fallback handed to
 * describeException().
 */
#include "secure_storage/storage_log.h"

#include "foundation/async/budget.h"

namespace quorvex {

QString errorText(const std::exception_ptr& error) {
  return describeException(error, QStringLiteral("unknown error"));
}

}  // namespace quorvex
