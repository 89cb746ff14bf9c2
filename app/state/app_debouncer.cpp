/*
 * Delays keyed tasks until their burst ends and keeps busy flags up for a minimum time. A raised
 * flag records its start; finishing measures from it and either lowers the flag at once or leaves
 * that to a timer.
 */
#include "state/app_debouncer.h"

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

void AppDebouncer::debounce(FunctionTag key, std::function<void()> task,
                            std::chrono::milliseconds delay) {
  debouncer_.call(
      memberName(key),
      [key, task = std::move(task)] {
        try {
          task();
        } catch (...) {
          appLog(QStringLiteral("[debounce] %1 failed: %2")
                     .arg(memberName(key), describeException(std::current_exception())),
                 LogLevel::warning);
        }
      },
      delay);
}

BusyFlags::BusyFlags(HolderFamily<LoadingTag, bool>& flags, Clock* clock)
    : flags_(flags), clock_(clock) {}

void BusyFlags::startLoading(std::optional<LoadingTag> tag) {
  if (!tag) return;
  Flag& flag = state_[*tag];
  // A new run drops the lowering still pending from the last one and starts its own minimum time.
  flag.lowering.reset();
  flag.startedAt = clock().monotonicMs();
  flags_.member(*tag).set(true);
}

void BusyFlags::finishLoading(std::optional<LoadingTag> tag) {
  if (!tag) return;
  Flag& flag = state_[*tag];
  if (flag.startedAt) {
    const qint64 shown = clock().monotonicMs() - *flag.startedAt;
    // Raised at 5000 ms and finished at 5300, the flag drops 700 ms later; finished at 6000, it
    // drops at once.
    if (shown < kMinimumBusyTime.count()) {
      const qint64 stamp = *flag.startedAt;
      const LoadingTag key = *tag;
      flag.lowering = clock().startSingleShot(
          std::chrono::milliseconds(kMinimumBusyTime.count() - shown), [this, key, stamp] {
            Flag& current = state_[key];
            // A start made since then left another stamp, and its flag must stay up.
            if (current.startedAt != stamp) return;
            flags_.member(key).set(false);
          });
      return;
    }
  }
  flags_.member(*tag).set(false);
}

}  // namespace quorvex
