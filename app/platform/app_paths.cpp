/*
 * Looks up the application's folders once, shares the answers, and restricts the data folders to
 * the current user. The constructor starts the support, temporary and cache lookups, and callers
 * await the shared results. `tightenDataFolderPermissions` logs what `secureDataFolders` refuses,
 * which in turn runs `checkFolders` on a worker over the folders that could be found.
 */
#include "platform/app_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <optional>
#include <stdexcept>

#include "foundation/async/worker.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/file_ops.h"
#include "foundation/logging/app_log.h"
#include "foundation/paths/folder_source.h"
#include "platform/user_folders.h"
#include "foundation/async/failure.h"

namespace quorvex {

namespace {

// The downloads lookup with its fallback. `alive` guards the folders
// service, which may be gone when a slow lookup finally returns.
QCoro::Task<QString> downloadsOrTemporary(UserFolders* folders, std::weak_ptr<bool> alive) {
  std::optional<QString> found;
  try {
    found = co_await folders->downloads();
  } catch (const std::exception&) {
    found.reset();
  }
  // An empty answer counts as none and leads to the temporary folder too.
  if (found && !found->isEmpty()) co_return *found;
  if (alive.expired()) throw std::runtime_error("application paths closed");
  co_return co_await folders->temporary();
}

// lstat, never following: a link planted in place of a folder would send
// every later write somewhere else.
QStringList checkFolders(FileOps& ops, const QStringList& folders) {
  QStringList refused;
  for (const QString& folder : folders) {
    try {
      const std::optional<FileStatus> st = ops.status(folder);
      // A folder that does not exist yet is passed over, not refused.
      if (!st) continue;
      if (st->kind != FileKind::directory) {
        refused << QStringLiteral("%1 is a link or not a folder").arg(folder);
        continue;
      }
      // Tested before the mode, so another user's folder is reported and left as it is.
      if (st->owner != ::getuid()) {
        refused
            << QStringLiteral("%1 belongs to uid %2, not to this user").arg(folder).arg(st->owner);
        continue;
      }
      // Owner-only access: a folder at 0755, for example, is brought to 0700. Leftovers are swept
      // only in folders that passed both tests.
      if (st->mode != 0700) ops.chmod(folder, 0700);
      sweepAtomicWriteLeftovers(ops, folder);
    } catch (const std::exception& e) {
      // One folder's error becomes a line in the result, and the loop goes on to the rest.
      refused
          << QStringLiteral("%1 cannot be checked: %2").arg(folder, QString::fromUtf8(e.what()));
    }
  }
  return refused;
}

QCoro::Task<std::optional<QString>> folderOrNone(SharedTask<QString> lookup) {
  try {
    co_return co_await lookup;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace

AppPaths::AppPaths(AppContext& context)
    : alive_(std::make_shared<bool>(true)), folders_(&context.service<UserFolders>()) {
  // Started in this order and not awaited: each answer lands in its result.
  support_ = SharedTask<QString>::start(folders_->applicationSupport());
  temporary_ = SharedTask<QString>::start(folders_->temporary());
  cache_ = SharedTask<QString>::start(folders_->applicationCache());
}

SharedTask<QString> AppPaths::downloadsFolder() const {
  // Unlike the other lookups, this one starts on the first request. Later callers share its
  // outcome, be it the fallback or an error.
  if (!downloads_) downloads_ = SharedTask<QString>::start(downloadsOrTemporary(folders_, alive_));
  return *downloads_;
}

AppPaths::~AppPaths() = default;

AppPaths& AppPaths::instance() {
  return AppContext::current().service<AppPaths>();
}

void connectFolderSource() {
  // Each call finds `AppPaths` through the context it is given, so no instance is held here.
  setFolderSource(
      FolderSource{[](AppContext& context) { return context.service<AppPaths>().supportDirPath(); },
                   [](AppContext& context) { return context.service<AppPaths>().cacheFolder(); }});
}

QCoro::Task<QStringList> secureDataFolders() {
  QStringList folders;
  std::shared_ptr<FileOps> ops;
  try {
    AppPaths& paths = AppPaths::instance();
    ops = currentFileOps();
    // A failed lookup leaves its folder out without stopping the other. If only the cache is
    // known, the list has one entry; with both known it has four.
    const std::optional<QString> support = co_await folderOrNone(paths.supportDirPath());
    const std::optional<QString> cache = co_await folderOrNone(paths.cacheFolder());
    if (support)
      folders << *support << *support + QLatin1String("/profiles")
              << *support + QLatin1String("/runtime_logs");
    if (cache) folders << *cache;
  } catch (const std::exception& e) {
    co_return QStringList{QStringLiteral("folders cannot be looked up: ") +
                          QString::fromUtf8(e.what())};
  }
  if (folders.isEmpty()) co_return QStringList{};
  // File calls can block, hence the worker. The lambda owns copies of `ops` and the list, so it
  // does not depend on this frame.
  auto checking = runOnWorker([ops, folders] { return checkFolders(*ops, folders); });
  co_return co_await checking;
}

QCoro::Task<void> tightenDataFolderPermissions() {
  QStringList refused;
  try {
    // Failures end in the log, so a caller awaiting this can carry on regardless.
    refused = co_await secureDataFolders();
  } catch (...) {
    appLog(QStringLiteral("[paths] data folder permissions not checked: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  for (const QString& line : refused)
    appLog(QStringLiteral("[paths] data folder refused: ") + line, LogLevel::warning);
}


// `into` is shared so that the target outlives a caller who does not wait. It is written only on
// success and otherwise keeps its earlier value.
QCoro::Task<> rememberSupportDir(std::shared_ptr<std::optional<QString>> into) {
  try {
    auto locating = AppPaths::instance().supportDirPath();
    *into = co_await std::move(locating);
  } catch (...) {
    appLog(QStringLiteral("[root] support folder unknown: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
}


}  // namespace quorvex
