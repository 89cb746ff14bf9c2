#pragma once
// The folders that the toolkit's own writers (the runtime log, managed
// temporary files) keep their files in. The operating-system layer knows
// them and connects itself here once, before a program builds its first
// context; until then every lookup fails with a clear error.
#include <QString>
#include <functional>

#include "foundation/app_context.h"
#include "foundation/async/shared_task.h"

namespace quorvex {

struct FolderSource {
  std::function<SharedTask<QString>(AppContext&)> supportDir;
  std::function<SharedTask<QString>(AppContext&)> cacheDir;
};

void setFolderSource(FolderSource source);

SharedTask<QString> supportFolderOf(AppContext& context);
SharedTask<QString> cacheFolderOf(AppContext& context);

}  // namespace quorvex
