/*
 * Writes log lines through Qt's message functions on the thread that owns the application object,
 * whichever thread asked for them.
 */
#include "foundation/files/files_log.h"

#include <QCoreApplication>
#include <QThread>
#include <QtDebug>

#include "foundation/app_context.h"

namespace quorvex::files_log {

namespace {
enum class Level { info, warning, error };

void emitLine(Level level, const QString& line) {
  switch (level) {
    case Level::info:
      qInfo().noquote() << line;
      break;
    case Level::warning:
      qWarning().noquote() << line;
      break;
    case Level::error:
      qCritical().noquote() << line;
      break;
  }
}

void post(Level level, const QString& line) {
  auto* app = QCoreApplication::instance();
  // Without an application object there is nothing to post to, so the line is written at once on
  // the calling thread.
  if (!app || QThread::currentThread() == app->thread()) {
    emitLine(level, line);
    return;
  }
  // The worker does not wait for the queued call, so the lambda holds its own copy of the line.
  QMetaObject::invokeMethod(
      app, [level, line] { emitLine(level, line); }, Qt::QueuedConnection);
}
}  // namespace

void info(const QString& line) {
  post(Level::info, line);
}
void warning(const QString& line) {
  post(Level::warning, line);
}
void error(const QString& line) {
  post(Level::error, line);
}

}  // namespace quorvex::files_log
