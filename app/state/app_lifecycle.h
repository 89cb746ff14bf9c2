#pragma once
// What happens when the application comes back to the foreground or goes
// to the background: the pollers pause and resume, rendering resumes, and
// once the next frame is drawn the resume work runs (a new public-address
// check, the environment scans, the TUN state, the account refresh).
//
//   AppLifecycleHandler lifecycle(controller, {.isAuthenticated = ..., ...});
//   lifecycle.resumed();        // the application became resumed
//   lifecycle.backgrounded();   // paused or detached
//   lifecycle.windowHidden();   // to the tray: heard, nothing pauses
#include <qcoro/qcorotask.h>

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/json/enum_desc.h"
#include "foundation/placed_list.h"
#include "foundation/port_audit.h"
#include "models/enums/startup_enums.h"

namespace quorvex {

class AppController;

// The order of what pauses with the application and resumes with it;
// several steps at one place run in the order added. The poller places
// (the network environment's LAN client tracker and quota enforcer, then
// any other poller) pause and resume at once; the scans run after the next
// frame of a resume.
QV_ENUM(ResumeStep, lanClients, lanQuota, pollers, environmentScan, blockerScan);

class ResumeSteps {
 public:
  // `resume` runs when the application comes back, `pause` (poller places
  // only) when it goes to the background. A scan skips a run younger than
  // 60 s and joins one in flight.
  void add(ResumeStep place, QString name, std::function<void()> resume,
           std::function<void()> pause = {});
  // Work awaited after the signed-in account's refresh on a resume, in the
  // order added (the shop's pending purchases); a failing one is logged
  // under its name and the next runs.
  void addAfterAccountRefresh(QString name, std::function<QCoro::Task<>()> step);
  // The steps' names in the order they run (the work after the account's
  // refresh last).
  QStringList steps() const;
  void resumePollers();
  void pausePollers();
  void runScans();
  QCoro::Task<> runAfterAccountRefresh();

 private:
  struct Step {
    std::function<void()> resume;
    std::function<void()> pause;
  };
  void run(ResumeStep from, ResumeStep to, bool pause);
  PlacedList<ResumeStep, Step> entries_;
  std::vector<std::pair<QString, std::function<QCoro::Task<>()>>> afterAccount_;
  QSet<int> toldNotBuilt_;
};

// Each hook may be empty: the step is then skipped.
struct AppResumePorts {
  // Runs the callback once after the next frame; default: a queued call.
  std::function<void(std::function<void()>)> afterNextFrame;
  // Hands the TUN state holder's value to the TUN controller unforced;
  // empty while there is no screen to show it on.
  std::function<void()> reapplyTunState;
  std::function<bool()> isAuthenticated;
  // The account refresh with the trigger appResume, not forced.
  std::function<QCoro::Task<>()> refreshAccount;
  QV_PORTS(afterNextFrame, reapplyTunState, isAuthenticated, refreshAccount)
};

class AppLifecycleHandler {
 public:
  // `steps` may be filled before the handler stands (the composition's
  // subsystems register on it as they are built).
  AppLifecycleHandler(std::weak_ptr<AppController> controller, AppResumePorts ports,
                      std::shared_ptr<ResumeSteps> steps = std::make_shared<ResumeSteps>());
  ~AppLifecycleHandler();
  AppLifecycleHandler(const AppLifecycleHandler&) = delete;
  AppLifecycleHandler& operator=(const AppLifecycleHandler&) = delete;

  void resumed();
  // Paused or detached: the pollers pause.
  void backgrounded();
  // The window went to the tray or was minimised. The client runs on
  // behind it (other machines may be using its proxy), so nothing pauses;
  // listeners hear `hidden`.
  void windowHidden();

  // The last change (resumed before the first); listeners hear every change
  // until their handle is dropped.
  AppLifecycleState state() const { return state_; }
  std::shared_ptr<void> listen(std::function<void(AppLifecycleState)> listener);

  // The resume work itself (run after the next frame by resumed()).
  QCoro::Task<> onAppResume();
  // Where the subsystems add their pause, resume and scan steps.
  ResumeSteps& steps() { return *steps_; }

 private:
  std::weak_ptr<AppController> controller_;
  AppResumePorts ports_;
  std::shared_ptr<ResumeSteps> steps_;
  AppLifecycleState state_ = AppLifecycleState::resumed;
  std::vector<std::weak_ptr<std::function<void(AppLifecycleState)>>> listeners_;
  void tell(AppLifecycleState state);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The resume work for `controller`; free so nothing is held by reference.
// Its later steps run only while `handler` (the handler's life) stands: the
// ports reach services its owner takes down with it.
QCoro::Task<> runAppResume(std::weak_ptr<AppController> controller, AppResumePorts ports,
                           std::shared_ptr<ResumeSteps> steps, std::weak_ptr<bool> handler);

}  // namespace quorvex
