#pragma once
// The app updates' process-wide services in their starting state: the
// coordinator that turns the service's hints into a check and the registry
// of revoked builds.
#include <qcoro/qcorotask.h>

#include <QList>
#include <functional>

#include "models/enums/service_enums.h"

namespace quorvex {

// "[UpdateRefreshCoordinator]": turns the service's update hints into an
// update check after a random delay.
class UpdateRefreshCoordinator {
 public:
  UpdateRefreshCoordinator();

  HintJitterState phase = HintJitterState::idle;
  bool started = false;
  bool fetchInFlight = false;
  // Raised whenever a delayed check is scheduled or cancelled.
  int generation = 0;
  // The running build; below 1 counts as 0.
  int localBuild = 0;
  bool hintPush = false;
  bool waiterPending = false;
  // A whole number from lo to hi inclusive; the delay before a check.
  std::function<int(int lo, int hi)> random;

  // The checks the attach runs at start.
  QCoro::Task<> runStartupChecks();
};

// "[update-revoke]": the builds the service withdrew, and who hears of
// each newly revoked one.
class UpdateRevocationRegistry {
 public:
  using Listener = std::function<void(int versionCode)>;

  // In the order they were latched.
  QList<int> versionCodes;
  QList<Listener> listeners;
};

}  // namespace quorvex
