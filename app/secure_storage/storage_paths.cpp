#include "secure_storage/storage_paths.h"

#include "foundation/app_context.h"
#include "platform/user_folders.h"

namespace quorvex {

QCoro::Task<QString> secureStorageSupportDir(AppContext& context) {
  co_return co_await context.service<UserFolders>().applicationSupport();
}

}  // namespace quorvex
