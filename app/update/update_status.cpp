/*
 * Each setter copies the held state, changes its own fields and writes the copy back only when
 * something differs, so the bindable's observers are not woken by repeats.
 */
#include "update/update_status.h"

#include <algorithm>

namespace quorvex {

void UpdateStatus::setFound(bool downloaded, bool available) {
  UpdateState next = state_.value();
  next.downloaded = downloaded;
  next.available = available;
  if (next != state_.value()) state_.setValue(next);
}

void UpdateStatus::setChecked() {
  if (state_.value().checked) return;
  UpdateState next = state_.value();
  next.checked = true;
  state_.setValue(next);
}

void UpdateStatus::setUpdateCheckBusy(bool started) {
  // Checks may overlap: two starts and one end leave 1, still checking; an end without a start
  // stays at 0.
  busy_ = started ? busy_ + 1 : std::max(0, busy_ - 1);
  const bool checking = busy_ > 0;
  if (checking == state_.value().checking) return;
  UpdateState next = state_.value();
  next.checking = checking;
  state_.setValue(next);
}

bool isMandatoryUpdateKind(const QString& kind) {
  return kind == QLatin1String("required");
}

}  // namespace quorvex
