#pragma once
// Where the client keeps its files. The first use starts the support,
// temporary and cache lookups at once; the downloads folder is looked up at
// its first ask (it runs a tool, which nothing at start needs). Every caller
// after that shares the answers.
//
//   const QString support = co_await AppPaths::instance().supportDirPath();
//   const QString db = support + "/database.sqlite";
//
// A failed support lookup stays failed for the process: every caller gets
// the same error and handles it its own way. The downloads folder falls
// back to the temporary folder and never fails for want of one.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "foundation/app_context.h"
#include "foundation/async/shared_task.h"

namespace quorvex {

class UserFolders;

class AppPaths {
 public:
  explicit AppPaths(AppContext& context);
  ~AppPaths();

  // The context's instance; the first call starts the lookups, never waits.
  static AppPaths& instance();

  SharedTask<QString> supportDirPath() const { return support_; }
  SharedTask<QString> temporaryFolder() const { return temporary_; }
  SharedTask<QString> downloadsFolder() const;
  SharedTask<QString> cacheFolder() const { return cache_; }

 private:
  std::shared_ptr<bool> alive_;
  UserFolders* folders_;
  SharedTask<QString> support_;
  SharedTask<QString> temporary_;
  mutable std::optional<SharedTask<QString>> downloads_;
  SharedTask<QString> cache_;
};

// Makes AppPaths the toolkit's folder source (the runtime log and managed
// temporary files ask it through foundation/paths/folder_source.h). Every
// program calls it once before building its first context.
void connectFolderSource();

// Checks the client's folders before anything in them is read: the support
// folder, its "profiles" and "runtime_logs" folders and the cache folder.
// Each one that exists must be a folder itself (not a link) owned by this
// user; it is then set to mode 700 and what interrupted atomic writes left
// in it is removed. Answers one line per folder refused; missing folders are
// left to their creators, which make them 700. Never throws.
QCoro::Task<QStringList> secureDataFolders();

// secureDataFolders, with each refusal logged as a warning. Never fails.
QCoro::Task<void> tightenDataFolderPermissions();


// Keeps the support folder's path in `into` once it is known; an unknown
// folder is logged and leaves it empty.
QCoro::Task<> rememberSupportDir(std::shared_ptr<std::optional<QString>> into);

}  // namespace quorvex
