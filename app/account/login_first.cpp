#include "account/login_first.h"

#include <chrono>
#include <stdexcept>
#include <vector>

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

using namespace std::chrono_literals;

namespace {

constexpr auto kSoftTimeout = 8s;
constexpr auto kHardCap = 90s;

QString u8(const char* text) { return QString::fromUtf8(text); }

QString phaseName(CoreStartupPhase p) {
  switch (p) {
    case CoreStartupPhase::idle: return QStringLiteral("Idle");
    case CoreStartupPhase::inProgress: return QStringLiteral("InProgress");
    case CoreStartupPhase::ready: return QStringLiteral("Ready");
    case CoreStartupPhase::failed: return QStringLiteral("Failed");
  }
  return {};
}

QString actionName(LoginFirstRetryAction a) {
  return a == LoginFirstRetryAction::closeApp ? QStringLiteral("closeApp") : QStringLiteral("loginRetry");
}

[[noreturn]] void notWired(const char* port) {
  throw std::logic_error(std::string("login-first: port ") + port + " is not wired");
}

}  // namespace

ConfigFetchOutcome localFetchFailure(const QString& message) {
  ConfigFetchOutcome o;
  o.error = message;
  o.code = -1;
  o.detail = message;
  o.hasDetails = false;
  o.applyState = ApplyObservation::notApplied;
  return o;
}

ConfigFetchOutcome slowStartOutcome() {
  ConfigFetchOutcome out = localFetchFailure(
      localizedMessage(QStringLiteral("The app is starting slowly; close it and open it again"),
                       QStringLiteral("startupSlowReopen")));
  out.slowStart = true;
  return out;
}

// --- orchestrator ------------------------------------------------------------

struct LoginFirstOrchestrator::Core {
  LoginFirstPorts ports;
  int counter = 0;
  std::optional<int> current;
  std::optional<SharedTask<>> running;
  std::unique_ptr<Timer> soft;
  std::unique_ptr<Timer> hard;
  LoginFirstState state;
  std::vector<std::function<void(const LoginFirstState&)>> listeners;

  void publish(LoginFirstState next) {
    state = std::move(next);
    auto listening = listeners;
    for (auto& l : listening) l(state);
  }
  void cancelTimers() {
    soft.reset();
    hard.reset();
  }
  CoreStartupPhase phase() const {
    if (!ports.coordinatorPhase) notWired("coordinatorPhase");
    return ports.coordinatorPhase();
  }
};

