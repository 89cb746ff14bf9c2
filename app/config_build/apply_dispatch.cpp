/*
 * Starts applies on behalf of other flows and translates their results. dispatchApply checks that
 * a stored profile and its file exist, makes that profile current, then runs the pipeline or
 * queues behind a running apply, telling the observer how it went. The failure predicates are
 * shared, so the errors kept silent for an outer caller are the ones rethrown to it.
 * settleRestartHandoffs collects the receipts of restarts registered while an apply held the lock.
 */
#include "config_build/apply_dispatch.h"

#include <QFileInfo>
#include <typeinfo>

#include "config_build/core_config_error.h"
#include "config_build/handoff_files.h"
#include "core/core_calls.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/files/managed_temp.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/profile_store_errors.h"

namespace quorvex {

namespace {

// Gives the dynamic type name, in the implementation's own spelling, without the message. A null
// pointer or an exception not derived from std::exception gives "unknown".
QString typeNameOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromLatin1(typeid(e).name());
  } catch (...) {
  }
  return QStringLiteral("unknown");
}

constexpr std::chrono::milliseconds kRestartSettleLimit{60'000};

}  // namespace

bool isTransientConfigIo(const std::exception_ptr& error) {
  return failedWith<ManagedTempWriteTimeout>(error) || failedWith<LegacyPlaintextIoBusyException>(error);
}

bool isTimeout(const std::exception_ptr& error) {
  return failedWith<CoreTimeoutError>(error) || failedWith<VaultPreflightNotReadyException>(error);
}

// Maps a failure to a notice by testing from the specific to the general; a default notice is
// silent. The error must not be null, because it is rethrown to reach its type.
ApplyFailureNotice classifyApplyFailure(const std::exception_ptr& error, NoticeMode mode) {
  if (failedWith<HandoffOwnerLostException>(error) || mode == NoticeMode::outerAll) return {};
  // In this mode the outer caller receives the timeout and speaks for it, so a notice here would
  // be a second one. Other failures are still spoken.
  if (mode == NoticeMode::outerTimeoutOnly && isTimeout(error)) return {};
  try {
    std::rethrow_exception(error);
  } catch (const CoreConfigRejectedException& e) {
    // A rejection over DNS does not return here; it falls through the checks below and normally
    // ends at the general notice, which offers a retry. Other rejections offer none.
    if (!e.isDns())
      return {
          ApplyNoticeVoice::speak,
          localizedMessage(QStringLiteral("The configuration could not be loaded; please look at the full error and contact support. If it comes from a local rule, check your rules first."), QStringLiteral("configLoadRejected")),
          false};
  } catch (...) {
  }
  if (isTransientConfigIo(error))
    return {ApplyNoticeVoice::speak, localizedMessage(QStringLiteral("The line configuration cannot be prepared right now, please try again later"), QStringLiteral("uiPreparationFailed")), true};
  if (failedWith<HandoffNoUsableSourceException>(error))
    return {ApplyNoticeVoice::speak,
            localizedMessage(QStringLiteral("No usable line configuration right now; refresh the lines or sign in again"), QStringLiteral("configNoUsableSource")), false};
  if (failedWith<HandoffStagingTimeoutException>(error))
    return {ApplyNoticeVoice::speak, localizedMessage(QStringLiteral("The line configuration was not ready this time; please try again later"), QStringLiteral("configStagingTimedOut")), true};
  if (isTimeout(error))
    return {ApplyNoticeVoice::speak, localizedMessage(QStringLiteral("Applying the line configuration timed out; please try again later"), QStringLiteral("configApplyTimedOut")), true};
  return {ApplyNoticeVoice::speak, localizedMessage(QStringLiteral("The line configuration could not be applied. Please try again later"), QStringLiteral("homeStartConfigNotApplied")), true};
}

void reportApplyObservation(const ApplyObserver& observer, ApplyObservation observation,
                            const QString& reason) {
  if (!observer) return;
  try {
    observer(observation, reason);
  } catch (...) {
    // Logging can throw too, so it has its own guard; otherwise a broken observer could still fail
    // the apply it watches.
    try {
      appLog(QStringLiteral("[apply-observe] 观测回调抛错(已吞,绝不冒充 apply 失败): "
                            "observation=%1 reason=%2 %3")
                 .arg(memberName(observation), reason, describeException(std::current_exception())),
             LogLevel::warning);
    } catch (...) {
    }
  }
}

