/*
 * Routes Qt's messages through one process-wide handler while at least one LogCapture lives: the
 * first constructor installs it and the last destructor puts the earlier one back. Messages
 * starting with "[APP] " go to the live captures and not to the earlier handler; others are passed
 * on. Locks are taken in the order g_mutex, then a capture's mutex_, and holding g_mutex while
 * recording keeps a capture from being destroyed midway.
 */
#include "support/log_capture.h"

#include <QtGlobal>
#include <algorithm>
#include <cstdio>

namespace quorvex::test {

namespace {

// Console output is process-wide, so the live captures are too.
std::mutex g_mutex;
std::vector<LogCapture*> g_captures;
QtMessageHandler g_previous = nullptr;

LogLevel levelOf(QtMsgType type) {
  switch (type) {
    case QtInfoMsg:
      return LogLevel::info;
    case QtWarningMsg:
      return LogLevel::warning;
    case QtCriticalMsg:
    case QtFatalMsg:
      return LogLevel::error;
    case QtDebugMsg:
      break;
  }
  return LogLevel::debug;
}

}  // namespace

struct LogCaptureHandler {
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!text.startsWith(QLatin1String("[APP] "))) {
      // Not an app log entry: let it through as before.
      QtMessageHandler previous;
      {
        // Copied under the lock but called after it, so the earlier handler can take its time
        // without holding up g_mutex. It is null if the last capture went away while this message
        // was on its way; the text then goes to stderr.
        std::lock_guard lock(g_mutex);
        previous = g_previous;
      }
      if (previous) {
        previous(type, context, text);
      } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
      }
      return;
    }
    std::lock_guard lock(g_mutex);
    for (LogCapture* capture : g_captures) capture->record(levelOf(type), text);
  }
};

LogCapture::LogCapture() {
  std::lock_guard lock(g_mutex);
  if (g_captures.empty()) g_previous = qInstallMessageHandler(&LogCaptureHandler::handle);
  g_captures.push_back(this);
}

LogCapture::~LogCapture() {
  std::lock_guard lock(g_mutex);
  std::erase(g_captures, this);
  if (g_captures.empty()) {
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
  }
}

void LogCapture::record(LogLevel level, const QString& payload) {
  std::lock_guard lock(mutex_);
  entries_.push_back({level, payload});
}

// Returns a copy, so lines, count and contains can search it without holding mutex_ while other
// threads log.
std::vector<LogCapture::Entry> LogCapture::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

QStringList LogCapture::lines() const {
  QStringList out;
  for (const auto& entry : entries()) out.append(entry.payload);
  return out;
}

// An entry counts once however often it holds fragment, and an empty fragment matches every entry.
int LogCapture::count(const QString& fragment) const {
  const auto all = entries();
  return static_cast<int>(std::count_if(
      all.begin(), all.end(), [&](const Entry& e) { return e.payload.contains(fragment); }));
}

bool LogCapture::contains(const QString& fragment, LogLevel level) const {
  const auto all = entries();
  return std::any_of(all.begin(), all.end(), [&](const Entry& e) {
    return e.level == level && e.payload.contains(fragment);
  });
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace quorvex::test
