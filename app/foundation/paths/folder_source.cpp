/*
 * Forwards folder lookups to the callbacks of one process-wide source, which setFolderSource
 * replaces as a whole.
 */
#include "foundation/paths/folder_source.h"

#include <stdexcept>

namespace quorvex {

namespace {

FolderSource& source() {
  static FolderSource connected;
  return connected;
}

SharedTask<QString> lookUp(const std::function<SharedTask<QString>(AppContext&)>& lookup,
                           AppContext& context) {
  // An unset callback yields a failed task instead of throwing here, so the error surfaces where
  // the caller awaits, as in openIfNeeded.
  if (!lookup)
    return SharedTask<QString>::failed(
        std::make_exception_ptr(std::logic_error("no folder source connected")));
  return lookup(context);
}

}  // namespace

void setFolderSource(FolderSource folders) { source() = std::move(folders); }

SharedTask<QString> supportFolderOf(AppContext& context) {
  return lookUp(source().supportDir, context);
}

SharedTask<QString> cacheFolderOf(AppContext& context) {
  return lookUp(source().cacheDir, context);
}

}  // namespace quorvex
