#include "platform/app_paths.h"

#include <sys/stat.h>

#include <QFile>
#include <optional>
#include <stdexcept>

#include "foundation/paths/folder_source.h"
#include "platform/user_folders.h"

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
  if (found && !found->isEmpty()) co_return *found;
  if (alive.expired()) throw std::runtime_error("application paths closed");
  co_return co_await folders->temporary();
}

void restrictToUser(const QString& path) {
  // Failures (no such folder, foreign file system) are ignored on purpose.
  ::chmod(QFile::encodeName(path).constData(), 0700);
}

}  // namespace

AppPaths::AppPaths(AppContext& context) : alive_(std::make_shared<bool>(true)) {
  UserFolders& folders = context.service<UserFolders>();
  // Started in this order and not awaited: each answer lands in its result.
  support_ = SharedTask<QString>::start(folders.applicationSupport());
  temporary_ = SharedTask<QString>::start(folders.temporary());
  downloads_ = SharedTask<QString>::start(downloadsOrTemporary(&folders, alive_));
  cache_ = SharedTask<QString>::start(folders.applicationCache());
}

AppPaths::~AppPaths() = default;

AppPaths& AppPaths::instance() {
  return AppContext::current().service<AppPaths>();
}

void connectFolderSource() {
  setFolderSource(FolderSource{
      [](AppContext& context) { return context.service<AppPaths>().supportDirPath(); },
      [](AppContext& context) { return context.service<AppPaths>().cacheFolder(); }});
}

QCoro::Task<void> tightenDataFolderPermissions() {
  try {
    SharedTask<QString> lookup = AppPaths::instance().supportDirPath();
    const QString support = co_await lookup;
    restrictToUser(support);
    restrictToUser(support + QLatin1String("/profiles"));
  } catch (...) {
  }
}

}  // namespace quorvex
