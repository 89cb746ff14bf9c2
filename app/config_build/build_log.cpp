/*
 * Passes configuration-building messages to the app logger, and records in the current context
 * which one-time lines have been written.
 */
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

}  // namespace

void buildLog(std::string_view message, LogLevel level) {
  appLog(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())), level);
}

bool buildLogOnce(BuildLogOnceKey key, std::string_view message, LogLevel level) {
  if (AppContext::hasCurrent()) {
    auto& flags = AppContext::current().service<BuildLogOnceFlags>();
    // Without a current context there is nowhere to keep the flag, so the line is written on each
    // call.
    if (!flags.written.insert(key).second) return false;
  }
  buildLog(message, level);
  return true;
}

}  // namespace quorvex
