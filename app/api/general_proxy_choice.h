#pragma once
// The proxy choice of the app's general HTTP clients (never the API's, which
// set their own): "DIRECT" for the local machine, else "PROXY
// localhost:<mixed port>" while the core runs and is not suspended.
#include <QNetworkProxyFactory>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace quorvex {

struct CoreProxyState {
  bool started = false;
  bool suspended = false;
  int mixedPort = 0;
};

QString resolveProxyForUrl(const QString& url, const std::function<CoreProxyState()>& coreState);

// The core's state as the general clients read it. Requests may be made
// on worker threads, so it is a snapshot its owner refreshes on its own
// thread.
class CoreProxySnapshot {
 public:
  void set(const CoreProxyState& state);
  CoreProxyState get() const;

 private:
  std::atomic<bool> started_{false};
  std::atomic<bool> suspended_{false};
  std::atomic<int> mixedPort_{0};
};

// The application's proxy factory: every client without a proxy of its own
// asks it. Sockets that are not URL requests (probes, local channels)
// always go direct.
class GeneralProxyFactory : public QNetworkProxyFactory {
 public:
  explicit GeneralProxyFactory(std::shared_ptr<const CoreProxySnapshot> core) : core_(std::move(core)) {}
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;

 private:
  std::shared_ptr<const CoreProxySnapshot> core_;
};

}  // namespace quorvex