QCoro::Task<bool> dispatchApply(DispatchRequest request) {
  AppContext& context = AppContext::current();
  ApplyPipeline* pipeline = &context.service<ApplyPipeline>();
  // The shared pointer keeps this host alive across the awaits below.
  std::shared_ptr<const ApplyHost> host = pipeline->host();
  auto stored = host->storedProfileId();
  const std::optional<qint64> id = co_await std::move(stored);
  if (!id) {
    reportApplyObservation(request.observer, ApplyObservation::notApplied,
                           QStringLiteral("no-profile-id"));
    co_return false;
  }
  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  if (!QFileInfo::exists(profileBinPath(folder, *id))) {
    reportApplyObservation(request.observer, ApplyObservation::notApplied,
                           QStringLiteral("bin-missing"));
    co_return false;
  }
  // Must come before the apply, which reads its profile id from the host. It also happens when no
  // apply was requested.
  host->setCurrentProfileId(id);
  if (!request.apply) co_return true;
  if (!host->isAttached()) {
    reportApplyObservation(request.observer, ApplyObservation::notApplied,
                           QStringLiteral("not-attached"));
    co_return true;
  }
  // The running apply may itself be waiting for a subscription fetch, as in its self-heal, so
  // waiting here for its lock could leave both stuck. The queued apply is a new forced one without
  // this request's cid or observer, hence the notObserved report.
  if (pipeline->isLockHeld()) {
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
  // With rethrow set, the inner apply stays silent on timeouts and this function passes them on;
  // without it the inner apply speaks for itself.
  options.noticeMode = request.rethrow ? NoticeMode::outerTimeoutOnly : NoticeMode::inner;
  options.fromSubscriptionFetch = request.fromSubscriptionFetch;
  options.cid = request.cid;
  std::exception_ptr failure;
  try {
    auto applying = pipeline->applyProfile(options);
    const ConfigApplyReceipt receipt = co_await std::move(applying);
    reportApplyObservation(request.observer, observationOf(receipt),
                           receipt.reason.value_or(memberName(receipt.outcome)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reportApplyObservation(request.observer, ApplyObservation::notApplied,
                           QStringLiteral("apply-threw: ") + typeNameOf(failure));
    // Timeouts alone go back to the caller. Another failure still ends in true, since false means
    // there was nothing to apply; the observer is told notApplied in both cases.
    if (request.rethrow && isTimeout(failure)) std::rethrow_exception(failure);
  }
  co_return true;
}

QCoro::Task<std::optional<ConfigApplyReceipt>> settleRestartHandoffs(
    std::vector<SharedTask<std::optional<ConfigApplyReceipt>>> list, bool critical,
    std::function<void(const QString&)> onError) {
  if (list.empty()) co_return std::nullopt;
  // Awaits the tasks in list order and keeps the last receipt present: A, none, B gives B, and A,
  // none gives A. The list is a by-value parameter, so the coroutine owns its tasks. A task that
  // throws ends the wait.
  auto all = [](std::vector<SharedTask<std::optional<ConfigApplyReceipt>>> list)
      -> QCoro::Task<std::optional<ConfigApplyReceipt>> {
    std::optional<ConfigApplyReceipt> last;
    for (const auto& task : list) {
      std::optional<ConfigApplyReceipt> r = co_await task;
      if (r) last = std::move(r);
    }
    co_return last;
  };
  // A critical apply waits without a limit and lets a task's exception reach its caller.
  if (critical) {
    auto waiting = all(std::move(list));
    co_return co_await std::move(waiting);
  }
  auto raced = withBudget<std::optional<ConfigApplyReceipt>>(all(std::move(list)),
                                                             kRestartSettleLimit, [](auto) {});
  const auto r = co_await std::move(raced);
  if (r.ok()) co_return *r.value;
  // The text spells out the 60 s of kRestartSettleLimit, so the two must change together.
  if (onError)
    onError(r.timedOut() ? QStringLiteral("timeout after 0:01:00.000000") : r.errorMessage);
  co_return std::nullopt;
}

}  // namespace quorvex
