/*
 * Turns a span of time into a fixed deadline on one clock's monotonic time; a capped budget keeps
 * that clock, as readings of two clocks can't be compared.
 */
#include "foundation/async/budget.h"

#include <algorithm>

#include "foundation/logging/app_log.h"

namespace quorvex {

Budget Budget::fromNow(std::chrono::milliseconds total) {
  return fromNow(total, appClock());
}

Budget Budget::fromNow(std::chrono::milliseconds total, Clock& clock) {
  const qint64 start = clock.monotonicMs();
  // A negative total puts the deadline at the start, so the budget is expired at once.
  return Budget(&clock, start, start + std::max<qint64>(total.count(), 0), total);
}

std::chrono::milliseconds Budget::remaining() const {
  return std::chrono::milliseconds(std::max<qint64>(deadlineMs_ - clock_->monotonicMs(), 0));
}

std::chrono::milliseconds Budget::elapsed() const {
  return std::chrono::milliseconds(clock_->monotonicMs() - startMs_);
}

Budget Budget::capped(std::chrono::milliseconds cap) const {
  const qint64 now = clock_->monotonicMs();
  // With the deadline at 30000, now at 28000 and a cap of 5000, min(30000, 33000) keeps 30000 and
  // the new total is 2000.
  const qint64 deadline = std::min(deadlineMs_, now + std::max<qint64>(cap.count(), 0));
  return Budget(clock_, now, deadline, std::chrono::milliseconds(deadline - now));
}

namespace detail {

void reportUnobservedFailure(const char* where, const std::exception_ptr& error) {
  appLog(QStringLiteral("[async] unobserved failure in %1: %2")
             .arg(QString::fromUtf8(where), describeException(error)),
         LogLevel::warning);
}

}  // namespace detail

}  // namespace quorvex
