#pragma once
// Around the apply: starting it from a subscription fetch or queueing it
// behind a running one, and the settlement of core restarts that waited
// behind the apply lock.
#include <qcoro/qcorotask.h>

#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "apply/apply_pipeline.h"
#include "config_build/apply_records.h"

namespace quorvex {

struct DispatchRequest {
  ApplyObserver observer;
  bool apply = false;
  bool fromSubscriptionFetch = false;
  bool rethrow = false;
  std::optional<QString> cid;
};
// After a subscription fetch and in account flows: makes the stored profile
// current and, when asked, applies it (or queues the apply behind a running
// one). False when there is nothing to apply.
QCoro::Task<bool> dispatchApply(DispatchRequest request);

// Joins the subscription service's dispatches (a fetch, a reapply, the
// selection of the stored profile) to this apply.
void joinSubscriptionDispatch(AppContext& context);

// Waits for the restart applies registered behind a lock: without limit on
// a critical apply, at most 60 s otherwise (then none). The last receipt
// that is not none.
QCoro::Task<std::optional<ConfigApplyReceipt>> settleRestartHandoffs(
    std::vector<SharedTask<std::optional<ConfigApplyReceipt>>> list, bool critical,
    std::function<void(const QString&)> onError);

}  // namespace quorvex
