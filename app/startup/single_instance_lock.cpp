/*
 * Takes an flock on a file in the data folder and turns the result into a start-up decision.
 * acquireAtStartup makes one tryAcquire and maps its result through decideSingleInstanceGate; an
 * error also starts retryInBackground, which repeats tryAcquire quietly until it gets the lock or
 * the object is gone. The descriptor in fd_ stands for the lock: it is stored after flock succeeds
 * and closed in the destructor. The object may be destroyed while a coroutine waits, so the
 * coroutines watch alive_ through a weak pointer before they touch members again.
 */
#include "startup/single_instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "platform/app_paths.h"

namespace quorvex {

SingleInstanceGateDecision decideSingleInstanceGate(SingleInstanceLockResult result) {
  switch (result) {
    case SingleInstanceLockResult::acquired:
      return SingleInstanceGateDecision::proceed;
    case SingleInstanceLockResult::contended:
      return SingleInstanceGateDecision::exitDuplicate;
    case SingleInstanceLockResult::error:
      break;
  }
  // Reached for error and for a value outside the enum, so doubt ends in a start with a warning,
  // not in an exit.
  return SingleInstanceGateDecision::proceedWithWarning;
}

bool isContendedLockError(int osError) {
  // A code missing from this list counts as error, and the client would then start beside the
  // instance that holds the lock instead of leaving.
  return osError == 11 || osError == 13 || osError == 33 || osError == 35;
}

std::chrono::milliseconds singleInstanceRetryDelay(int attempt) {
  using std::chrono::milliseconds;
  switch (attempt) {
    case 1:
      return milliseconds(250);
    case 2:
      return milliseconds(1000);
    case 3:
      return milliseconds(5000);
    case 4:
      return milliseconds(30000);
    // An attempt below 1 also lands here and waits the full 60 s, so no input gives a zero pause
    // that would turn the retry into a busy loop.
    default:
      return milliseconds(60000);
  }
}

SingleInstanceLock::SingleInstanceLock(AppContext& context) : context_(&context) {}

SingleInstanceLock::~SingleInstanceLock() {
  *alive_ = false;
  // The process ends right after; closing releases the lock for the next one.
  if (fd_ >= 0) ::close(fd_);
}

void SingleInstanceLock::setFolderSource(FolderSource source) { folderSource_ = std::move(source); }

QCoro::Task<QString> SingleInstanceLock::lockFolder() {
  if (folderSource_) {
    QCoro::Task<QString> asking = folderSource_();
    co_return co_await asking;
  }
  SharedTask<QString> support = context_->service<AppPaths>().supportDirPath();
  co_return co_await support;
}

QCoro::Task<SingleInstanceLockResult> SingleInstanceLock::tryAcquire(bool quiet) {
  // Opening the file a second time would give a separate open file description, whose flock
  // conflicts with the one already held and would report contended against ourselves.
  if (fd_ >= 0) co_return SingleInstanceLockResult::acquired;
  const LogLevel failureLevel = quiet ? LogLevel::debug : LogLevel::warning;
  std::weak_ptr<bool> alive = alive_;
  QString path;
  try {
    QCoro::Task<QString> folder = lockFolder();
    const QString dir = co_await folder;
    if (alive.expired()) co_return SingleInstanceLockResult::error;
    // Sends an empty folder down the same logged error path as a failed lookup; without it the
    // path would become "/Quorvex.lock" at the file system root.
    if (dir.isEmpty()) throw std::runtime_error("data folder unavailable");
    path = dir + QLatin1Char('/') + kSingleInstanceLockFileName;
  } catch (...) {
    appLog(QStringLiteral("[single-instance] lock path resolve failed (treated as error): ") +
               describeException(std::current_exception()),
           failureLevel);
    co_return SingleInstanceLockResult::error;
  }
  if (alive.expired()) co_return SingleInstanceLockResult::error;
  // Another call may have taken the lock while this one waited for the folder.
  if (fd_ >= 0) co_return SingleInstanceLockResult::acquired;

  // Close-on-exec: the core and any other child must not inherit the lock.
  const QByteArray native = path.toLocal8Bit();
  // A file left by an earlier run is simply reused: the flock, not the file's existence, marks a
  // running instance. O_NOFOLLOW makes the open fail if the file itself is a symbolic link.
  const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // Saved first, since the calls that build the log line may overwrite errno.
    const int err = errno;
    appLog(QStringLiteral("[single-instance] lock file create/open failed at %1 (treated as "
                          "error): %2 (errno = %3)")
               .arg(path, QString::fromLocal8Bit(std::strerror(err)))
               .arg(err),
           failureLevel);
    co_return SingleInstanceLockResult::error;
  }
  // LOCK_NB makes a held lock fail at once instead of blocking the thread until the other instance
  // ends.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fd_ = fd;
    co_return SingleInstanceLockResult::acquired;
  }
  const int err = errno;
  const SingleInstanceLockResult result = isContendedLockError(err)
                                              ? SingleInstanceLockResult::contended
                                              : SingleInstanceLockResult::error;
  appLog(QStringLiteral("[single-instance] lock() failed at %1 → %2: %3 (errno = %4)")
             .arg(path, enumText(result), QString::fromLocal8Bit(std::strerror(err)))
             .arg(err),
         result == SingleInstanceLockResult::contended || quiet ? LogLevel::debug
                                                                : LogLevel::warning);
  // This descriptor never reached fd_, so the destructor would not close it; left open, each
  // failed retry would cost one more.
  if (::close(fd) != 0) {
    appLog(QStringLiteral("[single-instance] failed to close candidate handle after lock failure "
                          "at %1 (fd may leak): %2")
               .arg(path, QString::fromLocal8Bit(std::strerror(errno))),
           LogLevel::warning);
  }
  co_return result;
}

