#include "core/core_call_health.h"

#include <algorithm>

namespace quorvex {

void CoreCallHealthTracker::record(CoreAction action, bool success) {
  results_.push_back(CoreCallResult{coreActionName(action), success});
  while (results_.size() > static_cast<std::size_t>(kKept)) results_.pop_front();
  const std::size_t window = std::min<std::size_t>(results_.size(), 5);
  const auto failures = std::count_if(results_.end() - static_cast<std::ptrdiff_t>(window),
                                      results_.end(), [](const auto& r) { return !r.success; });
  const bool degraded = results_.size() >= 3 && failures >= 3;
  if (degraded == degraded_) return;
  degraded_ = degraded;
  emit degradedChanged(degraded);
}

void CoreCallHealthTracker::reset() {
  results_.clear();
  if (!degraded_) return;
  degraded_ = false;
  emit degradedChanged(false);
}

}  // namespace quorvex
