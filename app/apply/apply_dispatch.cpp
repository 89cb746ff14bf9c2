#include "apply/apply_dispatch.h"

#include <QDateTime>
#include <QFileInfo>
#include <typeinfo>

#include "core/core_calls.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "profiles/subscription_service.h"
#include "secure_storage/vault/profile_files.h"

namespace quorvex {

namespace {

QString typeNameOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromLatin1(typeid(e).name());
  } catch (...) {
    // Not a std::exception: there is no type name to give.
  }
  return QStringLiteral("unknown");
}

constexpr std::chrono::milliseconds kRestartSettleLimit{60'000};

// The apply a dispatch started, with the input it read: a dispatch of the
// same stored profile, unchanged on disk, while it runs joins it instead of
// queueing a second apply of the same text (every sign-in dispatches twice).
// The pipeline knows the input of an apply only once it holds the lock.
struct DispatchedApply {
  QString input;
  SharedTask<ConfigApplyReceipt> running;
};

}  // namespace

QCoro::Task<bool> dispatchApply(DispatchRequest request) {
  AppContext& context = AppContext::current();
  ApplyPipeline* pipeline = &context.require<ApplyPipeline>();
  ApplyNeighbours* n = &pipeline->neighbours();
  auto stored = n->storedProfileId();
  const std::optional<qint64> id = co_await std::move(stored);
  if (!id) {
    reportApplyObservation(request.observer, ApplyObservation::notApplied,
                           QStringLiteral("no-profile-id"));
    co_return false;
  }
  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  const QFileInfo bin(profileBinPath(folder, *id));
  if (!bin.exists()) {
    reportApplyObservation(request.observer, ApplyObservation::notApplied,
                           QStringLiteral("bin-missing"));
    co_return false;
  }
  n->setCurrentProfileId(id);
  if (!request.apply) co_return true;
  if (!n->isAttached()) {
    reportApplyObservation(request.observer, ApplyObservation::notApplied,
                           QStringLiteral("not-attached"));
    co_return true;
  }
  const QString input = profileInputSignature(folder, *id);
  auto& dispatched = context.service<DispatchedApply>();
  // An apply of the same text already running (a dispatch's, or the one
  // the selection of the new profile set going) is joined, not repeated.
  std::optional<SharedTask<ConfigApplyReceipt>> joined;
  if (dispatched.running.isRunning() && dispatched.input == input) joined = dispatched.running;
  else joined = pipeline->runningApplyOf(*id, input);
  const bool joining = joined.has_value();
  if (joining) {
    if (request.cid)
      appLog(QStringLiteral("[apply cid=%1] joined the running apply of the same profile").arg(*request.cid));
  } else if (pipeline->isLockHeld()) {
    if (request.cid)
      appLog(QStringLiteral("[apply cid=%1] dispatched_to_debounce (queued behind in-flight)")
                 .arg(*request.cid));
    pipeline->scheduleDebouncedApply(true);
    reportApplyObservation(request.observer, ApplyObservation::notObserved,
                           QStringLiteral("dispatched-to-debounce"));
    co_return true;
  }
  ApplyOptions options;
  options.force = true;
  options.silence = true;
  options.rethrow = request.rethrow;
  options.noticeMode = request.rethrow ? NoticeMode::outerTimeoutOnly : NoticeMode::inner;
  options.fromSubscriptionFetch = request.fromSubscriptionFetch;
  options.cid = request.cid;
  if (!joining) {
    dispatched.input = input;
    dispatched.running = SharedTask<ConfigApplyReceipt>::start(pipeline->applyProfile(options));
    joined = dispatched.running;
  }
  const SharedTask<ConfigApplyReceipt> running = *joined;
  std::exception_ptr failure;
  try {
    const ConfigApplyReceipt receipt = co_await running;
    reportApplyObservation(request.observer, observationOf(receipt),
                           receipt.reason.value_or(memberName(receipt.outcome)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reportApplyObservation(request.observer, ApplyObservation::notApplied,
                           QStringLiteral("apply-threw: ") + typeNameOf(failure));
    if (request.rethrow && isTimeout(failure)) std::rethrow_exception(failure);
  }
  co_return true;
}

namespace {

// The dispatch of a subscription fetch or reapply: outer time-out only.
QCoro::Task<void> dispatchFromSubscription(QString cid, ApplyObserver observe, bool fromFetch) {
  DispatchRequest request;
  request.observer = std::move(observe);
  request.apply = true;
  request.fromSubscriptionFetch = fromFetch;
  request.rethrow = true;
  request.cid = cid;
  auto dispatching = dispatchApply(std::move(request));
  co_await std::move(dispatching);
}

QCoro::Task<void> selectStoredProfile() {
  auto selecting = dispatchApply(DispatchRequest{});
  co_await std::move(selecting);
}

}  // namespace

void joinSubscriptionDispatch(AppContext& context) {
  SubscriptionPorts& subs = context.service<SubscriptionService>().ports();
  subs.applyDispatch = [](QString cid, SubscriptionPorts::Observe observe) {
    return dispatchFromSubscription(
        std::move(cid),
        [observe](ApplyObservation o, const QString& reason) { observe(o, reason); }, true);
  };
  subs.reapplyDispatch = [](QString cid, ApplyObserver observe) {
    return dispatchFromSubscription(std::move(cid), std::move(observe), false);
  };
  subs.selectStoredProfile = [] { return selectStoredProfile(); };
}

QCoro::Task<std::optional<ConfigApplyReceipt>> settleRestartHandoffs(
    std::vector<SharedTask<std::optional<ConfigApplyReceipt>>> list, bool critical,
    std::function<void(const QString&)> onError) {
  if (list.empty()) co_return std::nullopt;
  auto all = [](std::vector<SharedTask<std::optional<ConfigApplyReceipt>>> list)
      -> QCoro::Task<std::optional<ConfigApplyReceipt>> {
    std::optional<ConfigApplyReceipt> last;
    for (const auto& task : list) {
      std::optional<ConfigApplyReceipt> r = co_await task;
      if (r) last = std::move(r);
    }
    co_return last;
  };
  if (critical) {
    auto waiting = all(std::move(list));
    co_return co_await std::move(waiting);
  }
  auto raced = withBudget<std::optional<ConfigApplyReceipt>>(all(std::move(list)),
                                                             kRestartSettleLimit, [](auto) {});
  const auto r = co_await std::move(raced);
  if (r.ok()) co_return *r.value;
  if (onError)
    onError(r.timedOut() ? QStringLiteral("timeout after 0:01:00.000000") : r.errorMessage);
  co_return std::nullopt;
}

}  // namespace quorvex
