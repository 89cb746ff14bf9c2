#pragma once
// One log entry, as the in-app list and the runtime log receive it.
#include <QString>

#include "foundation/logging/log_level.h"

namespace quorvex {

struct Log {
  LogLevel logLevel = LogLevel::info;
  // The message as logged; app entries carry the "[APP] " prefix.
  QString payload;
  // Local time "yyyy-MM-dd HH:mm:ss" (19 characters, no zone).
  QString dateTime;

  // An entry stamped with the current local time of the app clock.
  static Log now(LogLevel level, QString payload);

  bool operator==(const Log&) const = default;
};

// The 19-character local time of an entry for a wall time in milliseconds.
QString logEntryTime(qint64 epochMs);

}  // namespace quorvex
