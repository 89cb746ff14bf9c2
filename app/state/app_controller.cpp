/*
 * Starts and stops the proxy and carries the core's answers, events and health into the state
 * holders. A start runs from markStartRequested through an apply to startNative, which brings up
 * the listeners and then the repeating run time and traffic tasks; stop undoes this within a time
 * budget and clears the figures. Work that spans an await takes a shared pointer to the controller
 * or locks a weak one, and results that may arrive late are checked against a guard, lease or
 * revision before they are written. attach() has to run after create(), because its callbacks need
 * the weak pointer that exists once a shared pointer owns the object.
 */
#include "state/app_controller.h"

#include "config_build/core_config_error.h"
#include "core/core_call_health.h"
#include "core/core_calls.h"
#include "core/core_connect.h"
#include "core/core_connection.h"
#include "core/core_crash.h"
#include "core/core_launch.h"
#include "core/core_log_events.h"
#include "core/core_port_probe.h"
#include "core/core_retry.h"
#include "core/core_status.h"
#include "core/core_traffic_poll.h"
#include "foundation/async/worker.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "foundation/logging/log_list_bridge.h"
#include "l10n/localized_message.h"
#include "state/skipped_rules_holder.h"

namespace quorvex {

namespace {

QString boolText(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The core answers some lists as JSON text, others as decoded JSON.
Json decodedAnswer(Json data) {
  if (!data.is_string()) return data;
  const std::string text = data.get<std::string>();
  // An empty text is not a JSON document and would make the parse fail, so it is turned into a
  // JSON null first. Text that is present but malformed still throws from the parse below, and for
  // the groups that error ends up in the catch of updateGroupsImpl.
  if (text.empty()) return nullptr;
  return Json::parse(text);
}

// Gives the answer as JSON text whichever form it came in. A string is returned as it stands,
// because dumping it would add quotes and escapes around text that is to be parsed again; a
// decoded value such as the array [1,2] is dumped back to "[1,2]". A null answer gives an empty
// string, which callers test before parsing.
QString answerText(const std::optional<CoreAnswer>& answer) {
  const Json data = answerData(answer);
  if (data.is_null()) return {};
  if (data.is_string()) return QString::fromStdString(data.get<std::string>());
  return QString::fromStdString(data.dump());
}

}  // namespace

// ---- small records ---------------------------------------------------------------

bool StartupAttemptLease::isCurrent() const {
  // A lease without an owner function has nothing to be compared with and counts as current.
  // Otherwise both numbers must match: a lease with epoch 3 and token 6 is over once the owner
  // reports 3 and 7, even though the epoch is the same.
  if (!owner) return true;
  const auto [currentEpoch, currentToken] = owner();
  return currentEpoch == epoch && currentToken == token;
}

QString StartupAttemptLease::text() const {
  return QStringLiteral("StartupAttemptLease(epoch=%1, token=%2, current=%3)")
      .arg(epoch)
      .arg(token)
      .arg(boolText(isCurrent()));
}

// Having no lease at all means the caller is not tied to a start-up attempt, so it passes. A false
// result therefore implies that the lease holds a value, and leaseHolds relies on that when it
// dereferences it for the log.
bool isLeaseCurrent(const std::optional<StartupAttemptLease>& lease) {
  return !lease || lease->isCurrent();
}

void DesiredVpnState::set(bool wanted, const QString& reason) {
  // Counted before the comparison, so a repeated wish is still visible as a request: two calls
  // with true raise the count by 2 but change the state and write the log line once.
  ++requestCount;
  if (wanted == desired) return;
  desired = wanted;
  appLog(QStringLiteral("[desired] %1 (reason=%2)").arg(boolText(wanted), reason));
}

// ---- construction ------------------------------------------------------------------

std::shared_ptr<AppController> AppController::create(AppContext& context, const AppState& app,
                                                     const Config& config, ControllerPorts ports) {
  // The constructor is private, so std::make_shared could not reach it and the object is created
  // with new here. The returned shared pointer is what makes weak_from_this and shared_from_this
  // usable in the other methods.
  return std::shared_ptr<AppController>(new AppController(context, app, config, std::move(ports)));
}

// Members are initialised in the order the class declares them, and ports_ must stay ahead of
// those that take its clock. The two render hooks reach runtime_, which is built after
// renderPause_, so they may not run during construction. They copy the pause and resume functions
// out of ports_, where the moved argument now lives.
AppController::AppController(AppContext& context, const AppState& app, const Config& config,
                             ControllerPorts ports)
    : context_(&context),
      connection_(context.service<CoreLauncher>().connectionPtr()),
      ports_(std::move(ports)),
      state_(app, config),
      debouncer_(ports_.clock),
      busy_(state_.loadingProvider, ports_.clock),
      throttle_(ports_.clock),
      // Hidden for a while, nothing shows the run time and traffic figures:
      // their once-a-second round waits for the window.
      renderPause_(throttle_, RenderHooks{[this, pause = ports_.render.pause] {
                                            if (pause) pause();
                                            runtime_.holdUpdateTasks();
                                          },
                                          [this, resume = ports_.render.resume] {
                                            runtime_.releaseUpdateTasks();
                                            if (resume) resume();
                                          }}),
      runtime_(ports_.clock),
      listeners_(connection_, ports_.clock) {
  // Built over state_ and declared after it in the class, so it is destroyed before the container
  // it reads from.
  derived_ = std::make_unique<DerivedState>(state_, DerivedStatePorts{ports_.isSignedIn});
}

AppController::~AppController() {
  detach();
}

void AppController::attach() {
  if (attached_) return;
  attached_ = true;
  // Callbacks stored outside the controller capture this weak pointer. A strong one would let the
  // context's services keep the controller alive, and the destructor, which calls detach(), would
  // not run.
  std::weak_ptr<AppController> weak = weak_from_this();
  auto link = connection_.lock();
  if (link) {
    link->eventHub().addListener(this);
    // The state is written before coreHealthChanged runs, so whatever a recovery triggers there
    // already finds the core marked as unreachable.
    connections_.append(QObject::connect(&link->health(), &CoreCallHealthTracker::degradedChanged,
                                         [weak](bool degraded) {
                                           if (auto self = weak.lock()) {
                                             self->state_.coreIpcUnreachableProvider.set(degraded);
                                             self->coreHealthChanged(degraded);
                                           }
                                         }));
    // A signal reaches just the connections that exist when it is emitted, so the health as it
    // stands now is read once by hand. The core status below is handled the same way: copied
    // first, then followed by a notifier.
    state_.coreIpcUnreachableProvider.set(link->health().isDegraded());
  }
  auto& coreStatus = context_->service<CoreStatusProvider>().status;
  state_.coreStatusProvider.set(coreStatus.value());
  liveness_ = std::make_unique<CoreLiveness>(
      connection_,
      [weak] {
        auto self = weak.lock();
        return self && self->state_.coreStatusProvider.value() == CoreStatus::connected;
      },
      clock());
  liveness_->start();
  // The lambda refers to the status property inside the context's service, so the notifier must go
  // before that service does. detach() resets it, which ends the subscription.
  coreStatusMirror_ = coreStatus.addNotifier([weak, &coreStatus] {
    if (auto self = weak.lock()) self->state_.coreStatusProvider.set(coreStatus.value());
  });

  context_->service<CoreLogRouting>().appendToLogs = [weak](const Log& entry) {
    if (auto self = weak.lock()) appendToListState(self->state_.logsProvider, entry);
  };
  context_->service<LogListBridge>().attach(
      [weak] {
        auto self = weak.lock();
        return self && self->isReady();
      },
      [weak](const Log& entry) {
        // In place: an app log line may be written while a holder notifies.
        if (auto self = weak.lock()) self->state_.logsProvider.value().add(entry);
      });

  // A skipped-rules notice stays current only under the sign-in it came from.
  context_->service<SkippedRulesNoticeHolder>().setAuthGenerationCheck([weak](qint64 owner) {
    auto self = weak.lock();
    return self && owner == self->ports_.accountGeneration() && !self->ports_.session().invalidated;
  });

  auto& hooks = context_->service<CoreHostHooks>();
  // This lambda is itself a coroutine, and its capture lives in the lambda object, not in the
  // coroutine frame. The weak pointer is therefore read before the first suspension and not
  // touched afterwards, so detach() can clear the hook while a refresh is still waiting. The guard
  // is a parameter and is kept by the frame.
  hooks.updateGroups = [weak](std::function<bool()> guard) -> QCoro::Task<> {
    auto self = weak.lock();
    if (!self) co_return;
    QCoro::Task<> refreshing = updateGroupsImpl(std::move(self), std::move(guard));
    co_await std::move(refreshing);
  };
  hooks.clientVersion = [weak] {
    auto self = weak.lock();
    return self ? self->state_.versionProvider.value() : 0;
  };
  // A recovery the core link asks for is recovery under way: the groups
  // refresh must not ask for it a second time.
  hooks.afterCrash.add(CoreCrashStep::state, QStringLiteral("AppController.recovering"), [weak] {
    if (auto self = weak.lock()) self->state_.startupRecoveryStateProvider.set(CoreRecoveryUiState::recovering);
  });
}

// May be called again without effect, as the destructor does after an explicit call. attached_ is
// cleared first, so isReady() turns false for the log bridge, and a groups refresh still under way
// stops asking the account port for its generation.
void AppController::detach() {
  if (!attached_) return;
  attached_ = false;
  // A controller kept alive by a call still in flight schedules no more
  // rounds against a context that is going.
  runtime_.stopUpdateTasks();
  liveness_.reset();
  if (auto link = connection_.lock()) link->eventHub().removeListener(this);
  for (const auto& c : connections_) QObject::disconnect(c);
  connections_.clear();
  coreStatusMirror_.reset();
  context_->service<CoreLogRouting>().appendToLogs = nullptr;
  context_->service<LogListBridge>().detach();
  auto& hooks = context_->service<CoreHostHooks>();
  hooks.updateGroups = nullptr;
  hooks.clientVersion = nullptr;
}

bool AppController::leaseHolds(const std::optional<StartupAttemptLease>& lease,
                               const char* stage) const {
  if (isLeaseCurrent(lease)) return true;
  appLog(QStringLiteral("[start-gate] startup attempt superseded at %1 — skip commit (%2)")
             .arg(QString::fromLatin1(stage), lease->text()),
         LogLevel::warning);
  return false;
}

QCoro::Task<ConfigApplyReceipt> AppController::applyProfile(ApplyOptions options) {
  // Wraps a ready receipt in a task, since this method is not a coroutine itself. The lambda
  // captures nothing and takes the receipt by value, so the returned task does not depend on this
  // local object or on the refusal built below.
  auto answer = [](ConfigApplyReceipt r) -> QCoro::Task<ConfigApplyReceipt> { co_return r; };
  if (ports_.attachFailed()) {
    ConfigApplyReceipt refused;
    refused.reason = QStringLiteral("attach-failed");
    return answer(refused);
  }
  if (!applyRunner_) {
    appLog(QStringLiteral("[controller] apply refused: no apply pipeline was installed"),
           LogLevel::error);
    ConfigApplyReceipt refused;
    refused.reason = QStringLiteral("no-apply-pipeline");
    return answer(refused);
  }
  // The runner's task is created here and handed on, and the watcher gets a weak pointer, so a
  // long apply does not by itself keep the controller alive.
  return watchedApply(weak_from_this(), applyRunner_->applyProfile(std::move(options)));
}

// Passes an apply's result or error through unchanged and records on the way whether the core took
// the configuration. A rejection sets the flag and an applied outcome clears it. Another exception
// or outcome leaves it as it was: after a rejection, an apply that fails for some different reason
// does not count as the core having taken a configuration.
QCoro::Task<ConfigApplyReceipt> AppController::watchedApply(
    std::weak_ptr<AppController> weak, QCoro::Task<ConfigApplyReceipt> applying) {
  bool refused = false;
  std::exception_ptr error;
  ConfigApplyReceipt receipt;
  try {
    receipt = co_await std::move(applying);
  } catch (const CoreConfigRejectedException&) {
    refused = true;
    error = std::current_exception();
  } catch (...) {
    error = std::current_exception();
  }
  // Tested after the error, because the receipt is still the default one when the apply threw.
  const bool taken = !error && (receipt.outcome == ConfigApplyOutcome::appliedHandoff ||
                                receipt.outcome == ConfigApplyOutcome::appliedLegacy);
  if (auto self = weak.lock(); self && (refused || taken)) {
    if (refused && !self->state_.configNotPushedProvider.value())
      appLog(QStringLiteral("[controller] the core refused the configuration; the system proxy "
                            "stands down until one is taken"),
             LogLevel::warning);
    self->state_.configNotPushedProvider.set(refused);
  }
  // Rethrown after the flag is written, so a caller that catches the rejection already sees the
  // new state.
  if (error) std::rethrow_exception(error);
  co_return receipt;
}

bool AppController::refuseAfterFailedAttach(const QString& what) const {
  if (!ports_.attachFailed()) return false;
  appLog(QStringLiteral("[controller] %1 refused: attaching failed, the start-up error screen "
                        "owns the session")
             .arg(what),
         LogLevel::warning);
  return true;
}

// ---- start and stop --------------------------------------------------------------

void AppController::markStartRequested() {
  // The two flags have different lifetimes. stopImpl and handleStopImpl clear startRequested_ but
  // leave the latch set, so after a stop it still tells that a start was once let through.
  latch_.latched = true;
  startRequested_ = true;
}

QCoro::Task<ConfigApplyReceipt> AppController::applyForStart(ApplyOptions options) {
  return countedApply(shared_from_this(), std::move(options));
}

QCoro::Task<bool> AppController::startNative(std::optional<StartupAttemptLease> lease) {
  return startVpnImpl(shared_from_this(), updateTasks(), startPermission(std::move(lease)));
}

QCoro::Task<ConfigApplyReceipt> AppController::countedApply(std::shared_ptr<AppController> self,
                                                            ApplyOptions options) {
  // The start gate reads the count as "a start is pending".
  ++self->applyInFlight_;
  std::exception_ptr error;
  ConfigApplyReceipt receipt;
  try {
    QCoro::Task<ConfigApplyReceipt> applying = self->applyProfile(std::move(options));
    receipt = co_await std::move(applying);
  } catch (...) {
    error = std::current_exception();
  }
  --self->applyInFlight_;
  if (error) std::rethrow_exception(error);
  co_return receipt;
}

// The returned guard runs in startVpnImpl once the listeners are up, since the lease may have been
// superseded during that wait. It answers false when the controller is gone. The attach check
// comes before the lease check, so the superseded message is logged just when the lease is the
// reason.
AppController::Guard AppController::startPermission(std::optional<StartupAttemptLease> lease) {
  std::weak_ptr<AppController> weak = weak_from_this();
  return [weak, lease = std::move(lease)] {
    auto self = weak.lock();
    return self && !self->ports_.attachFailed() && self->leaseHolds(lease, "after-start-listener");
  };
}

// The work is in a static coroutine that receives a shared pointer. A member coroutine would hold
// a bare this, which could be gone when it resumes after an await; the parameter in the frame
// keeps the controller alive until the stop is done. The other Impl methods follow the same
// pattern.
QCoro::Task<StartRequestOutcome> AppController::stop(StatusOptions options) {
  return stopImpl(shared_from_this(), std::move(options));
}

QCoro::Task<StartRequestOutcome> AppController::stopImpl(std::shared_ptr<AppController> self,
                                                         StatusOptions o) {
  self->startRequested_ = false;
  // With recordIntent false the proxy stops but the wish to have it on remains, so groupsFailed
  // and endUnansweringCore may still hand the core to recovery. With true the start intent is
  // withdrawn before the first await, so a recovery check made during the stop already sees that
  // nothing is wanted.
  if (o.recordIntent) {
    self->ports_.withdrawStartIntent();
    self->desired_.set(false, QStringLiteral("updateStatus(false)"));
  }
  ++self->mixedPort_.stopCount;
  bool confirmed = false;
  // The outer budget of 3000 ms covers a handleStopImpl that gives the listeners 800 ms of its
  // own, so slow listeners alone normally do not use it up. On a timeout or an error the method
  // goes on with the clean-up below and reports the stop as unconfirmed.
  QCoro::Task<BudgetResult<bool>> stopping =
      withBudget<bool>(handleStopImpl(self), kStopBudget, LateHandler<bool>(), self->clock());
  BudgetResult<bool> stopped = co_await std::move(stopping);
  if (stopped.timedOut()) {
    appLog(QStringLiteral("[stop] handleStop timed out @3s; proceeding fail-open"),
           LogLevel::warning);
  } else if (stopped.failed()) {
    appLog(QStringLiteral("[stop] handleStop threw: %1; proceeding fail-open")
               .arg(stopped.errorMessage),
           LogLevel::warning);
  } else {
    confirmed = *stopped.value;
  }
  // The ownership record starts over with a new generation. A port probe begun under generation 4
  // that answers now finds 5 and can be told as stale, so it does not mark the cleared port as
  // foreign.
  ++self->mixedPort_.generation;
  self->mixedPort_.foreign = false;
  self->mixedPort_.port.reset();
  // Not awaited: the traffic counters of the core start over.
  invokeCoreAction(self->connection_, CoreAction::resetTraffic);
  StateContainer& s = self->state_;
  // A fresh list with the old list's capacity: the samples go, the configured limit stays.
  s.trafficsProvider.set(CappedList<Traffic>(s.trafficsProvider.value().cap()));
  s.totalTrafficProvider.set(Traffic{});
  s.runTimeProvider.set(std::nullopt);
  s.checkIpNumProvider.increment();
  co_return confirmed ? StartRequestOutcome::stopRequested : StartRequestOutcome::stopUnconfirmed;
}

// Drops the result of startVpnImpl. A caller that must know whether the core refused its listener
// uses startNative, which passes it on.
QCoro::Task<> AppController::startVpn(QList<GlobalRuntimeState::UpdateTask> tasks, Guard allowed) {
  QCoro::Task<bool> starting = startVpnImpl(shared_from_this(), std::move(tasks), std::move(allowed));
  co_await std::move(starting);
}

QCoro::Task<bool> AppController::startVpnImpl(std::shared_ptr<AppController> self,
                                              QList<GlobalRuntimeState::UpdateTask> tasks,
                                              Guard allowed) {
  // A start time that is already set is kept, so asking for the listeners again while running does
  // not put the shown run time back to zero. It is set before the await, and the failure path
  // below has to take it back.
  if (!self->runtime_.startTime) self->runtime_.startTime = self->clock().nowMs();
  QCoro::Task<bool> listening = self->listeners_.startListeners();
  bool listens = co_await std::move(listening);
  const int port = self->state_.patchClashConfigProvider.value().mixedPort;
  CoreLauncher* launcher = &self->context_->service<CoreLauncher>();
  // The port is examined just when the core refused. The core's own process ids are what separates
  // an earlier core of ours from another program, and the rest of the method turns on that
  // difference.
  PortListener holder = listens ? PortListener::none : portListener(port, launcher->ownCorePids());
  if (!listens && holder != PortListener::other) {
    // Nobody else has the port: an earlier core of ours is still letting it
    // go. Once it is free the listener is asked for again, once.
    appLog(QStringLiteral("[vpn-start] the core refused its listener (port=%1, holder=%2) — "
                          "retrying once the port is free")
               .arg(port)
               .arg(holder == PortListener::ours ? QStringLiteral("our earlier core")
                                                 : QStringLiteral("none")),
           LogLevel::warning);
    // The deadline uses the monotonic clock, so a change of the system time neither cuts the wait
    // short nor stretches it. With 100 ms between looks and a limit of 5000 ms, the port is looked
    // at about 50 times at most.
    const qint64 until = self->clock().monotonicMs() + kPortReleaseWait.count();
    while (holder != PortListener::none && self->clock().monotonicMs() < until) {
      co_await self->clock().sleep(std::chrono::milliseconds(100));
      holder = portListener(port, launcher->ownCorePids());
    }
    // If our earlier core still has the port at the deadline, the listener is asked for once all
    // the same; if another program took it meanwhile, it is not. The holder is read again after
    // the second try because it decides which message the user gets.
    if (holder != PortListener::other) {
      QCoro::Task<bool> again = self->listeners_.startListeners();
      listens = co_await std::move(again);
      holder = portListener(port, launcher->ownCorePids());
    }
  }
  if (!listens) {
    appLog(QStringLiteral("[vpn-start] the core refused its listener (port=%1) — start failed")
               .arg(port),
           LogLevel::warning);
    self->runtime_.startTime.reset();
    // What another program would receive is our users' traffic, so nothing
    // counts as started; only a holder we did not start is named as one.
    self->ports_.showToast(
        holder == PortListener::other
            ? localizedMessage(QStringLiteral("Port %1 is already in use by another program, so the connection did not start. Choose another port in the port settings and try again."),
                               QStringLiteral("startPortTaken"))
                  .arg(port)
            : localizedMessage(QStringLiteral("The connection could not open port %1. Try again in a moment."),
                               QStringLiteral("startPortNotOpened"))
                  .arg(port));
    co_return false;
  }
  // Asked after the listeners are up, as the waits above may have lasted seconds. A withdrawn
  // start returns true because the listeners do run; what is left out is the update tasks. An
  // empty guard counts as permission.
  if (allowed && !allowed()) {
    appLog(QStringLiteral("[vpn-start] native START withdrawn after startListener — the caller "
                          "no longer allows it"),
           LogLevel::warning);
    co_return true;
  }
  self->runtime_.startUpdateTasks(std::move(tasks));
  co_return true;
}

QCoro::Task<bool> AppController::handleStop() {
  return handleStopImpl(shared_from_this());
}

// Clears the start time and ends the update tasks before it waits for the listeners, so no new
// round starts during the stop. Listeners that exceed their 800 ms are logged and the result is
// still true, so stopImpl treats the stop as unconfirmed just when this whole coroutine times out
// or throws.
QCoro::Task<bool> AppController::handleStopImpl(std::shared_ptr<AppController> self) {
  self->startRequested_ = false;
  self->runtime_.startTime.reset();
  self->runtime_.stopUpdateTasks();
  QCoro::Task<BudgetResult<bool>> stopping = withBudget<bool>(
      self->listeners_.stopListeners(), kStopListenerBudget, LateHandler<bool>(), self->clock());
  BudgetResult<bool> stopped = co_await std::move(stopping);
  if (stopped.timedOut())
    appLog(QStringLiteral("[stop] stopListener 超过 800ms 未返回,继续发起原生停止"),
           LogLevel::warning);
  co_return true;
}

QList<GlobalRuntimeState::UpdateTask> AppController::updateTasks() {
  std::weak_ptr<AppController> weak = weak_from_this();
  // The run time is computed from the start time in each round and not counted up, so rounds that
  // were held back cost no accuracy: started at 10000 and read at 13500 it gives 3500. Without a
  // start time the value is empty.
  GlobalRuntimeState::UpdateTask runTime = [weak]() -> QCoro::Task<> {
    if (auto self = weak.lock()) {
      const auto& started = self->runtime_.startTime;
      self->state_.runTimeProvider.set(
          started ? std::optional<qint64>(self->clock().nowMs() - *started) : std::nullopt);
    }
    co_return;
  };
  GlobalRuntimeState::UpdateTask traffic = [weak] { return trafficTask(weak); };
  return {runTime, traffic};
}

QCoro::Task<> AppController::trafficTask(std::weak_ptr<AppController> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  // The revision the round belongs to. The tasks can be stopped, or stopped and started again,
  // while the core is being asked; testing active() alone would miss the second case, where an old
  // sample would land in the new run's list.
  const int captured = self->runtime_.revision();
  const bool statistics = self->state_.appSettingProvider.value().onlyStatisticsProxy;
  auto stale = [&](const char* stage) {
    if (self->runtime_.active() && self->runtime_.revision() == captured) return false;
    appLog(QStringLiteral("[update-tasks] discarded task=updateTraffic stage=%1 "
                          "capturedRevision=%2 currentRevision=%3 active=%4")
               .arg(QString::fromLatin1(stage))
               .arg(captured)
               .arg(self->runtime_.revision())
               .arg(boolText(self->runtime_.active())));
    return true;
  };
  QCoro::Task<Traffic> current = fetchTraffic(self->connection_, statistics);
  const Traffic sample = co_await std::move(current);
  if (stale("traffic")) co_return;
  appendToListState(self->state_.trafficsProvider, sample);
  // Tested once more before the second question, so a round that is over does not ask the core for
  // totals it would throw away.
  if (stale("before-total")) co_return;
  QCoro::Task<Traffic> totals = fetchTotalTraffic(self->connection_, statistics);
  const Traffic total = co_await std::move(totals);
  if (stale("total")) co_return;
  self->state_.totalTrafficProvider.set(total);
}

// ---- refresh ---------------------------------------------------------------------

namespace {

// What a build needs besides the core's answer, filled from the state holders before the core is
// asked. The worker gets it by value and so does not read the holders from another thread.
struct GroupsInput {
  ProxiesSortType sort = ProxiesSortType::none;
  DelayTable delays;
  QString testUrl;
  SelectionMap selected;
};

// The build runs on a worker with copies of the tables.
QCoro::Task<QList<Group>> buildGroupsInWorker(Json data, GroupsInput input) {
  // The answer is decoded and released on the worker too.
  return runOnWorker([data = std::move(data), input = std::move(input)]() mutable {
    const Json decoded = decodedAnswer(std::move(data));
    return buildProxyGroups(decoded, input.sort, input.delays, input.selected, input.testUrl);
  });
}

QCoro::Task<QList<ExternalProvider>> decodeProvidersInWorker(QString text) {
  return runOnWorker([text = std::move(text)] {
    QList<ExternalProvider> out;
    const Json list = Json::parse(text.toStdString());
    for (const Json& item : list) out.append(ExternalProvider::fromJson(item));
    return out;
  });
}

QCoro::Task<QList<Group>> groupsAttempt(std::weak_ptr<CoreConnection> connection, GroupsInput input,
                                        std::function<bool()> guard) {
  // A withdrawn guard gives an empty list without asking the core. The retry test in
  // updateGroupsImpl then sees the same guard and ends the attempts, and the check after them
  // drops the empty list before it can replace the shown groups.
  if (guard && !guard()) co_return {};
  QCoro::Task<std::optional<CoreAnswer>> asking =
      invokeCoreAction(connection, CoreAction::getProxies);
  std::optional<CoreAnswer> answer = co_await std::move(asking);
  // The answer has two forms. Records already read are moved to the worker and built from
  // directly; anything else goes through the JSON path, where text is decoded first.
  if (auto* records = answer ? std::get_if<ProxiesAnswerPtr>(&*answer) : nullptr) {
    // Read straight from the line; built, and released, on the worker.
    auto fromRecords = runOnWorker([records = std::move(*records), input = std::move(input)] {
      return buildProxyGroups(*records, input.sort, input.delays, input.selected, input.testUrl);
    });
    QList<Group> groups = co_await std::move(fromRecords);
    co_return groups;
  }
  auto building = buildGroupsInWorker(answerData(std::move(answer)), std::move(input));
  QList<Group> groups = co_await std::move(building);
  co_return groups;
}

}  // namespace

QCoro::Task<> AppController::updateGroups(Guard guard) {
  return updateGroupsImpl(shared_from_this(), std::move(guard));
}

QCoro::Task<> AppController::updateGroupsImpl(std::shared_ptr<AppController> self, Guard guard) {
  appLog(QStringLiteral("updateGroups"));
  std::weak_ptr<CoreConnection> connection = self->connection_;
  std::weak_ptr<AppController> weak = self;
  // Runs anew for each attempt, so a retry builds with the sort order, delays and selections of
  // that moment and not with those from before the pause.
  std::function<QCoro::Task<QList<Group>>()> attempt = [weak, connection, guard] {
    GroupsInput input;
    if (auto s = weak.lock()) {
      // Read in this order: sort, delays, default test address, selections.
      input.sort = s->state_.proxiesStyleSettingProvider.value().sortType;
      input.delays = s->state_.delayDataSourceProvider.value();
      input.testUrl = s->state_.appSettingProvider.value().testUrl;
      const std::optional<Profile> profile = s->derived_->currentProfileProvider.value();
      input.selected = selectionMapOf(profile ? &*profile : nullptr);
    }
    return groupsAttempt(connection, std::move(input), guard);
  };
  // An empty list is taken as a core that is not ready yet and is asked for again, as long as the
  // guard still agrees.
  std::function<bool(const QList<Group>&)> retry = [guard](const QList<Group>& groups) {
    return groups.isEmpty() && (!guard || guard());
  };
  QList<Group> groups;
  QString failure;
  try {
    QCoro::Task<QList<Group>> attempts =
        retryWithBackoff<QList<Group>>(attempt, retry, kGroupsFirstPause, kGroupsPauseJitter, 2.0);
    groups = co_await std::move(attempts);
  } catch (...) {
    failure = describeException(std::current_exception());
  }
  if (!failure.isEmpty()) {
    self->groupsFailed(failure, guard);
    co_return;
  }
  if (guard && !guard()) {
    appLog(QStringLiteral("[ui-refresh] groups 结果迟到且已换主,丢弃(不覆盖新账号/新 profile)"),
           LogLevel::warning);
    co_return;
  }
  // Reached with an empty list too, when the retries ended without an error; the shown groups are
  // then emptied.
  self->state_.groupsProvider.set(std::move(groups));
}

// Clears the groups and, under narrow conditions, starts a recovery. All of these must hold: the
// link exists and is degraded, the user wants the proxy on, and no recovery is under way. A single
// failed refresh over a healthy link thus costs the list but leaves the core running. The guard
// comes first, because after a change of account both the list and the core belong to the new
// session.
void AppController::groupsFailed(const QString& error, const Guard& guard) {
  appLog(QStringLiteral("updateGroups error: %1 (3 attempts exhausted, see IPC health)").arg(error),
         LogLevel::warning);
  if (guard && !guard()) {
    appLog(QStringLiteral("[ui-refresh] groups 失败但已换主 → 既不清空、也不桥接 "
                          "recovery(那是新主的节点与新主的核)"),
           LogLevel::warning);
    return;
  }
  state_.groupsProvider.set({});
  auto link = connection_.lock();
  if (!link || !link->health().isDegraded()) return;
  try {
    if (!desired_.desired) {
      appLog(
          QStringLiteral("[updateGroups→recovery] IPC unhealthy but no user start intent — "
                         "leaving UI as coreUnreachable for user-driven manual retry"));
      return;
    }
    if (!recoveryIdle()) return;
    appLog(QStringLiteral("[updateGroups→recovery auto-bridged] IPC unhealthy + user start intent "
                          "+ recovery idle → auto markStartupFailed(coreDisconnected) for "
                          "self-heal (vs. user manual click \"重启核心\")"),
           LogLevel::warning);
    ports_.markStartupFailed(StartupFailureReason::coreDisconnected);
  } catch (...) {
    appLog(QStringLiteral("[updateGroups→recovery] bridge failed: %1")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
}

void AppController::coreHealthChanged(bool degraded) {
  if (!degraded) {
    // Remembers that an outage was reported, so the message about the core answering again appears
    // once and just after one.
    if (unanswered_) appLog(QStringLiteral("[core-health] the core answers again"));
    unanswered_ = false;
    return;
  }
  unanswered_ = true;
  appLog(QStringLiteral("[core-health] the core is not answering (3 of its last 5 calls failed); "
                        "shown as unreachable"),
         LogLevel::warning);
  endUnansweringCore();
}

bool AppController::recoveryIdle() const {
  return state_.startupRecoveryStateProvider.value() == CoreRecoveryUiState::idle;
}

void AppController::endUnansweringCore() {
  if (!desired_.desired) {
    appLog(QStringLiteral("[core-health] not answering, but no start intent — left unreachable "
                          "for the user's retry"));
    return;
  }
  // A core that is not connected has no live session to end here, and a recovery under way is not
  // started a second time. Together with the intent check above, this keeps a repeated report from
  // interrupting a recovery in progress.
  if (state_.coreStatusProvider.value() != CoreStatus::connected || !recoveryIdle()) return;
  // Three misses in a row already were its grace: while it is kept the
  // desktop's traffic goes nowhere.
  appLog(QStringLiteral("[core-health] not answering while the proxy is wanted — the core is "
                        "ended and recovered as after a crash"),
         LogLevel::warning);
  context_->service<CoreCrashHandler>().onCoreHung(QStringLiteral("the core is not answering"));
}

void AppController::scheduleUpdateGroups() {
  std::weak_ptr<AppController> weak = weak_from_this();
  // The refresh belongs to the session it was asked in: one that runs or
  // answers after a sign-out would read back the old account's groups.
  auto generation = [](const AppController& c) {
    // Without an account port the generation is 0 on both sides of the comparison, so the refresh
    // is not held back.
    return c.ports_.accountGeneration ? c.ports_.accountGeneration() : qint64(0);
  };
  const qint64 session = generation(*this);
  // A detached controller (the client going) no longer asks the account side.
  Guard sameSession = [weak, session, generation] {
    auto self = weak.lock();
    return self && (!self->attached_ || generation(*self) == session);
  };
  debouncer_.debounce(FunctionTag::updateGroups, [weak, sameSession] {
    auto self = weak.lock();
    if (!self) return;
    if (!sameSession()) {
      appLog(QStringLiteral("[ui-refresh] groups refresh asked in an ended session; dropped"));
      return;
    }
    // The returned task is not awaited. Dropping a QCoro task does not cancel its coroutine, which
    // holds the controller through its own parameter, and failures are caught and logged inside
    // it.
    updateGroupsImpl(self, sameSession);
  });
}

QCoro::Task<> AppController::refreshProviders(Guard guard) {
  return refreshProvidersImpl(shared_from_this(), std::move(guard));
}

// The guard is asked twice: first to save the call to the core, then because the owner may have
// changed while the answer was on its way. An empty answer is a valid result and empties the
// provider list. Unlike the groups refresh, this one has no catch, so a malformed answer throws to
// whoever awaits it.
QCoro::Task<> AppController::refreshProvidersImpl(std::shared_ptr<AppController> self,
                                                  Guard guard) {
  if (guard && !guard()) {
    appLog(QStringLiteral("[ui-refresh] providers 已换主,跳过(不付这次 IPC)"), LogLevel::warning);
    co_return;
  }
  QCoro::Task<std::optional<CoreAnswer>> asking =
      invokeCoreAction(self->connection_, CoreAction::getExternalProviders);
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  const QString text = answerText(answer);
  QList<ExternalProvider> providers;
  if (!text.isEmpty()) {
    auto decoding = decodeProvidersInWorker(text);
    providers = co_await std::move(decoding);
  }
  if (guard && !guard()) {
    appLog(QStringLiteral("[ui-refresh] providers 结果迟到且已换主,丢弃(不覆盖新账号/新 profile)"),
           LogLevel::warning);
    co_return;
  }
  self->state_.providersProvider.set(std::move(providers));
}

void AppController::setLoadingFlag(bool value) {
  // Writing the flag is kept from throwing into the refresh around it: a failure is logged and the
  // refresh can go on.
  try {
    state_.groupsLoadingProvider.set(value);
  } catch (...) {
    appLog(QStringLiteral("[ui-refresh] loading 标志写失败(忽略): %1")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
}

void AppController::applyProfileDebounce(bool force) {
  std::weak_ptr<AppController> weak = weak_from_this();
  debouncer_.debounce(FunctionTag::applyProfile, [weak, force] {
    auto self = weak.lock();
    if (!self) return;
    ApplyOptions options;
    options.force = force;
    options.silence = true;
    // Started and not awaited, so errors are caught here, where no caller could receive them. The
    // lambda captures nothing and takes both values as parameters, which the coroutine frame
    // copies; captures would die with the lambda object at the end of this statement while the
    // apply is still running.
    [](std::shared_ptr<AppController> c, ApplyOptions o) -> QCoro::Task<> {
      try {
        QCoro::Task<ConfigApplyReceipt> applying = c->applyProfile(std::move(o));
        co_await std::move(applying);
      } catch (...) {
        appLog(QStringLiteral("[apply] debounced apply failed: %1")
                   .arg(describeException(std::current_exception())),
               LogLevel::warning);
      }
    }(self, options);
  });
}

// ---- core events -----------------------------------------------------------------

void AppController::onLog(const Log& entry) {
  onCoreLog(entry);
}

void AppController::onDelay(const Delay& delay) {
  // With a recorder installed the report goes there and the table is not written here. Without
  // one, a missing or negative value is stored as no value, while 0 is kept: -1 becomes empty, 120
  // stays 120.
  if (delayRecorder_) {
    delayRecorder_(delay);
  } else {
    std::optional<int> value;
    if (delay.value && *delay.value >= 0) value = static_cast<int>(*delay.value);
    state_.setDelay(delay.url, delay.name, value, DelaySource::passive);
  }
  std::weak_ptr<AppController> weak = weak_from_this();
  // Delays are an input of the group build, so a new one calls for a refresh. Reports can come in
  // bursts and are gathered first; the refresh then passes through the debounce of
  // scheduleUpdateGroups, which other callers share.
  debouncer_.debounce(
      FunctionTag::updateDelay,
      [weak] {
        if (auto self = weak.lock()) self->scheduleUpdateGroups();
      },
      kCoreEventDebounce);
}

void AppController::onRequest(const TrackerInfo& connection) {
  appendToListState(state_.requestsProvider, connection);
}

void AppController::onLoaded(const QString& providerName) {
  // Started without waiting. The name is copied into the coroutine, because the reference given by
  // the caller may not outlive the first await.
  loadedProvider(shared_from_this(), providerName);
}

QCoro::Task<> AppController::loadedProvider(std::shared_ptr<AppController> self, QString name) {
  try {
    QCoro::Task<std::optional<CoreAnswer>> asking = invokeCoreAction(
        self->connection_, CoreAction::getExternalProvider, Json(name.toStdString()));
    const std::optional<CoreAnswer> answer = co_await std::move(asking);
    const QString text = answerText(answer);
    if (!text.isEmpty()) {
      const ExternalProvider loaded = ExternalProvider::fromJson(Json::parse(text.toStdString()));
      // The list is written just when a provider of that name was found and replaced. An answer
      // for a name that is not in the list changes nothing.
      if (auto replaced = replaceProviderByName(self->state_.providersProvider.value(), loaded))
        self->state_.providersProvider.set(std::move(*replaced));
    }
  } catch (...) {
    appLog(QStringLiteral("[provider] loaded %1 could not be read: %2")
               .arg(name, describeException(std::current_exception())),
           LogLevel::warning);
  }
  std::weak_ptr<AppController> weak = self;
  // Outside the try block, so the groups are refreshed even when the provider's details could not
  // be read: the core has reported it as loaded either way.
  self->debouncer_.debounce(
      FunctionTag::loadedProvider,
      [weak] {
        if (auto c = weak.lock()) c->scheduleUpdateGroups();
      },
      kCoreEventDebounce);
}

}  // namespace quorvex