namespace {

QCoro::Task<> retryInBackground(SingleInstanceLock* lock, std::weak_ptr<bool> alive,
                                std::shared_ptr<int> attempts) {
  // Sleeps before each try, so attempt 1 comes 250 ms after the start-up failure and attempt 4
  // after 250 + 1000 + 5000 + 30000 = 36250 ms, plus the time the tries took.
  for (int attempt = 1;; ++attempt) {
    co_await appClock().sleep(singleInstanceRetryDelay(attempt));
    // The raw lock pointer may be used only after this check, which has to be repeated after each
    // wait.
    if (alive.expired()) co_return;
    *attempts = attempt;
    QCoro::Task<SingleInstanceLockResult> trying = lock->tryAcquire(true);
    const SingleInstanceLockResult result = co_await trying;
    if (alive.expired()) co_return;
    if (result == SingleInstanceLockResult::acquired) {
      appLog(QStringLiteral("[single-instance] lock recovered in background (attempt %1) — "
                            "lock-less window closed")
                 .arg(attempt));
      co_return;
    }
    appLog(QStringLiteral("[single-instance] still lock-less after retry (attempt %1, r=%2) — "
                          "session already committed, NOT self-exiting; will keep trying to "
                          "re-acquire (v3.1 §12-R7)")
               .arg(attempt)
               .arg(enumText(result)),
           LogLevel::debug);
  }
}

}  // namespace

QCoro::Task<SingleInstanceGateDecision> SingleInstanceLock::acquireAtStartup() {
  QCoro::Task<SingleInstanceLockResult> trying = tryAcquire(false);
  const SingleInstanceLockResult result = co_await trying;
  const SingleInstanceGateDecision decision = decideSingleInstanceGate(result);
  if (decision == SingleInstanceGateDecision::proceedWithWarning) {
    *authorityUncertain_ = true;
    appLog(QStringLiteral("[single-instance] lock env error — no reliable authority, proceeding "
                          "fail-open and retrying in background (v3.1 §12-R7; lock=%1)")
               .arg(enumText(result)),
           LogLevel::error);
    // Not awaited: the coroutine runs to its first sleep, then start-up goes on while the retry
    // continues by itself.
    retryInBackground(this, alive_, attempts_);
  }
  co_return decision;
}

bool isSingleInstanceAuthoritative() {
  return AppContext::current().service<SingleInstanceLock>().isAuthoritative();
}

}  // namespace quorvex
