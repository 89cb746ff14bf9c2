/*
 * Runs the watchers' start callbacks when the host is built and their stop callbacks when it is
 * destroyed, which happens at the latest with its parent view.
 */
#include "net_env/network_environment_host.h"
#include "foundation/logging/app_log.h"
#include "foundation/async/failure.h"

namespace quorvex {

NetworkEnvironmentHost::NetworkEnvironmentHost(std::vector<Watcher> watchers, QObject* view)
    : QObject(view), watchers_(std::move(watchers)) {
  // A failing watcher must not keep the shell from showing.
  try {
    for (const Watcher& w : watchers_)
      if (w.start) w.start();
  } catch (...) {
    appLog(QStringLiteral("[net-env] a watcher failed to start: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

NetworkEnvironmentHost::~NetworkEnvironmentHost() {
  // Destructors are noexcept, so an exception from a stop callback that got out of here would end
  // the process.
  try {
    for (const Watcher& w : watchers_)
      if (w.stop) w.stop();
  } catch (...) {
    appLog(QStringLiteral("[net-env] a watcher failed to stop: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

}  // namespace quorvex
