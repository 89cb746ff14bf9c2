#include "config_build/build_log.h"

#include <QDebug>
#include <QString>
#include <set>

#include "foundation/app_context.h"

namespace quorvex {
namespace {

struct BuildLogOnceFlags {
  std::set<BuildLogOnceKey> written;
};

}  // namespace

void buildLog(std::string_view message, BuildLogLevel level) {
  const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
  switch (level) {
    case BuildLogLevel::debug:
      qDebug().noquote() << text;
      break;
    case BuildLogLevel::info:
      qInfo().noquote() << text;
      break;
    case BuildLogLevel::warning:
      qWarning().noquote() << text;
      break;
    case BuildLogLevel::error:
      qCritical().noquote() << text;
      break;
  }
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
