#pragma once
// Levels of the app logger. The order matters: the runtime log file shows
// each level by its place in it, and debug and silent never reach the file.
#include <QString>
#include <optional>

namespace quorvex {

enum class LogLevel { debug, info, warning, error, silent };

// The member name alone ("info"): the stored and sent form.
QString logLevelName(LogLevel level);
std::optional<LogLevel> logLevelFromName(const QString& name);
// The text form: "LogLevel.info".
QString toString(LogLevel level);

}  // namespace quorvex
