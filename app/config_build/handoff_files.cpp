#include "config_build/handoff_files.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

#include "core/core_calls.h"
#include "foundation/async/duration_text.h"
#include "foundation/async/worker.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/local_storage_failure_tracker.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/vault/handoff_file_side.h"

namespace quorvex {

using std::chrono::milliseconds;

namespace {

// What the queued write found; read by the caller once the queue answered.
struct WriteNotes {
  bool ownerLost = false;
  bool present = false;
  int claim = 0;
};

void writeFixedSync(const AtomicFileWriter& writer, const QString& path, const QByteArray& bytes) {
  writer.ops().makeDirs(QFileInfo(path).path(), 0700);
  writer.writeBytes(path, bytes);
}

bool existsSync(FileOps& ops, const QString& path) {
  return ops.status(path).has_value();
}

QCoro::Task<> logBackgroundFailure(QCoro::Task<FixedOpOutcome> task, QString prefix) {
  try {
    co_await std::move(task);
  } catch (...) {
    appLog(prefix + describeException(std::current_exception()), LogLevel::warning);
  }
}

// The owned delete: only while `claim` is the claim on disk.
QCoro::Task<> deleteIfOwned(std::shared_ptr<HandoffFileSide::Claims> claims,
                            std::shared_ptr<FileOps> ops, QString path, int claim) {
  if (claims->claimOwner != claim) {
    appLog(QStringLiteral("[handoff] 固定明文已不属于本次写入(owner=%1 mine=%2) → "
                          "不删(盘上那份很可能是换号之后新账号刚写的,删了就是删掉它唯一的配置源)")
               .arg(claims->claimOwner)
               .arg(claim),
           LogLevel::warning);
    co_return;
  }
  auto removing = runOnWorker([ops, path] { deleteIfExistsSync(*ops, path, false); });
  co_await std::move(removing);
  claims->claimOwner = 0;
}

HandoffFileSide::FixedPathOp deleteIfOwnedOp(std::shared_ptr<HandoffFileSide::Claims> claims,
                                             std::shared_ptr<FileOps> ops, QString path,
                                             int claim) {
  return [claims, ops, path, claim] { return deleteIfOwned(claims, ops, path, claim); };
}

QCoro::Task<bool> writeAndLook(AtomicFileWriter writer, QString path, QByteArray bytes,
                               LocalStorageFailureTracker* tracker) {
  try {
    auto writing = runOnWorker([writer, path, bytes] { writeFixedSync(writer, path, bytes); });
    co_await std::move(writing);
  } catch (...) {
    tracker->report(LocalStorageSite::fixedConfig, std::current_exception(), path);
    throw;
  }
  tracker->resolve(LocalStorageSite::fixedConfig);
  auto ops = writer.sharedOps();
  auto probing = runOnWorker([ops, path] { return existsSync(*ops, path); });
  co_return co_await std::move(probing);
}

QCoro::Task<> writeFixedOnQueue(std::shared_ptr<WriteNotes> notes,
                                std::shared_ptr<HandoffFileSide::Claims> claims,
                                AtomicFileWriter writer, QString path, QByteArray bytes,
                                LocalStorageFailureTracker* tracker, FixedOwnerCheck check) {
  if (check && !check()) {
    notes->ownerLost = true;
    co_return;
  }
  auto writing = writeAndLook(writer, path, bytes, tracker);
  bool present = co_await std::move(writing);
  if (!present) {
    appLog(QStringLiteral("[handoff] fixed config missing right after write path=%1 → 重写一次")
               .arg(path),
           LogLevel::warning);
    auto rewriting = writeAndLook(writer, path, bytes, tracker);
    present = co_await std::move(rewriting);
  }
  if (check && !check()) {
    notes->ownerLost = true;
    if (present) {
      auto ops = writer.sharedOps();
      auto removing = runOnWorker([ops, path] { deleteIfExistsSync(*ops, path, false); });
      co_await std::move(removing);
    }
    co_return;
  }
  if (present) {
    notes->present = true;
    notes->claim = ++claims->writeCounter;
    claims->claimOwner = notes->claim;
  }
}

QCoro::Task<> probeOnQueue(std::shared_ptr<bool> found, std::shared_ptr<FileOps> ops,
                           QString path) {
  auto probing = runOnWorker([ops, path] { return existsSync(*ops, path); });
  *found = co_await std::move(probing);
}

QCoro::Task<> deleteOnQueue(std::shared_ptr<FileOps> ops, QString path) {
  auto removing = runOnWorker([ops, path] { deleteIfExistsSync(*ops, path, false); });
  co_await std::move(removing);
}

}  // namespace

HandoffStagingTimeoutException::HandoffStagingTimeoutException(QString reason, QString fixedPath)
    : std::runtime_error(("HandoffStagingTimeoutException: " + reason).toStdString()),
      reason_(std::move(reason)) {
  Q_UNUSED(fixedPath);
}

HandoffNoUsableSourceException::HandoffNoUsableSourceException(QString reason, QString fixedPath)
    : std::runtime_error(QStringLiteral("HandoffNoUsableSourceException(%1): "
                                        "本次 apply 无法安全地把配置交给内核 (fixed=%2);"
                                        "已中止以保住现役配置")
                             .arg(reason, fixedPath)
                             .toStdString()),
      reason_(std::move(reason)) {}

QCoro::Task<QString> FixedConfigFile::resolveFixedConfigPath() {
  auto resolving = side_->resolveFixedConfigPath();
  co_return co_await std::move(resolving);
}

QCoro::Task<FixedWriteResult> FixedConfigFile::writeFixedConfig(QString path, std::string yaml,
                                                                milliseconds budget,
                                                                FixedOwnerCheck check) {
  auto notes = std::make_shared<WriteNotes>();
  auto claims = side_->claims();
  const AtomicFileWriter writer = atomicFileWriter();
  LocalStorageFailureTracker* tracker = &localStorageFailureTracker();
  const QByteArray bytes = QByteArray::fromStdString(yaml);
  HandoffFileSide::FixedPathOp op = [notes, claims, writer, path, bytes, tracker, check] {
    return writeFixedOnQueue(notes, claims, writer, path, bytes, tracker, check);
  };
  auto running = side_->runFixedPathOp(std::move(op), QStringLiteral("write-fixed"), budget);
  const FixedOpOutcome outcome = co_await std::move(running);
  if (notes->ownerLost) throw HandoffOwnerLostException(QStringLiteral("prepare.fixed-write"));
  if (outcome != FixedOpOutcome::done) co_return FixedWriteResult{0, outcome};
  if (!notes->present) co_return FixedWriteResult{0, FixedOpOutcome::failed};
  co_return FixedWriteResult{notes->claim, FixedOpOutcome::done};
}

QCoro::Task<FixedWriteResult> FixedConfigFile::writeFixedConfigWithin(
    Budget applyBudget, QString path, FixedOwnerCheck check, std::string yaml,
    std::optional<milliseconds> override) {
  const milliseconds budget =
      override ? *override : std::min(applyBudget.remaining(), kApplyFixedBudget);
  if (budget.count() <= 0) co_return FixedWriteResult{0, FixedOpOutcome::indeterminate};
  auto writing = writeFixedConfig(std::move(path), std::move(yaml), budget, std::move(check));
  co_return co_await std::move(writing);
}

QCoro::Task<std::pair<bool, FixedOpOutcome>> FixedConfigFile::fixedConfigExists(
    QString path, Budget applyBudget) {
  auto found = std::make_shared<bool>(false);
  auto ops = currentFileOps();
  HandoffFileSide::FixedPathOp op = [found, ops, path] { return probeOnQueue(found, ops, path); };
  auto running =
      side_->runFixedPathOp(std::move(op), QStringLiteral("exists-fixed"), applyBudget.remaining());
  const FixedOpOutcome outcome = co_await std::move(running);
  co_return std::make_pair(outcome == FixedOpOutcome::done && *found, outcome);
}

QCoro::Task<FixedOpOutcome> FixedConfigFile::deleteStaleFixed(QString path, Budget applyBudget) {
  auto ops = currentFileOps();
  HandoffFileSide::FixedPathOp op = [ops, path] { return deleteOnQueue(ops, path); };
  auto running = side_->runFixedPathOp(std::move(op), QStringLiteral("delete-stale-fixed"),
                                       applyBudget.remaining());
  co_return co_await std::move(running);
}

void FixedConfigFile::deleteFixedConfigAfterApply(int claim) {
  if (claim == 0) return;
  HandoffFileSide* side = side_;
  auto claims = side->claims();
  auto ops = currentFileOps();
  auto deleting = [](HandoffFileSide* side, std::shared_ptr<HandoffFileSide::Claims> claims,
                     std::shared_ptr<FileOps> ops, int claim) -> QCoro::Task<FixedOpOutcome> {
    auto resolving = side->resolveFixedConfigPath();
    const QString path = co_await std::move(resolving);
    auto running = side->runFixedPathOp(deleteIfOwnedOp(claims, ops, path, claim),
                                        QStringLiteral("delete-fixed-after-apply"));
    co_return co_await std::move(running);
  };
  auto logging =
      logBackgroundFailure(deleting(side, claims, ops, claim),
                           QStringLiteral("[handoff] 成功后清理固定文件失败(不影响本次 apply): "));
  Q_UNUSED(logging);
}

QCoro::Task<FixedOpOutcome> FixedConfigFile::deleteFixedConfigIfClaimMatches(int claim) {
  if (claim == 0) co_return FixedOpOutcome::done;
  HandoffFileSide* side = side_;
  auto claims = side->claims();
  auto ops = currentFileOps();
  const Budget total = Budget::fromNow(kFixedPathBudget);
  auto resolving = side->resolveFixedConfigPath();
  auto raced = withBudget<QString>(std::move(resolving), total);
  const BudgetResult<QString> path = co_await std::move(raced);
  if (path.timedOut()) {
    appLog(
        QStringLiteral("[handoff] deleteFixedConfigIfClaimMatches 路径解析超时(%1)→ indeterminate")
            .arg(formatDuration(kFixedPathBudget)),
        LogLevel::warning);
    co_return FixedOpOutcome::indeterminate;
  }
  path.rethrowIfFailed();
  const milliseconds remaining = total.remaining();
  if (remaining.count() <= 0) co_return FixedOpOutcome::indeterminate;
  auto running = side->runFixedPathOp(deleteIfOwnedOp(claims, ops, *path.value, claim),
                                      QStringLiteral("delete-fixed-owned"), remaining);
  co_return co_await std::move(running);
}

void FixedConfigFile::deleteFixedByClaimInBackground(int claim, QString place) {
  if (claim == 0) return;
  auto logging = logBackgroundFailure(deleteFixedConfigIfClaimMatches(claim),
                                      QStringLiteral("[handoff] %1 清理固定明文失败:").arg(place));
  Q_UNUSED(logging);
}

}  // namespace quorvex
