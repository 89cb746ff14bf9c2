#include "ui_common/page/partwise_build.h"

#include <utility>

namespace quorvex {

namespace {
thread_local PartwiseBuild::Deferral* t_deferral = nullptr;
}

PartwiseBuild::Deferral::Deferral() : outer_(t_deferral) { t_deferral = this; }

PartwiseBuild::Deferral::~Deferral() { t_deferral = outer_; }

bool PartwiseBuild::buildNextPart() {
  if (parts_.empty()) return false;
  // Taken off first: a part that throws is not built twice.
  std::function<void()> part = std::move(parts_.front());
  parts_.pop_front();
  if (part) part();
  return true;
}

void PartwiseBuild::finishBuild() {
  while (buildNextPart()) {
  }
}

void PartwiseBuild::buildInParts(std::vector<std::function<void()>> parts) {
  for (auto& part : parts) parts_.push_back(std::move(part));
  if (t_deferral && !t_deferral->held_) {
    // Only the first page waits: the host builds the parts of one.
    t_deferral->held_ = this;
    return;
  }
  finishBuild();
}

}  // namespace quorvex
