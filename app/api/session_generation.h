#pragma once
// Small services that sit with the API client and that other subsystems
// call: session-generation tests and a random identifier.
#include <QString>
#include <functional>

namespace quorvex {

class ApiSessionPort;

bool isAuthGenerationActive(const ApiSessionPort& session, quint64 generation);
// " where=<place> gen=<generation>→<current> active=<true|false>"
QString authGenerationLogSuffix(const ApiSessionPort& session, const QString& place,
                                quint64 generation);
// 8 upper-case hexadecimal digits of a random number below 4294967295.
QString randomHexId();

// The proxy choice of the app's general HTTP client (never the API's):
// "DIRECT" for 127.0.0.1, else "PROXY localhost:<mixed port>" while the core
// runs and is not suspended. The state comes in through `coreState`.
struct CoreProxyState {
  bool started = false;
  bool suspended = false;
  int mixedPort = 0;
};
QString resolveProxyForUrl(const QString& url, const std::function<CoreProxyState()>& coreState);

}  // namespace quorvex
