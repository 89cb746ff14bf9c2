#pragma once
// One start-up attempt: connect the core, initialise it, observe who holds
// the mixed port, then the first status push of the session. Every step
// checks the attempt's lease and stops without side effects once the
// attempt was superseded.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "startup/startup_coordinator.h"
#include "startup/startup_records.h"

namespace quorvex {

class AppContext;

struct InitStatusResult {
  StartupConfigFact configFact;
  std::optional<ConfigApplyReceipt> receipt;
  std::optional<StartRequestOutcome> outcome;
};

// The runner bound to the coordinator.
QCoro::Task<RunnerResult> runStartupAttempt();

QCoro::Task<InitStatusResult> initStatus(StartupAttemptLease lease, bool waitForRefresh = true,
                                         std::shared_ptr<RestartTakeover> takeover = {},
                                         bool explicitStart = false);

// "<profiles dir>/<id>.bin" exists, else "<id>.yaml" exists.
QCoro::Task<bool> isProfileReadable(std::optional<qint64> profileId);
QCoro::Task<QString> staleProfileDiagnostic(qint64 profileId);

}  // namespace quorvex
