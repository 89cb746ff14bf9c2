/*
 * Deletes the plaintext copies and hand-off files that core reads leave behind, each delete
 * bounded in time. A path must be a managed temporary name, or belong to a read, the hand-off side
 * or the registry, before it is touched. Outcomes go back to the shared read bookkeeping, whose
 * retry work the next clean-up takes up first. The coroutines hold the object by shared pointer,
 * so a detached delete can outlive its caller.
 */
#include "secure_storage/vault/transient_cleanup.h"

#include "foundation/async/budget.h"
#include "foundation/async/duration_text.h"
#include "foundation/async/worker.h"
#include "foundation/files/managed_temp.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/storage_log.h"
#include "secure_storage/vault/handoff_file_side.h"
#include "secure_storage/vault/legacy_plaintext.h"
#include "secure_storage/vault/read_bookkeeping.h"
#include "secure_storage/vault/ready_registry.h"
#include "secure_storage/vault/secure_profile_store.h"

namespace quorvex {

using std::chrono::milliseconds;

namespace {

// Waits at most `limit` for the delete; true when the file is gone.
QCoro::Task<bool> boundedDelete(QString path, milliseconds limit) {
  if (isManagedTempName(path)) {
    auto deleting = deleteManagedTemp(path, limit);
    co_return co_await std::move(deleting);
  }
  // With no time left nothing is started, and the false result lets the caller report the path as
  // not deleted.
  if (limit.count() <= 0) co_return false;
  auto ops = currentFileOps();
  auto raced = onWorkerWithin(limit, [ops, path] { deleteIfExistsSync(*ops, path, false); });
  const BudgetResult<void> r = co_await std::move(raced);
  // A timeout only means the delete was not confirmed: the worker may still remove the file later,
  // so false does not prove that the file exists.
  if (!r.ok())
    appLog(QStringLiteral("[secure-store] transient delete not confirmed path=%1: %2")
               .arg(path, r.timedOut() ? QStringLiteral("timed out") : r.errorMessage),
           LogLevel::warning);
  co_return r.ok();
}

}  // namespace

// Paths are compared as exact strings, so a caller must pass the spelling that was handed out.
bool TransientCleanup::isActiveHandoffSource(const QString& path) const {
  if (reads_->handedOut(path)) return true;
  if (channel_->isLiveHandoff(path)) return true;
  if (registry_->claimedHandoffPath() && *registry_->claimedHandoffPath() == path) return true;
  if (registry_->publishedPack() && registry_->publishedPack()->handoffPath == path) return true;
  return false;
}

QCoro::Task<bool> TransientCleanup::deleteTransientFile(Self self, QString path) {
  // Refuses other paths before any file access, so a stored profile or a user's own file passed
  // here by mistake survives.
  if (!isManagedTempName(path) && !self->isActiveHandoffSource(path)) co_return false;
  auto deleting = boundedDelete(path, managed_temp::kDeleteLimit);
  const bool deleted = co_await std::move(deleting);
  self->reads_->noteDeleted(path, deleted);
  co_return deleted;
}

// Nobody awaits this task, so a failure has to end here as a log line.
QCoro::Task<> TransientCleanup::retireQuietly(Self self, QString path) {
  try {
    auto deleting = deleteTransientFile(self, path);
    co_await std::move(deleting);
  } catch (...) {
    appLog(QStringLiteral("[vault] 陈旧载荷退役失败(sweep 兜底): ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
}

// The task is started and let go; a handle without a ready pack has no hand-off file and is
// ignored.
void TransientCleanup::retireStalePayload(Self self, const CoreReadHandle& handle) {
  const ReadyHandle* ready = handle.ready();
  if (!ready) return;
  auto retiring = retireQuietly(std::move(self), ready->handoffPath);
  Q_UNUSED(retiring);
}

QCoro::Task<> TransientCleanup::cleanupTransientFiles(Self self, std::optional<qint64> id) {
  const Budget budget = Budget::fromNow(kTransientCleanupBudget);
  try {
    // Taken before the handle, so deletes left over from earlier runs are retried even when no id
    // is given.
    QStringList work = self->reads_->takeRetryWork();
    std::optional<CoreReadHandle> handle;
    if (id) {
      handle = self->reads_->takeHandle(*id);
      // The handle's file is deleted separately below; leaving it in the list would delete and
      // report it twice.
      if (handle) work.removeAll(handle->path());
      if (self->reads_->dropLegacyClaim(*id)) self->legacy_->releaseReader(*id);
      if (self->legacy_->retirementOwed(*id))
        appLog(QStringLiteral("[secure-store] legacy 退役凭证保留到下一次已验证服务器刷新 "
                              "profile=%1")
                   .arg(*id));
    }
    if (handle) {
      const QString path = handle->path();
      // A handle may also point at a file that is neither a ready pack nor a managed copy; that
      // one must stay.
      const bool ours = handle->isReady() || isManagedTempName(path);
      if (ours) {
        // Each delete gets the smaller of its own limit and what is left of the 3 s total, so one
        // stuck file cannot stretch the whole clean-up.
        auto deleting =
            boundedDelete(path, std::min(budget.remaining(), managed_temp::kDeleteLimit));
        const bool deleted = co_await std::move(deleting);
        self->reads_->noteDeleted(path, deleted);
      }
    }
    for (qsizetype i = 0; i < work.size(); ++i) {
      if (budget.expired()) {
        const qsizetype left = work.size() - i;
        // Every path not reached is reported as undeleted. With five paths and the budget gone at
        // index 2, paths 2, 3 and 4 are reported and the log says 3 skipped.
        for (qsizetype j = i; j < work.size(); ++j) self->reads_->noteDeleted(work[j], false);
        appLog(QStringLiteral("[secure-store] apply-finally 临时明文清理总预算耗尽 budget=%1 "
                              "skipped=%2;留给启动清扫")
                   .arg(formatDuration(kTransientCleanupBudget))
                   .arg(left),
               LogLevel::warning);
        break;
      }
      auto deleting =
          boundedDelete(work[i], std::min(budget.remaining(), managed_temp::kDeleteLimit));
      const bool deleted = co_await std::move(deleting);
      self->reads_->noteDeleted(work[i], deleted);
    }
  } catch (...) {
    appLog(QStringLiteral("[secure-store] cleanupTransientFiles 失败 profile=%1: %2")
               .arg(id ? QString::number(*id) : QStringLiteral("null"))
               .arg(errorText(std::current_exception())),
           LogLevel::warning);
  }
}

}  // namespace quorvex
