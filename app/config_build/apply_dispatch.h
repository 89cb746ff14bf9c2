#pragma once
// Around the apply: starting it from a subscription fetch or queueing it
// behind a running one, reporting its outcome to an observer, the failure
// notices the user sees, and the settlement of core restarts that waited
// behind the apply lock.
#include <qcoro/qcorotask.h>

#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "config_build/apply_pipeline.h"
#include "foundation/async/failure.h"

namespace quorvex {

struct ApplyFailureNotice {
  ApplyNoticeVoice kind = ApplyNoticeVoice::silent;
  QString text;
  bool retry = false;
  bool operator==(const ApplyFailureNotice&) const = default;
};

// Whether the failure is an E (the name the subscription code uses).
template <class E>
bool errorIs(const std::exception_ptr& error) {
  return failedWith<E>(error);
}

ApplyFailureNotice classifyApplyFailure(const std::exception_ptr& error, NoticeMode mode);

// A transient configuration I/O failure (a managed temporary write that
// timed out, the legacy plaintext busy).
bool isTransientConfigIo(const std::exception_ptr& error);
// A wait on the core or on staging that ran out.
bool isTimeout(const std::exception_ptr& error);

using ApplyObserver = std::function<void(ApplyObservation, const QString& reason)>;
// Calls the observer; its failure is logged and never changes the apply.
void reportApplyObservation(const ApplyObserver& observer, ApplyObservation observation,
                            const QString& reason);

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

// Waits for the restart applies registered behind a lock: without limit on
// a critical apply, at most 60 s otherwise (then none). The last receipt
// that is not none.
QCoro::Task<std::optional<ConfigApplyReceipt>> settleRestartHandoffs(
    std::vector<SharedTask<std::optional<ConfigApplyReceipt>>> list, bool critical,
    std::function<void(const QString&)> onError);

}  // namespace quorvex
