/*
 * Draws the session id once at construction; a failing random source is caught and logged, so
 * construction still succeeds with an empty id.
 */
#include "lines/line_selection_session.h"

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/crypto/crypto.h"

namespace quorvex {

LineSelectionSession::LineSelectionSession() {
  try {
    sid_ = crypto::randomHex(16);
  } catch (...) {
    appLog(QStringLiteral("[line-select] secure random unavailable: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

}  // namespace quorvex
