#include "api/general_proxy_choice.h"

#include <QUrl>

#include "foundation/logging/app_log.h"

namespace quorvex {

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
