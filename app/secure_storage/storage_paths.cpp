#include "secure_storage/storage_paths.h"

#include "foundation/app_context.h"
#include "platform/app_paths.h"

namespace quorvex {

QCoro::Task<QString> secureStorageSupportDir(AppContext& context) {
  const SharedTask<QString> support = context.service<AppPaths>().supportDirPath();
  co_return co_await support;
}

}  // namespace quorvex
