/*
 * Retires the stable plaintext files of profiles and clears leftover plaintext and hand-off files
 * at start-up. For a profile id the coordinator keeps at most one delete running, which later
 * callers join, and it marks the id as owed until a delete is confirmed. A registered reader or
 * writer puts the retirement off, and a running retirement turns new readers away. The start-up
 * clean-up works through its stages in order against one shared deadline, and a stage that throws
 * is logged without stopping the next.
 */
#include "secure_storage/vault/legacy_plaintext.h"

#include <QFileInfo>
#include <atomic>
#include <cerrno>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/duration_text.h"
#include "foundation/async/worker.h"
#include "foundation/files/file_system_error.h"
#include "foundation/logging/app_log.h"
#include "platform/app_paths.h"
#include "secure_storage/storage_log.h"
#include "secure_storage/vault/handoff_file_side.h"
#include "secure_storage/vault/secure_profile_store.h"

namespace quorvex {

using std::chrono::milliseconds;

namespace {

QString boolText(bool b) {
  return b ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

// An id has one reader at a time, and a second claim is refused while the first stands. Nothing
// suspends between the test and the insertion, so no other coroutine on the same thread can claim
// the id in between.
bool LegacyPlaintextIoCoordinator::tryClaimReader(qint64 id) {
  if (readers_.contains(id) || retireInFlight(id) || writers_.contains(id)) return false;
  readers_.insert(id);
  return true;
}

void LegacyPlaintextIoCoordinator::settle(const std::shared_ptr<Shared>& shared,
                                          const std::shared_ptr<Operation>& op, qint64 id,
                                          const QString& path, LegacyRetireOutcome outcome,
                                          const QString& error) {
  // The first settlement counts; a later one must not change the owed set or the outcome that
  // waiters have already received.
  if (op->done.isCompleted()) return;
  const auto current = shared->operations.value(id);
  // Removed only if the entry is still this operation, so that a newer one under the same id is
  // not lost.
  if (current == op) shared->operations.remove(id);
  if (outcome == LegacyRetireOutcome::retired)
    shared->owed.remove(id);
  else
    shared->owed.insert(id);
  // Waiters can resume from here on, and waitForHolders then looks into the operations map. The
  // map and the owed set must therefore be up to date before this call.
  op->done.complete(outcome);
  if (outcome == LegacyRetireOutcome::retired) {
    appLog(QStringLiteral("[legacy-plaintext-io] retired stable plaintext profile=%1 path=%2")
               .arg(id)
               .arg(path));
  } else {
    appLog(QStringLiteral("[legacy-plaintext-io] retire failed; retained retry evidence "
                          "profile=%1 path=%2: %3")
               .arg(id)
               .arg(path, error),
           LogLevel::warning);
  }
}

// Bounds the wait and not the delete. Callers that join an operation each have their own time
// limit, and one that gives up leaves the operation running for the others.
QCoro::Task<LegacyRetireOutcome> LegacyPlaintextIoCoordinator::waitFor(
    std::shared_ptr<Shared> shared, std::shared_ptr<Operation> op, qint64 id, QString path) {
  auto waiting = op->done.task().wait();
  auto raced = withBudget<LegacyRetireOutcome>(std::move(waiting), kLegacyRetireWait);
  const BudgetResult<LegacyRetireOutcome> r = co_await std::move(raced);
  if (r.ok()) co_return *r.value;
  // The outcome is unknown here, so the id stays marked for another try. If the delete succeeds
  // later, settle takes the mark away.
  shared->owed.insert(id);
  if (r.timedOut()) {
    appLog(QStringLiteral("[legacy-plaintext-io] retire indeterminate; the single physical "
                          "delete remains owned until settlement profile=%1 budget=%2 path=%3")
               .arg(id)
               .arg(formatDuration(kLegacyRetireWait), path),
           LogLevel::warning);
  }
  co_return LegacyRetireOutcome::indeterminate;
}

// Drops the outcome, as waitForHolders needs to know only that the operation ended. The parameter
// is held by value and keeps the operation alive during the wait.
QCoro::Task<> LegacyPlaintextIoCoordinator::holderCompletion(std::shared_ptr<Operation> holder) {
  auto done = holder->done.task();
  co_await std::move(done);
}

bool LegacyPlaintextIoCoordinator::isStillRegisteredHolder(const Shared& shared, qint64 id,
                                                           const std::shared_ptr<Operation>& holder) {
  return shared.operations.value(id) == holder;
}

QCoro::Task<bool> LegacyPlaintextIoCoordinator::waitForHolders(qint64 id, std::chrono::milliseconds budget) {
  std::shared_ptr<Shared> shared = shared_;
  const std::shared_ptr<Operation> holder = shared->operations.value(id);
  if (!holder) co_return true;
  auto waiting = withBudget(holderCompletion(holder), budget, {});
  co_await std::move(waiting);
  // The answer comes from the map and not from the wait, so an operation that settles just as the
  // budget runs out still counts as ended. True does not mean that the file is gone: a
  // stillPresent settlement frees the entry as well.
  co_return !isStillRegisteredHolder(*shared, id, holder);
}

QCoro::Task<LegacyRetireOutcome> LegacyPlaintextIoCoordinator::retireLegacyPlaintext(qint64 id,
                                                                                     QString path) {
  // Marked before anything else, so that a deferral, a time-out or a failure leaves the id owed.
  // Only a settlement as retired removes it.
  shared_->owed.insert(id);
  if (readers_.contains(id) || writers_.contains(id)) {
    appLog(QStringLiteral("[legacy-plaintext-io] retire deferred profile=%1 reader=%2 "
                          "profileWriter=%3 bulkWriter=%4 path=%5")
               .arg(id)
               .arg(boolText(readers_.contains(id)), boolText(writers_.contains(id)),
                    boolText(bulkWriter_), path));
    co_return LegacyRetireOutcome::deferred;
  }
  auto shared = shared_;
  // A second call starts no new delete. Its path serves only the log, since the running operation
  // deletes the path it was started with.
  if (auto running = shared->operations.value(id)) {
    auto joining = waitFor(shared, running, id, path);
    co_return co_await std::move(joining);
  }
  auto op = std::make_shared<Operation>();
  op->number = ++shared->counter;
  // Has to come before the delete starts: settle removes this entry, and one inserted after the
  // settlement would stay and make later calls join a finished operation.
  shared->operations.insert(id, op);
  try {
    auto ops = currentFileOps();
    auto deleting = runOnWorker([ops, path] { ops->removeFile(path); });
    // The lambda captures nothing and gets its state as parameters. Those are copied into the
    // coroutine frame, whereas captures would die with the closure at the end of this block, while
    // the delete may still be running.
    auto driver = [](QCoro::Task<> work, std::shared_ptr<Shared> s, std::shared_ptr<Operation> o,
                     qint64 profile, QString file) -> QCoro::Task<> {
      std::exception_ptr failure;
      try {
        co_await std::move(work);
      } catch (...) {
        failure = std::current_exception();
      }
      const int code = osErrorOf(failure);
      // A file that is already gone counts as retired, so retiring the same profile twice succeeds
      // both times.
      if (!failure || code == ENOENT || code == ESRCH)
        settle(s, o, profile, file, LegacyRetireOutcome::retired, QString());
      else
        settle(s, o, profile, file, LegacyRetireOutcome::stillPresent, errorText(failure));
    };
    // Not awaited, so the settlement happens even when the waiting caller has given up.
    driver(std::move(deleting), shared, op, id, path);
  } catch (...) {
    // Reached when the delete could not be started. Without this settlement the registered
    // operation would never end, and later calls for the id would join it and time out.
    settle(shared, op, id, path, LegacyRetireOutcome::stillPresent,
           errorText(std::current_exception()));
  }
  auto waiting = waitFor(shared, op, id, path);
  co_return co_await std::move(waiting);
}

// Lets no failure of the retirement reach the caller. The outcome can be dropped because the
// retirement logs it and keeps the id owed by itself.
QCoro::Task<> LegacyPlaintextIoCoordinator::coordinateLegacyRetire(qint64 id, QString path) {
  try {
    auto retiring = retireLegacyPlaintext(id, path);
    co_await std::move(retiring);
  } catch (...) {
    appLog(QStringLiteral("[secure-store] legacy 明文退役协调失败;保留文件等待下次已验证刷新 "
                          "profile=%1 path=%2: %3")
               .arg(id)
               .arg(path, errorText(std::current_exception())),
           LogLevel::warning);
  }
}

QCoro::Task<> sweepHandoffResidue(QString homeFolder, milliseconds budget,
                                  ActiveSourceTest isActive) {
  if (budget.count() <= 0) co_return;
  const Budget total = Budget::fromNow(budget);
  int scanned = 0;
  int handled = 0;
  QString endReason;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto ops = currentFileOps();
  auto listing = runOnWorker([ops, homeFolder, cancel] {
    // Asks for one entry more than the scan limit. If that extra entry arrives, the loop below
    // knows the folder holds more than it may scan and can report an early end.
    return ops->list(homeFolder, std::size_t(kResidueScanLimit + 1), cancel.get());
  });
  auto listRace = withBudget<std::vector<DirEntry>>(std::move(listing), total);
  const BudgetResult<std::vector<DirEntry>> listed = co_await std::move(listRace);
  if (listed.timedOut()) {
    // Tells the listing, which is still running on its worker, to stop. The flag is shared because
    // that worker can outlive this coroutine.
    cancel->store(true);
    endReason = QStringLiteral("整轮预算耗尽");
  } else if (listed.failed()) {
    appLog(QStringLiteral("[handoff] 枚举 homeDir 回收残留失败(残留留到下次清理): ") +
               listed.errorMessage,
           LogLevel::warning);
    co_return;
  } else {
    for (const DirEntry& entry : *listed.value) {
      ++scanned;
      // Stands before the name test, so unrelated entries use up the scan limit too, while the
      // other limit counts only files chosen for deletion.
      if (handled >= kResidueHandledLimit || scanned > kResidueScanLimit) {
        endReason = QStringLiteral("达到数量上限");
        break;
      }
      if (entry.kind != FileKind::file || !isHandoffFileName(QFileInfo(entry.path).fileName()))
        continue;
      // Asked for each file just before its delete, since a file can come into use while an
      // earlier delete is awaited. A skipped file does not count as handled. With an empty test,
      // no file is taken as active.
      if (isActive && isActive(entry.path)) {
        appLog(QStringLiteral("[handoff] 残留清扫跳过**活动源**(某次 apply 正在用它) path=%1")
                   .arg(entry.path));
        continue;
      }
      ++handled;
      // A single delete gets its own limit or what is left of the whole budget, whichever is
      // shorter, so one stuck file cannot use up the round. With nothing left the sweep ends,
      // though this file is already counted as handled.
      const milliseconds limit = std::min(total.remaining(), kResidueDeleteLimit);
      if (limit.count() <= 0) {
        endReason = QStringLiteral("整轮预算耗尽");
        break;
      }
      const QString path = entry.path;
      auto deleting = runOnWorker([ops, path] { ops->removeFile(path); });
      auto raced = withBudget<void>(std::move(deleting), limit);
      const BudgetResult<void> r = co_await std::move(raced);
      // The delete goes on at its worker, and the sweep turns to the next file without waiting for
      // it.
      if (r.timedOut()) {
        appLog(QStringLiteral("[handoff] 残留删除超时(跳过,继续清理其余)path=%1").arg(path),
               LogLevel::warning);
      } else if (r.failed() && osErrorOf(r.error) != ENOENT) {
        appLog(QStringLiteral("[handoff] 残留删除失败(跳过,继续清理其余)path=%1 error=%2")
                   .arg(path, r.errorMessage),
               LogLevel::warning);
      }
    }
  }
  if (!endReason.isEmpty())
    appLog(QStringLiteral("[handoff] 残留清扫提前结束(%1;scanned=%2 handled=%3),其余留待下次")
               .arg(endReason)
               .arg(scanned)
               .arg(handled),
           LogLevel::warning);
}

namespace {

// A time-out gives an empty result, which callers treat as a skipped round, but a failed lookup is
// thrown and has to be caught further up.
QCoro::Task<std::optional<QString>> resolveWithin(SharedTask<QString> folder, milliseconds budget,
                                                  QString label) {
  auto waiting = folder.wait();
  auto raced = withBudget<QString>(std::move(waiting), budget);
  const BudgetResult<QString> r = co_await std::move(raced);
  if (r.timedOut()) {
    appLog(QStringLiteral("[managed-temp] %1 根目录解析超时(预算 %2)—— 本轮跳过,残留留到下次")
               .arg(label, formatDuration(budget)),
           LogLevel::warning);
    co_return std::nullopt;
  }
  r.rethrowIfFailed();
  co_return *r.value;
}

ManagedTempSweepStats earlyEnd() {
  ManagedTempSweepStats stats;
  // Sets a round that never reached its folder apart from one that found nothing to delete.
  stats.hitBudget = true;
  return stats;
}

void add(ManagedTempSweepStats& into, const ManagedTempSweepStats& more) {
  into.scanned += more.scanned;
  into.deleted += more.deleted;
  into.tooYoung += more.tooYoung;
  into.failed += more.failed;
  // Once one folder has run out of budget, the total keeps saying so.
  into.hitBudget = into.hitBudget || more.hitBudget;
}

}  // namespace

QCoro::Task<ManagedTempSweepStats> sweepTransientYaml(milliseconds budget) {
  const Budget total = Budget::fromNow(budget);
  // The lookup may use the whole budget, and the sweeps after it get only the remainder. With 10 s
  // given and 4 s spent here, the first folder starts with 6 s.
  auto resolving = resolveWithin(SharedTask<QString>::start(resolveTransientFolder()), budget,
                                 QStringLiteral("private"));
  const std::optional<QString> folder = co_await std::move(resolving);
  if (!folder) co_return earlyEnd();
  auto first =
      sweepManagedFolder(*folder, QStringLiteral("private"), kTransientMinAge, total.remaining());
  ManagedTempSweepStats result = co_await std::move(first);
  if (total.expired()) co_return result;
  // Fallback folders of this run and of earlier runs alike.
  auto finding = fallbackFoldersToSweep(total.remaining());
  const std::vector<QString> fallbacks = co_await std::move(finding);
  for (const QString& fallback : fallbacks) {
    if (total.expired()) {
      // Records that at least one fallback folder was not visited.
      result.hitBudget = true;
      break;
    }
    auto sweeping = sweepManagedFolder(fallback, QStringLiteral("private-fallback"),
                                       kTransientMinAge, total.remaining());
    add(result, co_await std::move(sweeping));
  }
  co_return result;
}

// Sweeps the home folder itself, with the same minimum age as the transient folder.
QCoro::Task<ManagedTempSweepStats> sweepLegacyFlat(milliseconds budget) {
  const Budget total = Budget::fromNow(budget);
  auto resolving =
      resolveWithin(AppPaths::instance().supportDirPath(), budget, QStringLiteral("legacy-flat"));
  const std::optional<QString> home = co_await std::move(resolving);
  if (!home) co_return earlyEnd();
  auto sweeping =
      sweepManagedFolder(*home, QStringLiteral("legacy-flat"), kTransientMinAge, total.remaining());
  co_return co_await std::move(sweeping);
}

QCoro::Task<> startupSecureStoreCleanup(bool includeLegacyFolder) {
  // One deadline covers the whole clean-up, so a slow stage shortens those after it. When nothing
  // is left, deleteFixedConfig answers indeterminate and sweepHandoffResidue returns at once.
  const Budget total = Budget::fromNow(kStartupCleanupBudget);
  AppContext& context = AppContext::current();
  HandoffFileSide& channel = context.service<HandoffFileSide>();
  SecureProfileStore& store = context.service<SecureProfileStore>();
  ActiveSourceTest isActive = store.activeSourceTest();
  try {
    auto deleting = channel.deleteFixedConfig(total.remaining());
    const FixedOpOutcome outcome = co_await std::move(deleting);
    // An unconfirmed delete is only logged, and the other stages still run.
    if (outcome != FixedOpOutcome::done)
      appLog(QStringLiteral("[secure-store] 启动清理:删除明文 config.yaml 未确认完成(outcome=%1;"
                            "底层操作仍在串行尾上,下次清理会重试)")
                 .arg(memberName(outcome)),
             LogLevel::warning);
  } catch (...) {
    appLog(QStringLiteral("[secure-store] 启动清理:删除明文 config.yaml 失败(不影响启动,"
                          "该文件会在下次成功清理时移除): ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
  try {
    auto resolving = resolveWithin(AppPaths::instance().supportDirPath(), total.remaining(),
                                   QStringLiteral("home"));
    const std::optional<QString> home = co_await std::move(resolving);
    // A lookup that timed out skips this sweep alone, and the next stage still gets its turn.
    if (home) {
      auto sweeping = sweepHandoffResidue(*home, total.remaining(), isActive);
      co_await std::move(sweeping);
    }
  } catch (...) {
    appLog(QStringLiteral("[secure-store] 启动清理:回收 handoff 残留失败(残留会留到下次清理): ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
  try {
    auto transient = sweepTransientYaml(total.remaining());
    co_await std::move(transient);
    // An exception from the first sweep skips this one as well. A time-out does not, because it
    // comes back as stats with hitBudget set.
    if (includeLegacyFolder) {
      auto flat = sweepLegacyFlat(total.remaining());
      co_await std::move(flat);
    }
  } catch (...) {
    appLog(
        QStringLiteral("[secure-store] 启动清理:回收临时明文 yaml 失败(残留明文会留到下次清理): ") +
            errorText(std::current_exception()),
        LogLevel::warning);
  }
}

}  // namespace quorvex
