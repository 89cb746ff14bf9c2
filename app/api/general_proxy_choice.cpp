#include "api/general_proxy_choice.h"

#include <QHostAddress>
#include <QUrl>

#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

bool isLocalMachine(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

}  // namespace

QString resolveProxyForUrl(const QString& url, const std::function<CoreProxyState()>& coreState) {
  // The Parts name 127.0.0.1; every loopback host is the local machine too.
  if (isLocalMachine(QUrl(url).host())) return QStringLiteral("DIRECT");
  const CoreProxyState s = coreState ? coreState() : CoreProxyState{};
  appLog(QStringLiteral("find %1 proxy:%2 suspend:%3")
             .arg(QUrl(url).toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo))
             .arg(s.started ? "true" : "false")
             .arg(s.suspended ? "true" : "false"));
  if (s.started && !s.suspended && s.mixedPort > 0)
    return QStringLiteral("PROXY localhost:%1").arg(s.mixedPort);
  return QStringLiteral("DIRECT");
}

void CoreProxySnapshot::set(const CoreProxyState& state) {
  mixedPort_.store(state.mixedPort);
  suspended_.store(state.suspended);
  started_.store(state.started);
}

CoreProxyState CoreProxySnapshot::get() const { return {started_.load(), suspended_.load(), mixedPort_.load()}; }

QList<QNetworkProxy> GeneralProxyFactory::queryProxy(const QNetworkProxyQuery& query) {
  if (query.queryType() != QNetworkProxyQuery::UrlRequest) return {QNetworkProxy(QNetworkProxy::NoProxy)};
  const CoreProxyState state = core_ ? core_->get() : CoreProxyState{};
  const QString choice = resolveProxyForUrl(query.url().toString(), [state] { return state; });
  if (!choice.startsWith(QLatin1String("PROXY "))) return {QNetworkProxy(QNetworkProxy::NoProxy)};
  return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(state.mixedPort))};
}

}  // namespace quorvex
