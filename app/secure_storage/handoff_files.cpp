/*
 * Writes hand-off files and removes them, with the disk work on a worker and the wait for it
 * bounded by a time budget. A time-out ends only the wait while the job goes on, which is why a
 * late write is followed by its own delete and why removing the fixed file can end as
 * indeterminate. Jobs hold shared pointers to the objects they use, so they do not depend on the
 * waiting coroutine. Only deleteFixedConfig() goes through the serial lane.
 */
#include "secure_storage/handoff_files.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/duration_text.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/file_system_error.h"
#include "foundation/files/local_storage_failure_tracker.h"
#include "foundation/files/worker.h"
#include "foundation/logging/app_log.h"
#include "platform/app_paths.h"
#include "secure_storage/crypto.h"

namespace quorvex {

using std::chrono::milliseconds;

namespace {

void writeNewFileSync(FileOps& ops, const QString& path, const SecretBytes& bytes) {
  ops.makeDirs(QFileInfo(path).path(), 0700);
  const int fd = ops.createExclusive(path, 0600);
  try {
    ops.writeAll(fd, bytes.view(), path);
    ops.syncFile(fd, path);
  } catch (...) {
    // A close that fails here must not replace the write or sync error, which is the one the
    // caller needs.
    try {
      ops.closeFile(fd, path);
    } catch (...) {
    }
    throw;
  }
  ops.closeFile(fd, path);
}

// A delete that finds no file has reached its goal, so deleteHandoffNow() keeps ENOENT out of the
// log. A null pointer or another exception type counts as not missing.
bool isMissing(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const FileSystemError& e) {
    return e.osError() == ENOENT;
  } catch (...) {
  }
  return false;
}

QCoro::Task<> deleteHandoffNow(std::shared_ptr<FileOps> ops, QString path, QString tag) {
  auto removing = runOnWorker([ops, path] { ops->removeFile(path); });
  LateHandler<void> late = [path, tag](BudgetResult<void> end) {
    if (end.failed() && !isMissing(end.error))
      appLog(QStringLiteral("[handoff] delete failed (best-effort) tag=%1 path=%2 error=%3")
                 .arg(tag, path, end.errorMessage),
             LogLevel::warning);
  };
  auto raced = withBudget<void>(std::move(removing), kHandoffDeleteSlow, late);
  const BudgetResult<void> r = co_await std::move(raced);
  if (r.timedOut()) {
    appLog(QStringLiteral("[handoff] delete not returned after %1 (still running) tag=%2 path=%3")
               .arg(formatDuration(kHandoffDeleteSlow), tag, path),
           LogLevel::warning);
  } else if (r.failed() && !isMissing(r.error)) {
    appLog(QStringLiteral("[handoff] delete failed (best-effort) tag=%1 path=%2 error=%3")
               .arg(tag, path, r.errorMessage),
           LogLevel::warning);
  }
}

}  // namespace

bool isHandoffName(const QString& baseName) {
  static const QRegularExpression middle(QStringLiteral("^[A-Za-z0-9_-]+$"));
  if (baseName.size() > 128 || baseName.contains(u'/') || baseName.contains(u'\\') ||
      baseName.contains(QStringLiteral("..")))
    return false;
  const QString prefix = QStringLiteral(".handoff-");
  const QString suffix = QStringLiteral(".bin");
  if (!baseName.startsWith(prefix) || !baseName.endsWith(suffix)) return false;
  // The prefix has 9 characters and the suffix 4: a generated name of 37 leaves a middle of 24,
  // while ".handoff-.bin" leaves 0 and is refused.
  const qsizetype length = baseName.size() - prefix.size() - suffix.size();
  if (length <= 0) return false;
  return middle.match(baseName.mid(prefix.size(), length)).hasMatch();
}

QString newHandoffName() {
  return QStringLiteral(".handoff-") + crypto::randomHex(12) + QStringLiteral(".bin");
}

HandoffChannel::HandoffChannel(AppContext& context) : context_(context) {}

QCoro::Task<QString> HandoffChannel::handoffFolder() {
  const SharedTask<QString> support = context_.service<AppPaths>().supportDirPath();
  co_return co_await support;
}

