#pragma once
// The network environment's watchers for as long as the main interface is
// shown: created with the shell's main view, it starts the proxy-ownership
// tracker, the conflict and environment scanners and whatever further
// watchers were added, and stops them again when the view goes. The
// watchers are process-wide and their starts idempotent, so a second host
// changes nothing.
//
//   auto* host = new NetworkEnvironmentHost(watchers, shellView);   // starts
//   // ... the view is destroyed: the host stops them
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

namespace quorvex {

class NetworkEnvironmentHost : public QObject {
  Q_OBJECT
 public:
  struct Watcher {
    QString name;
    std::function<void()> start;
    std::function<void()> stop;
  };
  // Started in order in one guarded run: a throw leaves the later ones
  // unstarted; stopped in the same order, likewise.
  NetworkEnvironmentHost(std::vector<Watcher> watchers, QObject* view);
  ~NetworkEnvironmentHost() override;

 private:
  std::vector<Watcher> watchers_;
};

}  // namespace quorvex
