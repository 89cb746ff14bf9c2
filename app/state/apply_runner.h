#pragma once
// How the controller starts an apply: the apply pipeline sits on a floor
// above the controller and implements this; the composition hands it to the
// controller (AppController::setApplyRunner).
#include <qcoro/qcorotask.h>

#include "config_build/apply_records.h"

namespace quorvex {

class ApplyRunner {
 public:
  virtual ~ApplyRunner() = default;
  virtual QCoro::Task<ConfigApplyReceipt> applyProfile(ApplyOptions options) = 0;
};

}  // namespace quorvex
