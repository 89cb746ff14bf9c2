#include "core/core_log_events.h"

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/logging/log_file_writer.h"

namespace quorvex {

bool CoreErrorNoticeThrottle::shouldNotifyCoreError(const QString& message) {
  if (message.contains(QStringLiteral("failed to get the second response from http://")))
    return false;
  QString key;
  if (message == QStringLiteral("[TUN] default interface lost by monitor"))
    key = message;
  else if (message.startsWith(QStringLiteral("update interface: ")))
    key = QStringLiteral("update interface: ");
  else if (message.startsWith(QStringLiteral("check interface: ")))
    key = QStringLiteral("check interface: ");
  else
    return true;
  const qint64 now = appClock().nowMs();
  auto last = lastShownMs_.constFind(key);
  // A clock that went back shows the notice and starts a new window.
  if (last != lastShownMs_.constEnd() && now >= *last && now - *last < kWindowMs) return false;
  lastShownMs_.insert(key, now);
  return true;
}

void onCoreLog(const Log& entry) {
  AppContext& context = AppContext::current();
  auto& routing = context.service<CoreLogRouting>();
  if (routing.appendToLogs) routing.appendToLogs(entry);
  context.service<LogFileWriter>().append(entry);
  if (entry.logLevel == LogLevel::error &&
      context.service<CoreErrorNoticeThrottle>().shouldNotifyCoreError(entry.payload) && routing.showNotice)
    routing.showNotice(entry.payload);
}

}  // namespace quorvex
