#pragma once
// The local rescue's critical clear of what the signed-in account left on
// this machine outside the secure store: the profiles with their files, the
// chained exit node, the user's rules, the internal-network settings, the
// per-account archives of those three, the traffic samples and the update
// state keys. Every stage logs its own failure and the next one runs.
//
//   LocalAccountStateCleaner cleaner(context, ports);
//   co_await cleaner.clear();
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>
#include "foundation/port_audit.h"

namespace quorvex {

class AppContext;
class StateContainer;

struct LocalAccountCleanerPorts {
  // The state the screens read; null when the controller is gone.
  std::function<StateContainer*()> state;
  // The traffic sampler's purge: true when verified.
  std::function<QCoro::Task<bool>()> purgeTrafficSamples;
  // Tests point the chained exit file elsewhere; none asks its service.
  std::optional<QString> chainExitPath;
  QV_PORTS(state, purgeTrafficSamples)
};

struct LocalAccountCleanerReport {
  int profiles = 0;
  int fileFailures = 0;
  bool updateStateCleared = false;
};

class LocalAccountStateCleaner {
 public:
  LocalAccountStateCleaner(AppContext& context, LocalAccountCleanerPorts ports);
  // Never throws.
  QCoro::Task<LocalAccountCleanerReport> clear();

 private:
  AppContext* context_;
  LocalAccountCleanerPorts ports_;
};

// Removes the five update-state keys; true when every removal landed and
// none is left.
QCoro::Task<bool> clearUpdateStateForReset(AppContext* context);

}  // namespace quorvex
