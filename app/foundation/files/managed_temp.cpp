/*
 * Handles short-lived plaintext files from naming to clean-up, with the blocking file calls run on
 * a worker under a time limit. newManagedTempPath finds or makes a folder closed to other users
 * and returns a unique name in it, writeManagedTempBounded fills that file, deleteManagedTemp
 * removes it, and the sweeps collect what was left behind. The name pattern ties these together:
 * the writer refuses other names and the default sweep ignores them. ManagedTempState holds what
 * calls share, namely the permission changes under way and the fallback folders made so far.
 */
#include "foundation/files/managed_temp.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/async/duration_text.h"
#include "foundation/async/worker.h"
#include "foundation/files/file_system_error.h"
#include "foundation/logging/app_log.h"
#include "foundation/paths/folder_source.h"
#include "foundation/process/proc_identity.h"
#include "foundation/async/failure.h"

namespace quorvex {

using std::chrono::milliseconds;
using Stop = BoundedFileCollectionStopReason;

namespace {

const QString kTag = managed_temp::kTag;

// Each byte becomes two zero-padded lower-case digits, so 32 bytes give the 64 digits that the
// managed name pattern demands. The numbers come from the system's secure generator, which keeps
// the names unpredictable.
QString randomHex(int bytes) {
  QString out;
  out.reserve(bytes * 2);
  auto* random = QRandomGenerator::system();
  for (int i = 0; i < bytes; ++i)
    out += QStringLiteral("%1").arg(random->generate() & 0xff, 2, 16, QLatin1Char('0'));
  return out;
}

QString lastComponent(const QString& path) {
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? path : path.mid(slash + 1);
}

// A folder that already ends in a slash, such as "/", gets no second one.
QString joinPath(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// onWorkerWithin, except that nothing is started when no time is left.
template <class F, class R = std::invoke_result_t<F&>>
QCoro::Task<BudgetResult<R>> whileTimeLeft(milliseconds limit, F fn, LateHandler<R> late = {}) {
  // A spent budget answers exactly like a call that ran too long, so callers handle both in one
  // branch.
  if (limit.count() <= 0) co_return BudgetResult<R>::makeTimedOut();
  auto raced = onWorkerWithin(limit, std::move(fn), std::move(late));
  co_return co_await std::move(raced);
}

std::shared_ptr<ManagedTempState::Shared> state() {
  return AppContext::current().service<ManagedTempState>().shared();
}

// chmod(2) to 0700, shared by concurrent requests for one folder: 0 on
// success, -1 on failure or time-out.
QCoro::Task<int> tightenFolder(QString folder, milliseconds limit, int* osError) {
  auto ops = currentFileOps();
  // The lambda owns copies of what it uses, because the call may still be running on the worker
  // after this coroutine has given up on it.
  auto changing = whileTimeLeft(limit, [ops, folder] { ops->chmod(folder, 0700); });
  const BudgetResult<void> r = co_await std::move(changing);
  if (r.ok()) co_return 0;
  // Only a real failure writes the errno; a time-out leaves the caller's value alone.
  if (osError && r.failed()) *osError = osErrorOf(r.error);
  co_return -1;
}

// Runs at most one recorded chmod per folder at a time. A request that finds one under way waits
// for that run and gets its result instead of starting another.
QCoro::Task<int> tightenShared(QString folder, milliseconds limit, int* osError) {
  auto shared = state();
  auto running = shared->tightening.find(folder);
  if (running == shared->tightening.end()) {
    auto run = SharedTask<int>::start(tightenFolder(folder, limit, osError));
    // Only a run still in progress can be joined, so one that ended at once never enters the map.
    if (run.isRunning()) {
      shared->tightening.emplace(folder, run);
      // Held weakly so that the follow-up below does not keep the shared state alive once its
      // owners are gone.
      std::weak_ptr<ManagedTempState::Shared> weak = shared;
      // The entry goes when the run ends.
      [](SharedTask<int> run, QString folder,
         std::weak_ptr<ManagedTempState::Shared> weak) -> QCoro::Task<> {
        try {
          co_await run;
        } catch (...) {
          // The run logs its own failure; the entry goes either way.
        }
        if (auto s = weak.lock()) {
          auto it = s->tightening.find(folder);
          // The identity check keeps a newer run for the same folder from being removed by the end
          // of an older one.
          if (it != s->tightening.end() && it->second.sameAs(run)) s->tightening.erase(it);
        }
      }(run, folder, weak);
    }
    co_return co_await run;
  }
  // Takes its own handle before waiting, because the map entry can be erased while this coroutine
  // is suspended.
  auto joined = running->second;
  co_return co_await joined;
}

}  // namespace

// The arg() call with three values fills all placeholders in one pass, so a "%1" inside the value
// stays as it is. The base is built before name and value are moved.
ArgumentError::ArgumentError(QString name, QString value, QString message)
    : std::invalid_argument(
          QStringLiteral("Invalid argument (%1): %2: %3").arg(name, message, value).toStdString()),
      name_(std::move(name)),
      value_(std::move(value)) {}

// Tells the caller that the waiting ended, not the write: the file can still appear on disk until
// the late clean-up has removed it.
ManagedTempWriteTimeout::ManagedTempWriteTimeout(QString path, milliseconds budget)
    : std::runtime_error((QStringLiteral("ManagedTempWriteTimeout: 受管临时明文写入超过预算(%1)—— "
                                         "底层写仍在继续,已挂迟到清理: %2")
                              .arg(formatDuration(budget), path))
                             .toStdString()),
      path_(std::move(path)),
      budget_(budget) {}

QString ManagedTempSweepStats::toString() const {
  return QStringLiteral("scanned=%1 deleted=%2 tooYoung=%3 failed=%4 hitBudget=%5")
      .arg(scanned)
      .arg(deleted)
      .arg(tooYoung)
      .arg(failed)
      .arg(hitBudget ? QStringLiteral("true") : QStringLiteral("false"));
}

namespace {

// The owner's pid sits in the name so that a sweep can tell a crashed
// writer's plaintext from a running one's; names of earlier versions have none.
const QRegularExpression& managedPattern() {
  // Accepts clash_4711_ plus 64 hex digits plus .yaml, where group 1 captures 4711, and the same
  // name without the pid part. clash_0_ and upper-case digits do not match.
  static const QRegularExpression pattern(
      QStringLiteral("^clash_(?:([1-9][0-9]{0,9})_)?[0-9a-f]{64}\\.yaml$"));
  return pattern;
}

}  // namespace

bool isManagedTempName(const QString& path) {
  // Looks at the last path component alone; the folder plays no part in the answer.
  return managedPattern().match(lastComponent(path)).hasMatch();
}

std::optional<qint64> managedTempOwnerPid(const QString& path) {
  const QRegularExpressionMatch match = managedPattern().match(lastComponent(path));
  if (!match.hasMatch() || !match.hasCaptured(1)) return std::nullopt;
  bool ok = false;
  const qint64 pid = match.captured(1).toLongLong(&ok);
  // Ten digits can exceed what pid_t holds: 9999999999 matches the pattern but is no possible pid,
  // so the owner is unknown while the name still counts as managed.
  if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return pid;
}

ManagedTempOwner managedTempOwner(const QString& path) {
  const std::optional<qint64> pid = managedTempOwnerPid(path);
  if (!pid) return ManagedTempOwner::unknown;
  // Our own files are not reported as alive, so the sweep judges them by age like files of unknown
  // owner.
  if (*pid == ::getpid()) return ManagedTempOwner::self;
  const std::optional<ProcIdentity> owner = procIdentity(static_cast<pid_t>(*pid));
  // A pid now held by another program is no owner of ours.
  static const QString self = ownExecutable();
  if (owner && !self.isEmpty() && owner->executable == self) return ManagedTempOwner::alive;
  return ManagedTempOwner::gone;
}

// The result must keep matching managedPattern; otherwise writeManagedTempBounded would refuse the
// name and the default sweep would overlook the file.
QString newManagedTempName() {
  return QStringLiteral("clash_%1_").arg(::getpid()) + randomHex(32) + QStringLiteral(".yaml");
}

// Prefers the cache root and turns to the support folder when the cache root throws or comes back
// empty. A failure of the support folder is passed on to the caller.
QCoro::Task<QString> resolveTransientFolder() {
  AppContext& context = AppContext::current();
  QString root;
  try {
    auto cache = cacheFolderOf(context);
    root = co_await cache;
  } catch (const std::exception& e) {
    appLog(kTag + QStringLiteral(" Linux 缓存根不可用,退到应用支持目录(仍 per-user): ") +
               QString::fromUtf8(e.what()),
           LogLevel::warning);
  }
  if (root.isEmpty()) {
    auto support = supportFolderOf(context);
    root = co_await support;
  }
  co_return joinPath(root, managed_temp::kTransientFolderName);
}

// Decides whether plaintext may be put into a folder. All steps draw on one budget, and an error
// or time-out on the way means hostile, as does a link or a foreign owner. osError may be null and
// is written only when there is an errno to report.
QCoro::Task<ManagedDirVerdict> verifyManagedFolder(QString folder, Budget budget, int* osError) {
  auto ops = currentFileOps();
  const auto keepError = [osError](const std::exception_ptr& e) {
    if (osError) {
      if (const int err = osErrorOf(e)) *osError = err;
    }
  };

  // 1. The folder exists, or is made (0700).
  auto making = whileTimeLeft(budget.remaining(), [ops, folder] { ops->makeDirs(folder, 0700); });
  const BudgetResult<void> made = co_await std::move(making);
  if (!made.ok()) {
    const QString error =
        made.timedOut() ? QStringLiteral("timed out after %1").arg(formatDuration(budget.total()))
                        : made.errorMessage;
    keepError(made.error);
    appLog(kTag + QStringLiteral(" 目录创建/存在性检查失败: %1 — %2").arg(folder, error),
           LogLevel::warning);
    co_return ManagedDirVerdict::hostile;
  }

  std::exception_ptr failure;
  bool timedOut = false;
  try {
    // 2. The folder itself, links not followed: never a link, always ours.
    auto looking =
        whileTimeLeft(budget.remaining(), [ops, folder] { return ops->status(folder); });
    const auto looked = co_await std::move(looking);
    if (looked.timedOut()) {
      timedOut = true;
    } else {
      looked.rethrowIfFailed();
      // Two levels of absence meet here: the outer value exists because the call succeeded, while
      // the inner one is empty when the folder has gone since it was made.
      const std::optional<FileStatus>& st = *looked.value;
      if (!st) throw FileSystemError(QStringLiteral("Directory vanished"), folder, ENOENT);
      if (st->kind == FileKind::symlink) {
        appLog(kTag + QStringLiteral(" 🔴 私有目录是符号链接,拒绝写入明文: ") + folder,
               LogLevel::error);
        co_return ManagedDirVerdict::hostile;
      }
      if (st->kind != FileKind::directory)
        throw FileSystemError(QStringLiteral("Not a directory"), folder, ENOTDIR);
      // Permission bits alone are not enough, because the owner of a folder can open it up again
      // at will.
      if (st->owner != ::geteuid()) {
        appLog(kTag + QStringLiteral(" 🔴 私有目录不属于当前用户(uid=%1),拒绝写入明文: %2")
                          .arg(st->owner)
                          .arg(folder),
               LogLevel::error);
        co_return ManagedDirVerdict::hostile;
      }
      // 3. Nothing for group and others: safe.
      if ((st->mode & 077) == 0) co_return ManagedDirVerdict::safe;

      // 4. Tighten once, then look again.
      int chmodError = 0;
      auto tightening = tightenShared(folder, budget.remaining(), &chmodError);
      const int exit = co_await std::move(tightening);
      // Copied only when non-zero, so a successful or timed-out chmod does not wipe an errno the
      // caller already holds.
      if (chmodError && osError) *osError = chmodError;
      auto again =
          whileTimeLeft(budget.remaining(), [ops, folder] { return ops->status(folder); });
      const auto second = co_await std::move(again);
      if (second.timedOut()) {
        timedOut = true;
      } else {
        second.rethrowIfFailed();
        if (!*second.value)
          throw FileSystemError(QStringLiteral("Directory vanished"), folder, ENOENT);
        // Read afresh after the change. Mode 0700 masked with 077 leaves 0 and is safe; 0750
        // leaves 050 and is hostile.
        const mode_t mode = (*second.value)->mode;
        // A folder others can still enter holds no plaintext, whatever the
        // tightening answered: only the self-made fallback is used then.
        ManagedDirVerdict verdict = ManagedDirVerdict::safe;
        if ((mode & 077) != 0) verdict = ManagedDirVerdict::hostile;
        if (verdict != ManagedDirVerdict::safe) {
          appLog(kTag + QStringLiteral(
                            " ⚠️ 目录权限未收紧(verdict=%1 exit=%2 mode=0%3): %4")
                            .arg(memberName(verdict))
                            .arg(exit)
                            .arg(QString::number(mode & 0777, 8))
                            .arg(folder),
                 LogLevel::warning);
        }
        co_return verdict;
      }
    }
  } catch (...) {
    // Collects the errors thrown above, such as ENOTDIR or ENOENT, together with failed status
    // calls, so that they share one log line and one verdict.
    failure = std::current_exception();
  }
  if (timedOut) {
    appLog(kTag + QStringLiteral(" 目录可信性复验超时,按敌意处理(改用自建目录): ") + folder,
           LogLevel::warning);
  } else {
    keepError(failure);
    appLog(kTag + QStringLiteral(" 目录可信性复验失败,按敌意处理(改用自建目录): %1 — %2")
                      .arg(folder, describeException(failure)),
           LogLevel::warning);
  }
  co_return ManagedDirVerdict::hostile;
}

// Tries the usual folder first and then one newly named fallback. One trust budget covers
// resolving and both checks, so if the first check uses it up, the fallback cannot be verified and
// the call throws. The file itself is not created here.
QCoro::Task<QString> newManagedTempPath() {
  const Budget trust = Budget::fromNow(managed_temp::kTrustBudget, appClock());
  auto resolving = resolveTransientFolder();
  const QString transient = co_await std::move(resolving);
  int osError = 0;
  QString folder = transient;
  auto verifying = verifyManagedFolder(transient, trust, &osError);
  ManagedDirVerdict verdict = co_await std::move(verifying);
  if (verdict == ManagedDirVerdict::hostile) {
    // Eight random bytes add 16 hex digits after the dash, the form fallbackFoldersToSweep looks
    // for, so a later run can find this folder again.
    const QString fallback = transient + QLatin1Char('-') + randomHex(8);
    appLog(kTag + QStringLiteral(" 主目录不可信 → 改用自建的不可预测目录: ") + fallback,
           LogLevel::warning);
    // Cleared so that an errno thrown below comes from the fallback's check and not from the first
    // folder's.
    osError = 0;
    auto again = verifyManagedFolder(fallback, trust, &osError);
    verdict = co_await std::move(again);
    if (verdict != ManagedDirVerdict::hostile) {
      auto shared = state();
      // Remembered for this process, so its own sweeps know the folder without having to find it
      // by listing.
      if (std::find(shared->fallbacks.begin(), shared->fallbacks.end(), fallback) ==
          shared->fallbacks.end())
        shared->fallbacks.push_back(fallback);
      folder = fallback;
    }
  }
  if (verdict == ManagedDirVerdict::hostile)
    throw FileSystemError(QStringLiteral("managed temp dir is not trustworthy"), transient,
                          osError);
  co_return joinPath(folder, newManagedTempName());
}

// The caller can shorten the time limit but not stretch it beyond kDeleteLimit. Failures and
// time-outs are logged and answered with false, and the file is then left to a later sweep.
QCoro::Task<bool> deleteManagedTemp(QString file, std::optional<milliseconds> timeLimit) {
  const milliseconds limit =
      std::min(timeLimit.value_or(managed_temp::kDeleteLimit), managed_temp::kDeleteLimit);
  try {
    auto ops = currentFileOps();
    auto deleting = whileTimeLeft(limit, [ops, file] { deleteIfExistsSync(*ops, file, false); });
    const BudgetResult<void> r = co_await std::move(deleting);
    if (r.ok()) co_return true;
    if (r.timedOut()) {
      appLog(kTag + QStringLiteral(" 临时配置源删除超时(%1,底层删除仍在继续,路径唯一故无 "
                                   "late-delete 风险;留给下次启动清扫兜底): %2")
                        .arg(formatDuration(limit), file),
             LogLevel::warning);
    } else {
      appLog(kTag + QStringLiteral(" 临时配置源清理失败(受管名,留给下次启动清扫兜底): %1 — %2")
                        .arg(file, r.errorMessage),
             LogLevel::warning);
    }
  } catch (...) {
    appLog(kTag + QStringLiteral(" 临时配置源清理失败(受管名,留给下次启动清扫兜底): %1 — %2")
                      .arg(file, describeException(std::current_exception())),
           LogLevel::warning);
  }
  co_return false;
}

namespace {

// The late end of a write that was given up: delete the file by its name.
QCoro::Task<> cleanUpLateWrite(QString file, QString reason) {
  // Nobody awaits this task, so its errors end here. It starts once the write has ended; deleting
  // earlier could be overtaken by the writer creating the file afterwards.
  try {
    auto deleting = deleteManagedTemp(file);
    const bool deleted = co_await std::move(deleting);
    appLog(kTag + QStringLiteral(" 迟到的写已结清(%1),定点清理%2: %3")
                      .arg(reason,
                           deleted ? QStringLiteral("成功")
                                   : QStringLiteral("未确认(留给下次启动清扫)"),
                           file),
           LogLevel::warning);
  } catch (...) {
    // The log line itself failed: there is nowhere to tell.
  }
}

// Writes the plaintext into a new file; a failed write leaves no partial
// copy. The buffer is zeroed when this is its last holder.
void writePlaintext(FileOps& ops, const QString& file, QByteArray& bytes) {
  // The destructor wipes the buffer on both ways out, return and exception. With other holders
  // data() would first make a private copy and wipe just that, hence the isDetached test.
  struct Zero {
    QByteArray& b;
    ~Zero() {
      if (b.isDetached() && !b.isEmpty()) std::memset(b.data(), 0, size_t(b.size()));
    }
  } zero{bytes};
  // Without fsync, success means the bytes were written, not that they would survive a power loss.
  writeNewFileSync(ops, file, bytes, {.sync = false, .removeOnFailure = true});
}

}  // namespace

QCoro::Task<> writeManagedTempBounded(QString file, QByteArray bytes) {
  // A late clean-up deletes by name, possibly long after the caller moved on. With a fixed path it
  // could hit a newer file of someone else; a unique managed name rules that out.
  if (!isManagedTempName(file)) {
    throw ArgumentError(QStringLiteral("file"), file,
                        QStringLiteral("writeManagedTempBounded 只接受受管临时名(clash_<64hex>."
                                       "yaml)——固定路径会让迟到清理删掉别人的数据"));
  }
  auto ops = currentFileOps();
  Clock& clock = appClock();
  const qint64 started = clock.monotonicMs();
  // Taken now, because bytes is moved into the worker's lambda before the slow-write message needs
  // the size.
  const qint64 size = bytes.size();
  // Deals with a write that ends after the waiting was given up. Success and failure both lead to
  // deletion, as no caller wants the file any more. It captures the file name by value, since this
  // coroutine may have finished by then.
  LateHandler<void> late = [file](BudgetResult<void> end) {
    if (end.failed()) {
      appLog(kTag + QStringLiteral(" 被放弃的写最终失败(半截明文按受管名清理): %1 — %2")
                        .arg(file, end.errorMessage),
             LogLevel::warning);
      cleanUpLateWrite(file, QStringLiteral("late-error"));
    } else {
      cleanUpLateWrite(file, QStringLiteral("late-success"));
    }
  };
  // Moving the bytes adds no further holder, and mutable lets writePlaintext wipe them in place.
  // The wipe takes effect only if the caller keeps no copy of the buffer either.
  auto raced = onWorkerWithin(
      managed_temp::kWriteBudget,
      [ops, file, bytes = std::move(bytes)]() mutable { writePlaintext(*ops, file, bytes); },
      std::move(late), clock);
  const BudgetResult<void> r = co_await std::move(raced);
  if (r.timedOut()) {
    appLog(kTag + QStringLiteral(" 🔴 受管临时明文写入超过预算(%1)—— "
                                 "放弃等待,底层写仍在继续且已挂迟到清理;调用方按超时结清: %2")
                      .arg(formatDuration(managed_temp::kWriteBudget), file),
           LogLevel::error);
    // From here on the path is lost to the caller: the late handler deletes the file whenever the
    // write ends.
    throw ManagedTempWriteTimeout(file, managed_temp::kWriteBudget);
  }
  r.rethrowIfFailed();
  // Measured from before the hand-over, so time spent waiting for a worker counts as well as the
  // write itself.
  const qint64 elapsed = clock.monotonicMs() - started;
  if (elapsed >= managed_temp::kSlowWrite.count()) {
    appLog(kTag + QStringLiteral(" 受管临时明文写入偏慢 %1ms (bytes=%2 budget=%3): %4")
                      .arg(elapsed)
                      .arg(size)
                      .arg(formatDuration(managed_temp::kWriteBudget), file),
           LogLevel::warning);
  }
}

// Walks one folder level and passes each regular file to onFile. Listing errors and exceptions
// from the callbacks are logged and turned into a stop reason, so callers read the result instead
// of catching.
QCoro::Task<ScanResult> scanFolderBounded(QString folder, QString label, QString tag,
                                          int entryLimit, OnFile onFile, milliseconds timeBudget,
                                          EntrySource entrySource) {
  ScanResult result;
  if (timeBudget.count() <= 0) {
    result.stopReason = Stop::timeout;
    co_return result;
  }
  std::optional<std::vector<DirEntry>> entries;
  try {
    if (entrySource) entries = entrySource();
  } catch (...) {
    appLog(QStringLiteral("%1 %2 启动枚举失败: %3")
               .arg(tag, label, describeException(std::current_exception())),
           LogLevel::warning);
    result.stopReason = Stop::error;
    co_return result;
  }
  // The folder is listed only when entrySource gave no list; an empty list from it counts as a
  // list.
  if (!entries) {
    auto ops = currentFileOps();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Asks for one entry more than the limit to tell a full folder from an overfull one. With a
    // limit of 100, a folder of 100 entries ends as completed, while a 101st entry makes the loop
    // below stop with scanLimit.
    const std::size_t most = std::size_t(std::max(entryLimit, 0)) + 1;
    auto listing = whileTimeLeft(
        timeBudget, [ops, folder, most, cancel] { return ops->list(folder, most, cancel.get()); });
    auto listed = co_await std::move(listing);
    if (listed.timedOut()) {
      // Lets the abandoned listing stop early on its worker. The flag is shared because the worker
      // may outlive this coroutine.
      cancel->store(true);
      result.stopReason = Stop::timeout;
      co_return result;
    }
    if (listed.failed()) {
      int err = 0;
      bool opening = false;
      try {
        std::rethrow_exception(listed.error);
      } catch (const FileSystemError& e) {
        err = e.osError();
        // Affects just the wording of the log line, and depends on the exact message text that
        // list() throws.
        opening = e.message() == QLatin1String("Cannot open directory");
      } catch (...) {
        // Not a file-system error: no OS code, handled as any other listing failure below.
      }
      // A missing folder is a normal, empty result: nothing is logged and the scan counts as
      // completed.
      if (err == ENOENT) {
        result.folderMissing = true;
        result.stopReason = Stop::completed;
      } else {
        appLog(QStringLiteral("%1 %2 %3: %4")
                   .arg(tag, label,
                        opening ? QStringLiteral("启动枚举失败") : QStringLiteral("枚举中止"),
                        listed.errorMessage),
               LogLevel::warning);
        result.stopReason = Stop::error;
      }
      co_return result;
    }
    entries = std::move(*listed.value);
  }

  for (const DirEntry& entry : *entries) {
    if (result.scanned >= entryLimit) {
      result.stopReason = Stop::scanLimit;
      co_return result;
    }
    // Counted before the kind is looked at, so subfolders and links use up the limit too.
    ++result.scanned;
    if (entry.kind != FileKind::file) continue;
    try {
      // An empty answer means go on; a stop reason ends the scan and becomes its result.
      if (auto stop = onFile(entry.path)) {
        result.stopReason = *stop;
        co_return result;
      }
    } catch (...) {
      appLog(QStringLiteral("%1 %2 onFile 回调抛出(按 error 收口): %3")
                 .arg(tag, label, describeException(std::current_exception())),
             LogLevel::warning);
      result.stopReason = Stop::error;
      co_return result;
    }
  }
  result.stopReason = Stop::completed;
  co_return result;
}

QCoro::Task<CollectionResult> collectFilesBounded(QString folder, PathPredicate predicate,
                                                  QString label, QString tag,
                                                  milliseconds timeBudget) {
  // Shared between the callback, which is moved into the scan, and this coroutine, which takes the
  // files out once the scan is over.
  auto files = std::make_shared<std::vector<QString>>();
  OnFile onFile = [files, predicate, label, tag](const QString& path) -> std::optional<Stop> {
    bool matches = false;
    try {
      matches = predicate(path);
    } catch (...) {
      // Caught here rather than in the scan so that the log can name the path. The scan ends with
      // an error, but files matched before it are still returned.
      appLog(QStringLiteral("%1 %2 文件谓词失败 path=%3: %4")
                 .arg(tag, label, path, describeException(std::current_exception())),
             LogLevel::warning);
      return Stop::error;
    }
    if (!matches) return std::nullopt;
    if (files->size() >= std::size_t(managed_temp::kMatchLimit)) return Stop::matchLimit;
    files->push_back(path);
    // Stops on reaching the limit, without looking further: a folder with exactly kMatchLimit
    // matches also reports matchLimit.
    if (files->size() >= std::size_t(managed_temp::kMatchLimit)) return Stop::matchLimit;
    return std::nullopt;
  };
  auto scanning = scanFolderBounded(folder, label, tag, managed_temp::kScanLimit, std::move(onFile),
                                    timeBudget);
  const ScanResult scan = co_await std::move(scanning);
  CollectionResult out;
  out.files = std::move(*files);
  out.scanned = scan.scanned;
  // The missing-folder flag is not passed on; such a folder shows up as completed with no files.
  out.stopReason = scan.stopReason;
  co_return out;
}

// Collects candidates first, then handles them one by one within a single total budget. With a
// positive minAge, owner and age decide which files stay; with zero, each collected file is
// deleted unasked. Trouble with one file is logged and counted, and the next one follows.
QCoro::Task<ManagedTempSweepStats> sweepManagedFolder(QString folder, QString label,
                                                      milliseconds minAge, milliseconds budget,
                                                      PathPredicate predicate, QString tag,
                                                      milliseconds perFileTimeLimit) {
  if (!predicate) predicate = [](const QString& p) { return isManagedTempName(p); };
  Clock& clock = appClock();
  const Budget total = Budget::fromNow(budget, clock);
  ManagedTempSweepStats stats;
  auto collecting = collectFilesBounded(folder, predicate, label, tag, total.remaining());
  const CollectionResult found = co_await std::move(collecting);
  stats.scanned = found.scanned;
  // Each of these reasons means that files may remain unseen; an error is not counted as a used-up
  // budget.
  stats.hitBudget = found.stopReason == Stop::timeout || found.stopReason == Stop::scanLimit ||
                    found.stopReason == Stop::matchLimit;
  auto ops = currentFileOps();
  // No step may run longer than the per-file limit, nor longer than what remains of the total.
  const auto stepLimit = [&] { return std::min(total.remaining(), perFileTimeLimit); };

  for (const QString& file : found.files) {
    if (total.expired()) {
      stats.hitBudget = true;
      break;
    }
    std::exception_ptr failure;
    bool stepTimedOut = false;
    bool young = false;
    // At start, a crashed writer's plaintext goes whatever its age; a live
    // writer's stays (counted with the young ones).
    const ManagedTempOwner owner =
        minAge.count() > 0 ? managedTempOwner(file) : ManagedTempOwner::unknown;
    if (owner == ManagedTempOwner::alive) {
      ++stats.tooYoung;
      continue;
    }
    // Files of a vanished owner skip the age test. Our own files and those without a known owner
    // have to be old enough.
    if (minAge.count() > 0 && owner != ManagedTempOwner::gone) {
      const milliseconds limit = stepLimit();
      if (limit.count() <= 0) {
        stats.hitBudget = true;
        break;
      }
      auto reading = whileTimeLeft(limit, [ops, file] { return ops->status(file); });
      const auto st = co_await std::move(reading);
      if (st.timedOut()) {
        stepTimedOut = true;
      } else if (st.failed()) {
        failure = st.error;
      } else if (!*st.value) {
        ++stats.deleted;  // already gone
        continue;
      } else if (clock.nowMs() - (*st.value)->modifiedMs < minAge.count()) {
        // With a minAge of 60000 ms, a file changed 50000 ms ago is still young, and one changed
        // exactly 60000 ms ago is not.
        young = true;
      }
    }
    if (young) {
      ++stats.tooYoung;
      continue;
    }
    // A file whose status could not be read is not deleted blindly; it falls through to the
    // failure handling below.
    if (!failure && !stepTimedOut) {
      if (total.remaining().count() <= 0) {
        stats.hitBudget = true;
        break;
      }
      auto deleting = whileTimeLeft(stepLimit(), [ops, file] { ops->removeFile(file); });
      const BudgetResult<void> del = co_await std::move(deleting);
      if (del.ok()) {
        ++stats.deleted;
        continue;
      }
      if (del.timedOut())
        stepTimedOut = true;
      else
        failure = del.error;
    }
    // Someone else removed the file between listing and this step. The aim is reached, so it
    // counts as deleted.
    if (failure && osErrorOf(failure) == ENOENT) {
      ++stats.deleted;
      continue;
    }
    const QString error =
        stepTimedOut ? QStringLiteral("timed out after %1").arg(formatDuration(perFileTimeLimit))
                     : describeException(failure);
    appLog(QStringLiteral("%1 %2 回收失败 path=%3(继续其余): %4").arg(tag, label, file, error),
           LogLevel::warning);
    ++stats.failed;
  }
  // A sweep that found nothing to do stays out of the log.
  if (stats.deleted > 0 || stats.tooYoung > 0 || stats.failed > 0 || stats.hitBudget)
    appLog(QStringLiteral("%1 %2 清扫 %3").arg(tag, label, stats.toString()), LogLevel::info);
  co_return stats;
}

std::vector<QString> recordedFallbackFolders() {
  // Returns a copy, covering the fallback folders this process made itself.
  return state()->fallbacks;
}

// Joins the folders recorded by this process with those found on disk from other runs. If the
// transient folder cannot be resolved or the listing times out, the recorded ones are still
// returned.
QCoro::Task<std::vector<QString>> fallbackFoldersToSweep(milliseconds budget) {
  const Budget total = Budget::fromNow(budget, appClock());
  std::vector<QString> out = recordedFallbackFolders();
  QString transient;
  try {
    auto resolving = resolveTransientFolder();
    transient = co_await std::move(resolving);
  } catch (...) {
    appLog(kTag + QStringLiteral(" transient folder unresolved; recorded folders only: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    co_return out;
  }
  // Fallback folders are siblings of the transient folder, so its parent is the place to look.
  const QString root = QFileInfo(transient).path();
  // A run whose cache folder was unavailable kept its folders in the
  // support folder; they are this client's leftovers as well.
  QString supportRoot;
  try {
    auto support = supportFolderOf(AppContext::current());
    supportRoot = co_await support;
  } catch (...) {
    appLog(kTag + QStringLiteral(" support folder unresolved; left for the next sweep: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  // With both roots the same, the second is dropped so that it is not listed twice. Cleaning the
  // paths first makes a trailing slash irrelevant.
  if (QDir::cleanPath(supportRoot) == QDir::cleanPath(root)) supportRoot.clear();
  // Sixteen digits match the randomHex(8) suffix that newManagedTempPath appends.
  static const QRegularExpression fallbackName(
      QStringLiteral("^%1-[0-9a-f]{16}$").arg(managed_temp::kTransientFolderName));
  auto ops = currentFileOps();
  const uid_t me = ::geteuid();
  struct Found {
    std::vector<QString> folders;
    QString error;  // listing failures other than a missing root
  };
  // Both roots are listed in one worker call, so they share one time limit.
  auto listing = whileTimeLeft(total.remaining(), [ops, root, supportRoot, me] {
    Found found;
    for (const QString& where : {root, supportRoot}) {
      if (where.isEmpty()) continue;
      try {
        for (const DirEntry& e : ops->list(where, std::size_t(managed_temp::kScanLimit), nullptr)) {
          const QString name = lastComponent(e.path);
          // In the support root the plain folder name counts as a leftover too. In the main root
          // it is not taken, because sweepTransientFolders sweeps that folder itself.
          const bool transientName =
              where == supportRoot && name == managed_temp::kTransientFolderName;
          if (e.kind != FileKind::directory ||
              !(transientName || fallbackName.match(name).hasMatch()))
            continue;
          // The listing does not tell the owner, so each candidate is looked up again without
          // following links; folders of other users are left alone.
          const auto st = ops->status(e.path);
          if (st && st->kind == FileKind::directory && st->owner == me)
            found.folders.push_back(e.path);
        }
      } catch (const FileSystemError& e) {
        // Caught per root, so trouble with one does not keep the other from being listed. The
        // first error is kept for the log, and a missing root is none.
        if (e.osError() != ENOENT && found.error.isEmpty()) found.error = e.text();
      }
    }
    return found;
  });
  const auto listed = co_await std::move(listing);
  QString error;
  if (listed.ok()) {
    // A folder made by this process is usually found on disk as well, and sweeping it twice would
    // waste the budget.
    for (const QString& folder : listed.value->folders)
      if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
    error = listed.value->error;
  } else if (listed.failed() && osErrorOf(listed.error) != ENOENT) {
    error = listed.errorMessage;
  }
  if (!error.isEmpty())
    appLog(kTag + QStringLiteral(" private-fallback 启动枚举失败: ") + error, LogLevel::warning);
  co_return out;
}

// Sweeps the transient folder first and then each fallback, with one result per folder in that
// order. An empty list means that the transient folder could not be resolved.
QCoro::Task<std::vector<ManagedTempSweepStats>> sweepTransientFolders(milliseconds minAge,
                                                                      milliseconds budget) {
  const Budget total = Budget::fromNow(budget, appClock());
  std::vector<ManagedTempSweepStats> all;
  QString transient;
  try {
    auto resolving = resolveTransientFolder();
    transient = co_await std::move(resolving);
  } catch (...) {
    appLog(kTag + QStringLiteral(" transient folder unresolved; nothing swept: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    co_return all;
  }
  auto first = sweepManagedFolder(transient, QStringLiteral("private"), minAge, total.remaining());
  all.push_back(co_await std::move(first));
  auto finding = fallbackFoldersToSweep(total.remaining());
  const std::vector<QString> fallbacks = co_await std::move(finding);
  // Each folder gets what the earlier ones left of the budget. Once nothing is left, the remaining
  // folders are not listed and their results carry hitBudget.
  for (const QString& folder : fallbacks) {
    auto sweeping =
        sweepManagedFolder(folder, QStringLiteral("private-fallback"), minAge, total.remaining());
    all.push_back(co_await std::move(sweeping));
  }
  co_return all;
}

}  // namespace quorvex