namespace {

using OrchestratorCore = LoginFirstOrchestrator::Core;

QCoro::Task<std::optional<ConfigFetchOutcome>> fetchNow(std::shared_ptr<OrchestratorCore> core) {
  if (!core->ports.fetchSubscription) notWired("fetchSubscription");
  auto fetch = core->ports.fetchSubscription();
  co_return co_await std::move(fetch);
}

QCoro::Task<bool> restartNow(std::shared_ptr<OrchestratorCore> core, QString reason) {
  if (!core->ports.restartStartup) notWired("restartStartup");
  auto restart = core->ports.restartStartup(std::move(reason));
  co_return co_await std::move(restart);
}

QCoro::Task<std::optional<ConfigFetchOutcome>> attemptBody(std::shared_ptr<OrchestratorCore> core, int n) {
  const CoreStartupPhase phase = core->phase();
  const QString coreStatus = core->ports.coreStatusText ? core->ports.coreStatusText() : QStringLiteral("unknown");
  appLog(QStringLiteral("[diag login-first attempt=%1] coord=%2 isInit=%3 coreStatus=%4 platform=linux")
             .arg(n)
             .arg(phaseName(phase), phase == CoreStartupPhase::ready ? "true" : "false", coreStatus));
  switch (phase) {
    case CoreStartupPhase::failed:
      appLog(QStringLiteral("[login-first] attempt %1 aborted early: CoreStartupCoordinator.isFailed; not "
                            "sending fetch (would waste 30s on readiness gate)")
                 .arg(n),
             LogLevel::warning);
      co_return slowStartOutcome();
    case CoreStartupPhase::ready: {
      auto fetch = fetchNow(core);
      co_return co_await std::move(fetch);
    }
    case CoreStartupPhase::inProgress: {
      appLog(QStringLiteral("[login-first] attempt %1 waiting for core startup (coordinator in progress); "
                            "will fetch only if ready")
                 .arg(n));
      auto restart = restartNow(core, QStringLiteral("login-first-inprogress-wait"));
      if (co_await std::move(restart)) {
        auto fetch = fetchNow(core);
        co_return co_await std::move(fetch);
      }
      appLog(QStringLiteral("[login-first] attempt %1 aborted: coordinator failed while waiting; not sending fetch")
                 .arg(n),
             LogLevel::warning);
      co_return slowStartOutcome();
    }
    case CoreStartupPhase::idle: break;
  }
  appLog(QStringLiteral("[login-first] attempt %1 coord=Idle (post auth-boundary invalidate?) — invoking "
                        "restartStartup before fetch")
             .arg(n));
  auto restart = restartNow(core, QStringLiteral("login-first-idle-recover"));
  if (co_await std::move(restart)) {
    auto fetch = fetchNow(core);
    co_return co_await std::move(fetch);
  }
  appLog(QStringLiteral("[login-first] attempt %1 restartStartup ok=false; skip fetch — publish friendly failure directly")
             .arg(n),
         LogLevel::warning);
  co_return slowStartOutcome();
}

QCoro::Task<> runAttempt(std::shared_ptr<OrchestratorCore> core, int n) {
  std::optional<ConfigFetchOutcome> outcome;
  try {
    auto body = attemptBody(core, n);
    outcome = co_await std::move(body);
  } catch (...) {
    appLog(QStringLiteral("[login-first] attempt %1 threw: ").arg(n) + describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (core->current != n) {
    const QString result = !outcome ? QStringLiteral("null") : outcome->ok() ? QStringLiteral("true") : QStringLiteral("false");
    appLog(QStringLiteral("[login-first] attempt %1 orphaned (current=%2); silent exit outcome=%3")
               .arg(n)
               .arg(core->current ? QString::number(*core->current) : QStringLiteral("null"), result));
    co_return;
  }
  core->cancelTimers();
  core->running.reset();
  core->current.reset();
  LoginFirstState done;
  done.phase = LoginFirstPhase::finished;
  done.attempt = n;
  done.outcome = outcome ? *outcome : localFetchFailure(localizedMessage(
                                              QStringLiteral("Loading the configuration failed; please try again"),
                                              QStringLiteral("loginFirstNoOutcome")));
  core->publish(done);
}

}  // namespace

LoginFirstOrchestrator::LoginFirstOrchestrator(LoginFirstPorts ports) : core_(std::make_shared<Core>()) {
  core_->ports = std::move(ports);
}

LoginFirstOrchestrator::~LoginFirstOrchestrator() {
  // A running attempt may outlive the orchestrator; it must publish nothing.
  core_->current.reset();
  core_->cancelTimers();
  core_->listeners.clear();
}

void LoginFirstOrchestrator::start() {
  auto core = core_;
  if (core->running && core->running->isRunning() && core->current) return;
  const int n = ++core->counter;
  core->current = n;
  core->publish({LoginFirstPhase::starting, n, std::nullopt});
  appLog(QStringLiteral("[login-first] start attempt %1").arg(n));
  std::weak_ptr<Core> weak = core;
  core->soft = appClock().startSingleShot(kSoftTimeout, [weak, n] {
    auto c = weak.lock();
    if (!c || c->current != n || c->state.phase != LoginFirstPhase::starting) return;
    appLog(QStringLiteral("[login-first] soft timeout @8s (attempt %1); ui→preparing").arg(n));
    c->publish({LoginFirstPhase::preparing, n, std::nullopt});
  });
  core->hard = appClock().startSingleShot(kHardCap, [weak, n] {
    auto c = weak.lock();
    if (!c || c->current != n || c->state.phase == LoginFirstPhase::finished) return;
    const QString snapshot =
        c->ports.profileOwnerSnapshot ? c->ports.profileOwnerSnapshot() : QStringLiteral("owner=unknown");
    const bool applying = c->ports.isApplyingProfile && c->ports.isApplyingProfile();
    appLog(QStringLiteral("[login-first] hard cap @90s; ui→hardCapWaiting, attempt %1 stays valid in background — "
                          "%2 isApplyingProfile=%3")
               .arg(n)
               .arg(snapshot, applying ? "true" : "false"),
           LogLevel::warning);
    c->publish({LoginFirstPhase::hardCapWaiting, n, std::nullopt});
  });
  auto run = SharedTask<>::start(runAttempt(core, n));
  // A synchronous attempt has already finished and cleared its slot.
  if (core->current == n) core->running = run;
}

void LoginFirstOrchestrator::reset() {
  core_->cancelTimers();
  core_->running.reset();
  core_->current.reset();
  core_->publish({LoginFirstPhase::idle, core_->counter, std::nullopt});
}

void LoginFirstOrchestrator::manualRetry() {
  bool ready = false;
  try {
    ready = core_->phase() == CoreStartupPhase::ready;
  } catch (...) {
    appLog("[login-first] manual retry: coordinator state unreadable: " +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (ready) {
    appLog(QStringLiteral("[login-first] manual retry: restarting attempt (previous=%1)")
               .arg(core_->current ? QString::number(*core_->current) : QStringLiteral("null")));
    reset();
    start();
    return;
  }
  appLog(u8("[login-first] manual retry rejected: controller._init failed (isInitialized=false). User must "
            "restart app to recover (typically Windows helper/core cold-start race; second launch healthy)."),
         LogLevel::warning);
  core_->cancelTimers();
  core_->running.reset();
  core_->current.reset();
  core_->publish({LoginFirstPhase::finished, core_->counter, localFetchFailure(localizedMessage(
                           QStringLiteral("The app did not start properly; please close it and open it again"),
                           QStringLiteral("loginFirstStartupBroken")))});
}

const LoginFirstState& LoginFirstOrchestrator::state() const { return core_->state; }

void LoginFirstOrchestrator::onStateChanged(std::function<void(const LoginFirstState&)> listener) {
  core_->listeners.push_back(std::move(listener));
}

LoginFirstRetryAction LoginFirstOrchestrator::actionForCoordinatorState(CoreStartupPhase phase) {
  return phase == CoreStartupPhase::ready ? LoginFirstRetryAction::loginRetry : LoginFirstRetryAction::closeApp;
}

void LoginFirstOrchestrator::onStartupFailurePrimaryPressed(LoginFirstRetryAction drawn) {
  const LoginFirstRetryAction now = actionForCoordinatorState(core_->phase());
  if (now != drawn) {
    appLog(u8("[login-first] 忽略过期按钮点击:画的是 ") + actionName(drawn) + u8(",此刻应当是 ") + actionName(now) +
               u8(" (状态在本帧渲染之后、点击之前翻过面)。不执行任何动作,下一帧会画对。"),
           LogLevel::warning);
    return;
  }
  if (now == LoginFirstRetryAction::closeApp) {
    if (!core_->ports.closeOnlyExit) notWired("closeOnlyExit");
    core_->ports.closeOnlyExit();
  } else {
    if (!core_->ports.loginRetry) notWired("loginRetry");
    core_->ports.loginRetry();
  }
}

}  // namespace quorvex
