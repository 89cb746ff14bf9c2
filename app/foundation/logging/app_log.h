#pragma once
// The client's one logging call.
//
//   appLog("[legacy-scrub] done (complete)");
//   appLog("[secure-storage] token refresh failed: " + error, LogLevel::warning);
//
// The entry ("[APP] " + message) goes to the console at once, to the
// runtime log in the next batch (not debug or silent), and to the in-app
// log list once the application controller is ready. Never throws, never
// waits. Never pass secrets: log lengths instead.
#include <QString>

#include "foundation/logging/log.h"

namespace quorvex {

void appLog(const QString& message, LogLevel level = LogLevel::info) noexcept;

// The file and the in-app list; appLog ends here, and so may callers that
// already hold a complete entry.
void publishLogEntry(const Log& entry) noexcept;

}  // namespace quorvex
