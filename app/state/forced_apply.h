#pragma once
// The forced applies of the current profile that pages ask for after a
// change of their own (rules, the internal network, the failure card).
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>

#include "models/enums/core_enums.h"

namespace quorvex {

class AppController;

// A forced, silent apply, started and left to run: a failure is one warning,
// `failureLine` followed by its reason. Nothing runs once the controller is gone.
void reapplyQuietly(std::weak_ptr<AppController> controller, QString failureLine);

// A forced apply the caller waits for (its failure reaches the caller); a
// controller already gone applied nothing.
QCoro::Task<ConfigApplyOutcome> applyForced(std::weak_ptr<AppController> controller);

// Whether the core took the configuration, by either hand-over.
bool isAppliedOutcome(ConfigApplyOutcome outcome);

}  // namespace quorvex
