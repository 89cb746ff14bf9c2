#pragma once
// What happens when the application comes back to the foreground or goes
// to the background: the pollers pause and resume, rendering resumes, and
// once the next frame is drawn the resume work runs (a new public-address
// check, the environment scans, the TUN state, the account refresh).
//
//   AppLifecycleHandler lifecycle(controller, {.isAuthenticated = ..., ...});
//   lifecycle.resumed();        // the application became resumed
//   lifecycle.backgrounded();   // paused, hidden or detached
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/port_audit.h"
#include "models/enums/startup_enums.h"

namespace quorvex {

class AppController;

// Each hook may be empty: the step is then skipped.
struct AppResumePorts {
  // The LAN client tracker, then the quota enforcer (the network
  // environment's addLanPollers), then any other poller.
  std::function<void()> resumePollers;
  std::function<void()> pausePollers;
  // Runs the callback once after the next frame; default: a queued call.
  std::function<void(std::function<void()>)> afterNextFrame;
  // Each skips a run younger than 60 s and joins one in flight.
  std::function<void(const QString& reason)> runEnvironmentScan;
  std::function<void(const QString& reason)> runBlockerScan;
  // Hands the TUN state holder's value to the TUN controller unforced;
  // empty while there is no screen to show it on.
  std::function<void()> reapplyTunState;
  std::function<bool()> isAuthenticated;
  // The account refresh with the trigger appResume, not forced.
  std::function<QCoro::Task<>()> refreshAccount;
  std::function<QCoro::Task<>()> refreshPendingPurchases;
  QV_PORTS(resumePollers, pausePollers, afterNextFrame, runEnvironmentScan, runBlockerScan,
           reapplyTunState, isAuthenticated, refreshAccount, refreshPendingPurchases)
};

class AppLifecycleHandler {
 public:
  AppLifecycleHandler(std::weak_ptr<AppController> controller, AppResumePorts ports);
  ~AppLifecycleHandler();
  AppLifecycleHandler(const AppLifecycleHandler&) = delete;
  AppLifecycleHandler& operator=(const AppLifecycleHandler&) = delete;

  void resumed();
  void backgrounded();

  // The last change (resumed before the first); listeners hear every change
  // until their handle is dropped.
  AppLifecycleState state() const { return state_; }
  std::shared_ptr<void> listen(std::function<void(AppLifecycleState)> listener);

  // The resume work itself (run after the next frame by resumed()).
  QCoro::Task<> onAppResume();

 private:
  std::weak_ptr<AppController> controller_;
  AppResumePorts ports_;
  AppLifecycleState state_ = AppLifecycleState::resumed;
  std::vector<std::weak_ptr<std::function<void(AppLifecycleState)>>> listeners_;
  void tell(AppLifecycleState state);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The resume work for `controller`; free so nothing is held by reference.
QCoro::Task<> runAppResume(std::weak_ptr<AppController> controller, AppResumePorts ports);

}  // namespace quorvex
