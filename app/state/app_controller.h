#pragma once
// AppController: the one place where the proxy is started and stopped, and
// where the core's answers and events are brought into the state holders.
// It owns the state container for the life of the process.
//
// Whether a start may go on is the start gate's (startup/start_gate.h):
// it drives the steps below.
//
//   auto controller = AppController::create(context, initialAppState(...), config, ports);
//   controller->attach();                       // core events, logger, core host hooks
//   auto outcome = co_await gate.start(controller, {});
//   co_await controller->stop();                // within 3 s, fails open
#include <qcoro/qcorotask.h>

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/core_event_hub.h"
#include "core/core_liveness.h"
#include "models/config.h"
#include "state/app_debouncer.h"
#include "state/app_state.h"
#include "state/apply_runner.h"
#include "state/controller_ports.h"
#include "state/derived_state.h"
#include "state/render_pause.h"
#include "state/state_container.h"
#include "state/update_tasks.h"

namespace quorvex {

class AppContext;
class CoreConnection;

inline constexpr std::chrono::milliseconds kStopBudget{3000};
inline constexpr std::chrono::milliseconds kStopListenerBudget{800};
inline constexpr std::chrono::milliseconds kGroupsFirstPause{250};
inline constexpr std::chrono::milliseconds kGroupsPauseJitter{100};

// What the user currently wants, whatever the core does.
struct DesiredVpnState {
  bool desired = false;
  int requestCount = 0;
  void set(bool wanted, const QString& reason);
  void resetForLogout() { set(false, QStringLiteral("auth-boundary")); }
};

// Set by every start that passed the start checks; only sign-out clears it.
struct UserStartIntentLatch {
  bool latched = false;
  void resetForLogout() { latched = false; }
};

// Who holds the recorded mixed port; probes of an older generation are stale.
struct MixedPortOwnership {
  bool foreign = false;
  std::optional<int> port;
  int generation = 0;
  int stopCount = 0;
};

struct StatusOptions {
  bool recordIntent = true;
  std::optional<StartupAttemptLease> lease;
  std::function<void(const ConfigApplyReceipt&)> onReceipt;
  bool isInit = false;
  bool critical = false;
  bool rethrow = false;
};

// How long a refused listener waits for an earlier core of ours to let the
// port go before it is asked for again.
inline constexpr std::chrono::milliseconds kPortReleaseWait{5'000};

class AppController : public std::enable_shared_from_this<AppController>, public CoreEventListener {
 public:
  using Guard = std::function<bool()>;

  static std::shared_ptr<AppController> create(AppContext& context, const AppState& app,
                                               const Config& config, ControllerPorts ports);
  ~AppController() override;
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  StateContainer& state() { return state_; }
  DerivedState& derived() { return *derived_; }
  AppDebouncer& debouncer() { return debouncer_; }
  BusyFlags& busy() { return busy_; }
  KeyedThrottle& throttle() { return throttle_; }
  RenderPause& renderPause() { return renderPause_; }
  GlobalRuntimeState& runtime() { return runtime_; }
  ListenerSequencer& listenerSequencer() { return listeners_; }
  DesiredVpnState& desiredState() { return desired_; }
  UserStartIntentLatch& startIntentLatch() { return latch_; }
  MixedPortOwnership& mixedPortOwnership() { return mixedPort_; }
  // A start request passed the start checks; every stop clears it.
  bool startRequested() const { return startRequested_; }
  ControllerPorts& ports() { return ports_; }

  // Joins the core's events, the app logger's in-app list, the core log
  // routing and the core host hooks; detach() (also on destruction) leaves.
  void attach();
  void detach();
  // The container stands and the controller is attached.
  bool isReady() const { return attached_; }

  // Applies awaited by a start in progress (the start gate's "a start is
  // pending"); restored on every exit of the apply, also when it throws.
  int applyInFlight() const { return applyInFlight_; }
  bool attachFailed() const { return ports_.attachFailed(); }

  // The main window was hidden or shown again (the shell calls these).
  void windowHidden() { renderPause_.windowHidden(); }
  void windowShown() { renderPause_.resumeRendering(); }

  // ---- start and stop -----------------------------------------------------
  // A start passed the gate's checks: the intent latch and the request
  // flag (the user's wish is the gate's to record).
  void markStartRequested();
  // False, and logged, once a start-up attempt's lease no longer holds.
  bool leaseHolds(const std::optional<StartupAttemptLease>& lease, const char* stage) const;
  // An apply counted as a start in progress (a start's, the takeover's).
  QCoro::Task<ConfigApplyReceipt> applyForStart(ApplyOptions options);
  // The listeners of a start whose lease holds, then the update tasks;
  // false when the core refused its listener and nothing started.
  QCoro::Task<bool> startNative(std::optional<StartupAttemptLease> lease);
  QCoro::Task<StartRequestOutcome> stop(StatusOptions options = {});
  // Listener start, then the update tasks when `allowed` still says so.
  QCoro::Task<> startVpn(QList<GlobalRuntimeState::UpdateTask> tasks, Guard allowed);
  QCoro::Task<bool> handleStop();
  // The two update tasks of a running proxy.
  QList<GlobalRuntimeState::UpdateTask> updateTasks();

  // ---- refresh ------------------------------------------------------------
  QCoro::Task<> updateGroups(Guard guard = {});
  void scheduleUpdateGroups();
  QCoro::Task<> refreshProviders(Guard guard = {});
  void setLoadingFlag(bool value);

  // The apply above the controller; the composition sets it once. Without
  // one an apply answers notApplied ("no-apply-pipeline") and logs an error.
  void setApplyRunner(ApplyRunner* runner) { applyRunner_ = runner; }
  ApplyRunner* applyRunner() const { return applyRunner_; }
  // One apply of the selected profile; refused after a failed attach.
  QCoro::Task<ConfigApplyReceipt> applyProfile(ApplyOptions options);
  // The apply's refusal after a failed attach: true (and logged) when the
  // start-up error screen owns the session; `what` names what was refused.
  bool refuseAfterFailedAttach(const QString& what) const;

  // Where the core's own delay reports go (the lines' delay store); none:
  // straight into the table.
  void setDelayRecorder(std::function<void(const Delay&)> record) { delayRecorder_ = std::move(record); }

  // The debounced apply of the current profile.
  void applyProfileDebounce(bool force = false);

  // ---- core events --------------------------------------------------------
  void onLog(const Log& entry) override;
  void onDelay(const Delay& delay) override;
  void onRequest(const TrackerInfo& connection) override;
  void onLoaded(const QString& providerName) override;

 private:
  AppController(AppContext& context, const AppState& app, const Config& config,
                ControllerPorts ports);
  Clock& clock() const { return ports_.clock ? *ports_.clock : appClock(); }
  // runApply counted in applyInFlight while it runs.
  // The core's refusal of a configuration is remembered until one is taken:
  // no system proxy points at a core running without what it was given.
  static QCoro::Task<ConfigApplyReceipt> watchedApply(std::weak_ptr<AppController> weak,
                                                      QCoro::Task<ConfigApplyReceipt> applying);
  static QCoro::Task<ConfigApplyReceipt> countedApply(std::shared_ptr<AppController> self,
                                                      ApplyOptions options);
  // The start's last check: attaching did not fail and the lease holds.
  Guard startPermission(std::optional<StartupAttemptLease> lease);

  static QCoro::Task<StartRequestOutcome> stopImpl(std::shared_ptr<AppController> self,
                                                   StatusOptions options);
  // False when the core refused its listener: nothing started. A caller
  // that withdrew leaves the listeners running, as a start.
  static QCoro::Task<bool> startVpnImpl(std::shared_ptr<AppController> self,
                                        QList<GlobalRuntimeState::UpdateTask> tasks,
                                        Guard allowed);
  static QCoro::Task<bool> handleStopImpl(std::shared_ptr<AppController> self);
  static QCoro::Task<> trafficTask(std::weak_ptr<AppController> weak);
  static QCoro::Task<> updateGroupsImpl(std::shared_ptr<AppController> self, Guard guard);
  static QCoro::Task<> refreshProvidersImpl(std::shared_ptr<AppController> self, Guard guard);
  static QCoro::Task<> loadedProvider(std::shared_ptr<AppController> self, QString name);
  void groupsFailed(const QString& error, const Guard& guard);
  // The link's health turned: a core that stops answering is told, and
  // after its budget handed to recovery when the user wants it on.
  void coreHealthChanged(bool degraded);
  void endUnansweringCore();
  // The recovery's state as it writes it into this state.
  bool recoveryIdle() const;

  AppContext* context_;
  std::weak_ptr<CoreConnection> connection_;
  ControllerPorts ports_;
  StateContainer state_;
  std::unique_ptr<DerivedState> derived_;
  AppDebouncer debouncer_;
  BusyFlags busy_;
  KeyedThrottle throttle_;
  RenderPause renderPause_;
  GlobalRuntimeState runtime_;
  ListenerSequencer listeners_;
  DesiredVpnState desired_;
  UserStartIntentLatch latch_;
  MixedPortOwnership mixedPort_;
  bool startRequested_ = false;
  ApplyRunner* applyRunner_ = nullptr;
  std::function<void(const Delay&)> delayRecorder_;
  int applyInFlight_ = 0;
  bool attached_ = false;
  QList<QMetaObject::Connection> connections_;
  std::optional<QPropertyNotifier> coreStatusMirror_;
  std::unique_ptr<CoreLiveness> liveness_;
  bool unanswered_ = false;
};

}  // namespace quorvex