QCoro::Task<bool> HandoffChannel::writeHandoffFile(
    QString path, std::shared_ptr<SecretBytes> bytes, milliseconds budget,
    std::function<void(SharedTask<void>)> lateWrite) {
  auto ops = currentFileOps();
  LocalStorageFailureTracker* tracker = &localStorageFailureTracker();
  Completer<void> lateEnd;
  // The lambda holds its own references to `ops` and `bytes`, because the write may still read
  // them after this coroutine has returned.
  auto writing = runOnWorker([ops, path, bytes] { writeNewFileSync(*ops, path, *bytes); });
  LateHandler<void> late = [ops, path, lateEnd](BudgetResult<void> end) mutable {
    // The delete starts before the late end is announced, but may not have finished by then.
    // Dropping the task does not stop it: a QCoro coroutine runs on without its handle.
    auto deleting = deleteHandoffNow(ops, path, QStringLiteral("late-write"));
    Q_UNUSED(deleting);
    if (end.failed())
      lateEnd.fail(end.error);
    else
      lateEnd.complete();
  };
  auto raced = withBudget<void>(std::move(writing), budget, late);
  const BudgetResult<void> r = co_await std::move(raced);
  if (r.ok()) {
    tracker->resolve(LocalStorageSite::handoffCarrier);
    co_return true;
  }
  // The outcome is still open here, so the failure tracker is neither resolved nor given a report.
  if (r.timedOut()) {
    appLog(QStringLiteral("[handoff] write timed out path=%1 budget=%2 —— "
                          "已挂「结束即删」(成功与失败两路),不依赖启动清扫")
               .arg(path, formatDuration(budget)),
           LogLevel::warning);
    if (lateWrite) lateWrite(lateEnd.task());
    co_return false;
  }
  appLog(QStringLiteral("[handoff] write failed path=%1 error=%2").arg(path, r.errorMessage),
         LogLevel::warning);
  tracker->report(LocalStorageSite::handoffCarrier, r.error, path);
  co_return false;
}

SharedTask<void> HandoffChannel::deleteHandoffFile(QString path, QString tag) {
  if (path.isEmpty()) return SharedTask<void>::ready();
  return SharedTask<void>::start(
      deleteHandoffNow(currentFileOps(), std::move(path), std::move(tag)));
}

QCoro::Task<FixedOpOutcome> HandoffChannel::deleteFixedConfig(std::optional<milliseconds> budget) {
  if (!budget) co_return FixedOpOutcome::indeterminate;
  // This local reference keeps the lane alive until the job ends, even if the channel goes away
  // during an await.
  auto lane = lane_;
  auto ops = currentFileOps();
  const Budget total = Budget::fromNow(*budget);
  auto resolving = handoffFolder();
  auto resolveRace = withBudget<QString>(std::move(resolving), total);
  const BudgetResult<QString> home = co_await std::move(resolveRace);
  if (home.timedOut()) {
    appLog(QStringLiteral("[handoff] deleteFixedConfig 路径解析超时(%1)→ indeterminate")
               .arg(formatDuration(*budget)),
           LogLevel::warning);
    co_return FixedOpOutcome::indeterminate;
  }
  // Failures reach the caller as exceptions, here and in the job below, while running out of time
  // gives indeterminate.
  home.rethrowIfFailed();
  const QString fixed = *home.value + QStringLiteral("/config.yaml");
  // Path lookup and delete share one budget, and the delete's part is capped. With 8 s given and 2
  // s spent on the path, 6 s remain and the limit is 5 s; with 3 s given it is 1 s.
  const milliseconds limit = std::min(total.remaining(), kFixedConfigDeleteLimit);
  auto job = lane->run([ops, fixed, limit]() -> QCoro::Task<FixedOpOutcome> {
    // The lookup may have used up the budget; then no removal is started.
    if (limit.count() <= 0) co_return FixedOpOutcome::indeterminate;
    auto removing = runOnWorker([ops, fixed] { deleteIfExistsSync(*ops, fixed, false); });
    auto raced = withBudget<void>(std::move(removing), limit);
    const BudgetResult<void> r = co_await std::move(raced);
    // The removal may still succeed later, so the caller can take the file neither as present nor
    // as gone.
    if (r.timedOut()) co_return FixedOpOutcome::indeterminate;
    r.rethrowIfFailed();
    co_return FixedOpOutcome::done;
  });
  Q_UNUSED(lane);
  co_return co_await std::move(job);
}

}  // namespace quorvex
