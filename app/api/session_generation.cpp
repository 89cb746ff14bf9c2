#include "api/api_small_services.h"

#include <QRandomGenerator>
#include <QUrl>

#include "api/api_session_port.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

bool isAuthGenerationActive(const ApiSessionPort& session, quint64 generation) {
  return session.isGenerationActive(generation);
}

QString authGenerationLogSuffix(const ApiSessionPort& session, const QString& place,
                                quint64 generation) {
  return QStringLiteral(" where=%1 gen=%2→%3 active=%4")
      .arg(place)
      .arg(generation)
      .arg(session.currentGeneration())
      .arg(session.isGenerationActive(generation) ? "true" : "false");
}

QString randomHexId() {
  const quint32 n = QRandomGenerator::global()->bounded(4294967295U);
  return QStringLiteral("%1").arg(n, 8, 16, QLatin1Char('0')).toUpper();
}

QString resolveProxyForUrl(const QString& url, const std::function<CoreProxyState()>& coreState) {
  if (QUrl(url).host() == "127.0.0.1") return QStringLiteral("DIRECT");
  const CoreProxyState s = coreState ? coreState() : CoreProxyState{};
  appLog(QStringLiteral("find %1 proxy:%2 suspend:%3")
             .arg(QUrl(url).toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo))
             .arg(s.started ? "true" : "false")
             .arg(s.suspended ? "true" : "false"));
  if (s.started && !s.suspended && s.mixedPort > 0)
    return QStringLiteral("PROXY localhost:%1").arg(s.mixedPort);
  return QStringLiteral("DIRECT");
}

}  // namespace quorvex
