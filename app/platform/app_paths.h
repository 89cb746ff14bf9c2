#pragma once
// Where the client keeps its files. The first use starts the four folder
// lookups at once; every caller after that shares their answers.
//
//   const QString support = co_await AppPaths::instance().supportDirPath();
//   const QString db = support + "/database.sqlite";
//
// A failed support lookup stays failed for the process: every caller gets
// the same error and handles it its own way. The downloads folder falls
// back to the temporary folder and never fails for want of one.
#include <QString>
#include <memory>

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
  SharedTask<QString> downloadsFolder() const { return downloads_; }
  SharedTask<QString> cacheFolder() const { return cache_; }

 private:
  std::shared_ptr<bool> alive_;
  SharedTask<QString> support_;
  SharedTask<QString> temporary_;
  SharedTask<QString> downloads_;
  SharedTask<QString> cache_;
};

// Makes AppPaths the toolkit's folder source (the runtime log and managed
// temporary files ask it through foundation/paths/folder_source.h). Every
// program calls it once before building its first context.
void connectFolderSource();

// Restricts the support folder and its "profiles" folder to the user
// (mode 700). Started once after start-up; never fails, reports nothing.
QCoro::Task<void> tightenDataFolderPermissions();

}  // namespace quorvex
