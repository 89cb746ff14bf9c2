/*
 * Names, writes and deletes hand-off files and queues the work on the fixed config.yaml. The file
 * operations run on workers, and a budget that runs out ends only the caller's wait: the operation
 * itself goes on, and a late handler or the queue deals with its end. Work on the fixed file
 * passes through one serial lane, so an operation that timed out still holds back those queued
 * after it. The queued operations share the claims by pointer, since they can finish after the
 * call that started them.
 */
#include "secure_storage/vault/handoff_file_side.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/duration_text.h"
#include "foundation/async/worker.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/file_system_error.h"
#include "foundation/files/local_storage_failure_tracker.h"
#include "foundation/logging/app_log.h"
#include "platform/app_paths.h"
#include "secure_storage/crypto/crypto.h"

namespace quorvex {

using std::chrono::milliseconds;

namespace {

// Blocking, so it is run on a worker. The folder has to be made first, because the new file cannot
// be created without it.
void writeCarrierSync(FileOps& ops, const QString& path, const SecretBytes& bytes) {
  ops.makeDirs(QFileInfo(path).path(), 0700);
  writeNewFileSync(ops, path, bytes.view());
}

bool isMissing(const std::exception_ptr& error) {
  return error && osErrorOf(error) == ENOENT;
}

// The limit only decides when to stop waiting and log. After it the removal still runs on its
// worker, and the late handler reports a failure that comes afterwards. The end of this task is
// therefore no proof that the file is gone. A file that was missing already is not logged as a
// failure.
QCoro::Task<> deleteHandoffNow(std::shared_ptr<FileOps> ops, QString path, QString tag) {
  LateHandler<void> late = [path, tag](BudgetResult<void> end) {
    if (end.failed() && !isMissing(end.error))
      appLog(QStringLiteral("[handoff] delete failed (best-effort) tag=%1 path=%2 error=%3")
                 .arg(tag, path, end.errorMessage),
             LogLevel::warning);
  };
  auto raced = onWorkerWithin(
      kHandoffDeleteSlow, [ops, path] { ops->removeFile(path); }, late);
  const BudgetResult<void> r = co_await std::move(raced);
  if (r.timedOut()) {
    appLog(QStringLiteral("[handoff] delete 仍未返回(>%1,不取消也不阻塞) tag=%2 path=%3 —— "
                          "疑似被文件过滤驱动楔住,残留留待清扫")
               .arg(formatDuration(kHandoffDeleteSlow), tag, path),
           LogLevel::warning);
  } else if (r.failed() && !isMissing(r.error)) {
    appLog(QStringLiteral("[handoff] delete failed (best-effort) tag=%1 path=%2 error=%3")
               .arg(tag, path, r.errorMessage),
           LogLevel::warning);
  }
}

// The queue's own view of an operation: a failure is logged here and does
// not stop later operations.
QCoro::Task<> queuedFixedPathOp(std::shared_ptr<SerialLane> lane, HandoffFileSide::FixedPathOp op,
                                QString tag) {
  try {
    auto running = lane->run([op] { return op(); });
    co_await std::move(running);
  } catch (...) {
    appLog(QStringLiteral("[handoff] fixed-path op failed tag=%1 error=%2")
               .arg(tag, describeException(std::current_exception())),
           LogLevel::warning);
    // Passed on so that runFixedPathOp can answer failed while it still waits. Once it has timed
    // out, the log line above is the only trace of the failure.
    throw;
  }
}

QCoro::Task<> sweepFixedOnQueue(std::shared_ptr<FileOps> ops, QString path,
                                std::shared_ptr<HandoffFileSide::Claims> claims) {
  auto removing = runOnWorker([ops, path] { deleteIfExistsSync(*ops, path, false); });
  co_await std::move(removing);
  // Cleared only after the delete has succeeded: if it throws, the content may still be on disk
  // and the claim stays. As this runs inside the lane, no other queued operation can come between
  // the delete and the reset.
  claims->claimOwner = 0;
}

}  // namespace

bool isHandoffFileName(const QString& baseName) {
  static const QRegularExpression middle(QStringLiteral("^[A-Za-z0-9_-]+$"));
  if (baseName.isEmpty() || baseName.size() > 128 || baseName.contains(u'/') ||
      baseName.contains(u'\\') || baseName.contains(QStringLiteral("..")))
    return false;
  const QString prefix = QStringLiteral(".handoff-");
  const QString suffix = QStringLiteral(".bin");
  if (!baseName.startsWith(prefix) || !baseName.endsWith(suffix)) return false;
  // A generated name has 9 + 24 + 4 = 37 characters, which leaves a middle of 24. For
  // ".handoff-.bin" the result is 0 and the name is refused.
  const qsizetype length = baseName.size() - prefix.size() - suffix.size();
  if (length <= 0) return false;
  return middle.match(baseName.mid(prefix.size(), length)).hasMatch();
}

QString newHandoffName() {
  // The name must keep passing isHandoffFileName, or sweepHandoffResidue would skip such a file
  // when it is left behind.
  return QStringLiteral(".handoff-") + crypto::randomHex(12) + QStringLiteral(".bin");
}

HandoffFileSide::HandoffFileSide(AppContext& context) : context_(context) {}

QCoro::Task<QString> HandoffFileSide::handoffFolder() {
  const SharedTask<QString> support = context_.service<AppPaths>().supportDirPath();
  co_return co_await support;
}

QCoro::Task<QString> HandoffFileSide::resolveFixedConfigPath() {
  const SharedTask<QString> support = context_.service<AppPaths>().supportDirPath();
  const QString home = co_await support;
  co_return home + QStringLiteral("/config.yaml");
}

QCoro::Task<bool> HandoffFileSide::writeHandoffCarrier(
    QString path, std::shared_ptr<SecretBytes> bytes, milliseconds budget,
    std::function<void(SharedTask<void>)> lateWrite) {
  auto ops = currentFileOps();
  LocalStorageFailureTracker* tracker = &localStorageFailureTracker();
  // Links the late handler with the task given to lateWrite. It ends as the write ends, with the
  // same error if there is one, and does not wait for the delete.
  Completer<void> lateEnd;
  LateHandler<void> late = [ops, path, lateEnd](BudgetResult<void> end) mutable {
    // Started for a failed late write too, since that can leave a partial file. The task object
    // may be dropped: a QCoro coroutine starts at once and runs on without it.
    auto deleting = deleteHandoffNow(ops, path, QStringLiteral("late-write"));
    Q_UNUSED(deleting);
    if (end.failed())
      lateEnd.fail(end.error);
    else
      lateEnd.complete();
  };
  auto raced = onWorkerWithin(
      budget, [ops, path, bytes] { writeCarrierSync(*ops, path, *bytes); }, late);
  const BudgetResult<void> r = co_await std::move(raced);
  if (r.ok()) {
    tracker->resolve(LocalStorageSite::handoffCarrier);
    co_return true;
  }
  // The failure tracker is left alone here, because it is not yet known how the write will end.
  if (r.timedOut()) {
    appLog(QStringLiteral("[handoff] write timed out path=%1 budget=%2 —— "
                          "已挂「结束即删」(成功与失败两路),不依赖启动清扫")
               .arg(path, formatDuration(budget)),
           LogLevel::warning);
    // Called before the answer, so the caller already holds the pending end when it learns that
    // the write did not finish in time.
    if (lateWrite) lateWrite(lateEnd.task());
    co_return false;
  }
  appLog(QStringLiteral("[handoff] write failed path=%1 error=%2").arg(path, r.errorMessage),
         LogLevel::warning);
  tracker->report(LocalStorageSite::handoffCarrier, r.error, path);
  co_return false;
}

SharedTask<void> HandoffFileSide::deleteBestEffort(QString path, QString tag) {
  // An empty path means there is no file, and the task returned has already ended.
  if (path.isEmpty()) return SharedTask<void>::ready();
  return SharedTask<void>::start(
      deleteHandoffNow(currentFileOps(), std::move(path), std::move(tag)));
}

QCoro::Task<FixedOpOutcome> HandoffFileSide::runFixedPathOp(FixedPathOp op, QString tag,
                                                            milliseconds budget) {
  // The operation joins the lane here, so the budget covers the time in the queue as well as the
  // run: with 5 s allowed and 4 s spent behind an earlier operation, 1 s is left for this one.
  auto queued = queuedFixedPathOp(lane_, std::move(op), tag);
  // The queue logged a failure already; the late end needs nothing more.
  LateHandler<void> late = [](BudgetResult<void>) {};
  auto raced = withBudget<void>(std::move(queued), budget, late);
  const BudgetResult<void> r = co_await std::move(raced);
  if (r.timedOut()) {
    appLog(QStringLiteral("[handoff] fixed-path op INDETERMINATE tag=%1 budget=%2 —— "
                          "底层操作仍在串行尾上,本次不得调用 core")
               .arg(tag, formatDuration(budget)),
           LogLevel::warning);
    co_return FixedOpOutcome::indeterminate;
  }
  if (r.failed()) {
    appLog(
        QStringLiteral("[handoff] fixed-path op failed tag=%1 error=%2").arg(tag, r.errorMessage),
        LogLevel::warning);
    co_return FixedOpOutcome::failed;
  }
  co_return FixedOpOutcome::done;
}

QCoro::Task<FixedOpOutcome> HandoffFileSide::deleteFixedConfig(std::optional<milliseconds> budget) {
  if (!budget || budget->count() <= 0) co_return FixedOpOutcome::indeterminate;
  const Budget total = Budget::fromNow(*budget);
  auto resolving = resolveFixedConfigPath();
  auto resolveRace = withBudget<QString>(std::move(resolving), total);
  const BudgetResult<QString> fixed = co_await std::move(resolveRace);
  if (fixed.timedOut()) {
    appLog(QStringLiteral("[handoff] deleteFixedConfig 路径解析超时(%1)→ indeterminate")
               .arg(formatDuration(*budget)),
           LogLevel::warning);
    co_return FixedOpOutcome::indeterminate;
  }
  // A failed path lookup is thrown to the caller, whereas a failed delete comes back as an
  // outcome.
  fixed.rethrowIfFailed();
  // The fixed-path budget of 5 s is a ceiling. Given 8 s with 1 s spent on the lookup, the delete
  // gets 5 s; given 3 s with 1 s spent, it gets 2 s.
  const milliseconds limit = std::min(total.remaining(), kFixedPathBudget);
  if (limit.count() <= 0) co_return FixedOpOutcome::indeterminate;
  auto ops = currentFileOps();
  const QString path = *fixed.value;
  auto claims = claims_;
  FixedPathOp op = [ops, path, claims] { return sweepFixedOnQueue(ops, path, claims); };
  auto running = runFixedPathOp(std::move(op), QStringLiteral("delete-fixed-sweep"), limit);
  co_return co_await std::move(running);
}

}  // namespace quorvex
