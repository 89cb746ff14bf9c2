#include "foundation/logging/log.h"

#include <QDateTime>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"

namespace quorvex {

QString logEntryTime(qint64 epochMs) {
  return QDateTime::fromMSecsSinceEpoch(epochMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

Log Log::now(LogLevel level, QString payload) {
  const qint64 ms =
      AppContext::hasCurrent() ? appClock().nowMs() : QDateTime::currentMSecsSinceEpoch();
  return Log{level, std::move(payload), logEntryTime(ms)};
}

}  // namespace quorvex
