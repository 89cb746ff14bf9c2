#pragma once
// Log lines of the file and process primitives. Safe from any thread: lines
// from a worker are handed to the UI thread's logger.
#include <QString>

namespace quorvex::files_log {

void info(const QString& line);
void warning(const QString& line);
void error(const QString& line);

}  // namespace quorvex::files_log
