#include "net_env/network_environment_host.h"

namespace quorvex {

NetworkEnvironmentHost::NetworkEnvironmentHost(std::vector<Watcher> watchers, QObject* view)
    : QObject(view), watchers_(std::move(watchers)) {
  // A failing watcher must not keep the shell from showing.
  try {
    for (const Watcher& w : watchers_)
      if (w.start) w.start();
  } catch (...) {
  }
}

NetworkEnvironmentHost::~NetworkEnvironmentHost() {
  try {
    for (const Watcher& w : watchers_)
      if (w.stop) w.stop();
  } catch (...) {
  }
}

}  // namespace quorvex
