/*
 * Turns exceptions from back handling into ordinary results: a failed action becomes a logged
 * outcome, a failed read of the hooks becomes the caller's fallback.
 */
#include "shell/navigation/back_dispatch.h"

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

// Both parameters come by value, so the coroutine holds its own copies of the name and the closure
// while the action is suspended.
QCoro::Task<BackDispatchOutcome> dispatchBackPressGuarded(QString who,
                                                          std::function<QCoro::Task<>()> action) {
  try {
    co_await action();
    co_return BackDispatchOutcome::completed;
  } catch (...) {
    appLog(QStringLiteral("[back-nav] ") + who +
               QStringLiteral(" dispatch threw after an indeterminate amount of work; back handling "
                              "for this press is abandoned (no platform fallback — that would "
                              "override minimizeOnExit): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    co_return BackDispatchOutcome::abandoned;
  }
}

ExitHooks readBackNavSeamSafely(const std::function<ExitHooks()>& read, const ExitHooks& fallback) {
  try {
    // An empty `read` throws std::bad_function_call, so it ends in the fallback too.
    return read();
  } catch (...) {
    appLog(QStringLiteral("[back-nav] seam provider read failed; falling back to the default seam "
                          "(the controller's dispatch, unless its attach failed in this run): ") +
           describeException(std::current_exception()));
    return fallback;
  }
}

}  // namespace quorvex
