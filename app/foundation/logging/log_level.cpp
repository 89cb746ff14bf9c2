/*
 * Maps log levels to lowercase names and back through one table indexed by the enumerator's value.
 */
#include "foundation/logging/log_level.h"

#include <array>

namespace quorvex {

namespace {
// Order must match LogLevel: warning is 2 and reads kNames[2].
constexpr std::array<const char*, 5> kNames = {"debug", "info", "warning", "error", "silent"};
}

QString logLevelName(LogLevel level) {
  // A value outside the table gives a null string.
  const auto index = static_cast<std::size_t>(level);
  return index < kNames.size() ? QString::fromLatin1(kNames[index]) : QString();
}

std::optional<LogLevel> logLevelFromName(const QString& name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (name == QLatin1String(kNames[i])) return static_cast<LogLevel>(i);
  }
  return std::nullopt;
}

QString toString(LogLevel level) {
  return QStringLiteral("LogLevel.") + logLevelName(level);
}

}  // namespace quorvex
