#pragma once
// Stored records the account owns besides the session: the cached user
// record, and the marker an installed update leaves for its one-time notice.
#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "foundation/json/json.h"

namespace quorvex {

class AppContext;

inline constexpr char kPostUpdateNoticeKey[] = "client_post_update_notice";

// Writes "client_user_info", sealed with the local data key, under the secure
// storage's lock; a write the store did not flush fails with
// "saveUserInfo failed: prefs flush returned false".
QCoro::Task<> saveUserInfo(AppContext* context, Json map);

struct PostUpdateNotice {
  qint64 targetBuild = 0;
  QString targetVersion;
  qint64 armedAt = 0;
  std::optional<qint64> sourceBuild;
  std::optional<QString> source;
  bool operator==(const PostUpdateNotice&) const = default;
};

// The marker when it is valid; an invalid one is logged, kept, and answered
// as none.
QCoro::Task<std::optional<PostUpdateNotice>> getPostUpdateNotice(AppContext* context);

}  // namespace quorvex
