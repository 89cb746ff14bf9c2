#include "foundation/logging/log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"

namespace quorvex {

QString logEntryTime(qint64 epochMs) {
  return QDateTime::fromMSecsSinceEpoch(epochMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

Log Log::now(LogLevel level, QString payload) {
  // The context and its clock belong to the interface thread; an entry made
  // on a worker takes the system time instead of reaching into them.
  const auto* app = QCoreApplication::instance();
  const bool onInterfaceThread = !app || QThread::currentThread() == app->thread();
  const qint64 ms = onInterfaceThread && AppContext::hasCurrent()
                        ? appClock().nowMs()
                        : QDateTime::currentMSecsSinceEpoch();
  return Log{level, std::move(payload), logEntryTime(ms)};
}

}  // namespace quorvex
