#include "foundation/logging/app_log.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include "foundation/app_context.h"
#include "foundation/logging/log_file_writer.h"
#include "foundation/logging/log_list_bridge.h"

namespace quorvex {

namespace {

void printToConsole(LogLevel level, const QString& text) {
  // The console shows the Qt message type for the level so a terminal or a
  // message handler can tell them apart.
  switch (level) {
    case LogLevel::info:
      qInfo().noquote() << text;
      break;
    case LogLevel::warning:
      qWarning().noquote() << text;
      break;
    case LogLevel::error:
      qCritical().noquote() << text;
      break;
    case LogLevel::debug:
    case LogLevel::silent:
      qDebug().noquote() << text;
      break;
  }
}

}  // namespace

void publishLogEntry(const Log& entry) noexcept {
  try {
    if (!AppContext::hasCurrent()) return;
    // The writer and the list live on the interface thread; an entry made
    // elsewhere is handed over in order instead of racing them.
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
      QMetaObject::invokeMethod(
          app, [entry] { publishLogEntry(entry); }, Qt::QueuedConnection);
      return;
    }
    AppContext& context = AppContext::current();
    context.service<LogFileWriter>().append(entry);
    context.service<LogListBridge>().publish(entry);
  } catch (...) {
    // Logging never fails its caller.
  }
}

void appLog(const QString& message, LogLevel level) noexcept {
  try {
    const QString text = QStringLiteral("[APP] ") + message;
    printToConsole(level, text);
    publishLogEntry(Log::now(level, text));
  } catch (...) {
    // The logger itself failed (noexcept): there is nowhere to tell.
  }
}

}  // namespace quorvex
