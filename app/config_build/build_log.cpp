#include "config_build/build_log.h"

#include <QString>
#include <set>

#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"

namespace quorvex {
namespace {

struct BuildLogOnceFlags {
  std::set<BuildLogOnceKey> written;
};

LogLevel appLevel(BuildLogLevel level) {
  switch (level) {
    case BuildLogLevel::debug:
      return LogLevel::debug;
    case BuildLogLevel::info:
      return LogLevel::info;
    case BuildLogLevel::warning:
      return LogLevel::warning;
    case BuildLogLevel::error:
      return LogLevel::error;
  }
  return LogLevel::info;
}

}  // namespace

void buildLog(std::string_view message, BuildLogLevel level) {
  appLog(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())),
         appLevel(level));
}

bool buildLogOnce(BuildLogOnceKey key, std::string_view message, BuildLogLevel level) {
  if (AppContext::hasCurrent()) {
    auto& flags = AppContext::current().service<BuildLogOnceFlags>();
    if (!flags.written.insert(key).second) return false;
  }
  buildLog(message, level);
  return true;
}

}  // namespace quorvex
