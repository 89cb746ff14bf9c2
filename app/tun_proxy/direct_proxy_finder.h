#pragma once
// HTTP clients that ignore the system proxy: the connectivity check reaches
// the service directly unless it is told to go through the proxy.
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <memory>

namespace quorvex {

class DirectProxyFinder : public QNetworkProxyFactory {
 public:
  // "DIRECT" for every address.
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;
};

// A new client whose proxy finder is a DirectProxyFinder.
std::unique_ptr<QNetworkAccessManager> makeDirectHttpClient();

}  // namespace quorvex
