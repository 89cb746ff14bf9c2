#pragma once
// What the client does with the core's own log lines: keep them in the
// in-app list, write them to the runtime log, and show the core's errors as
// short notices without flooding the user.
#include <QHash>
#include <QString>
#include <functional>

#include "foundation/logging/log.h"
#include "foundation/port_audit.h"

namespace quorvex {

class AppContext;

// Decides whether a core error may be shown now. Three noisy kinds of
// message are shown at most once per 10 minutes each.
class CoreErrorNoticeThrottle {
 public:
  static constexpr qint64 kWindowMs = 600'000;

  bool shouldNotifyCoreError(const QString& message);

 private:
  QHash<QString, qint64> lastShownMs_;
};

// Where core log entries go besides the runtime log. The state container
// attaches the in-app list and the interface its notice queue; until then
// those steps are skipped.
class CoreLogRouting {
 public:
  std::function<void(const Log&)> appendToLogs;
  // Shows a 3-second notice without logging it again.
  std::function<void(const QString&)> showNotice;
  QV_PORTS(appendToLogs, showNotice)
};

// The client listener's log handler.
void onCoreLog(const Log& entry);

}  // namespace quorvex
