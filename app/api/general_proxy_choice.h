#pragma once
// The proxy choice of the app's general HTTP client (never the API's):
// "DIRECT" for 127.0.0.1, else "PROXY localhost:<mixed port>" while the core
// runs and is not suspended. The state comes in through `coreState`.
#include <QString>
#include <functional>

namespace quorvex {

struct CoreProxyState {
  bool started = false;
  bool suspended = false;
  int mixedPort = 0;
};
QString resolveProxyForUrl(const QString& url, const std::function<CoreProxyState()>& coreState);

}  // namespace quorvex
