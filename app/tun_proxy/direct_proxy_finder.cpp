#include "tun_proxy/direct_proxy_finder.h"

namespace quorvex {

QList<QNetworkProxy> DirectProxyFinder::queryProxy(const QNetworkProxyQuery&) {
  return {QNetworkProxy(QNetworkProxy::NoProxy)};
}

std::unique_ptr<QNetworkAccessManager> makeDirectHttpClient() {
  auto client = std::make_unique<QNetworkAccessManager>();
  client->setProxyFactory(new DirectProxyFinder);  // owned by the client
  return client;
}

}  // namespace quorvex
