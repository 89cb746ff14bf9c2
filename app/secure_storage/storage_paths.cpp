/*
 * Asks AppPaths for the support folder and gives the caller a task to await.
 */
#include "secure_storage/storage_paths.h"

#include "foundation/app_context.h"
#include "platform/app_paths.h"

namespace quorvex {

QCoro::Task<QString> secureStorageSupportDir(AppContext& context) {
  return context.service<AppPaths>().supportDirPath().wait();
}

}  // namespace quorvex
