#include "foundation/logging/log_list_bridge.h"

namespace quorvex {

void LogListBridge::attach(ReadyFlag isReady, AppendInPlace append) {
  isReady_ = std::move(isReady);
  append_ = std::move(append);
}

void LogListBridge::detach() {
  isReady_ = nullptr;
  append_ = nullptr;
}

void LogListBridge::publish(const Log& entry) noexcept {
  try {
    if (!isReady_ || !append_ || !isReady_()) return;
    append_(entry);
  } catch (...) {
    // The container may not exist yet; the entry is already in the file.
  }
}

}  // namespace quorvex
