/*
 * Turns each proxy state into a set or a clear of the desktop proxy and records whether it worked.
 * The feeder drops repeated states, holds at most one pending state and drains it through
 * SystemProxyLane::run. A set first waits for the core to hold the port; both directions are
 * offered to the root core, and the desktop writer steps in when that offer is not done. The
 * coroutines share their State by shared_ptr, so they can finish after the feeder or lane object
 * is gone, and the lane checks the service's lifetime after its waits.
 */
#include "tun_proxy/system_proxy_lane.h"

#include "l10n/localized_message.h"

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/json/json.h"
#include "foundation/logging/app_log.h"
#include "tun_proxy/linux_system_proxy_writer.h"
#include "tun_proxy/log_text.h"
#include "tun_proxy/proxy_owner_marker.h"
#include "tun_proxy/system_proxy_service.h"

namespace quorvex {

namespace {

// Gives set and clear, which are plain functions and not coroutines, a finished task to return
// when there is nothing to call.
QCoro::Task<bool> ready(bool value) {
  co_return value;
}

// A core that has just been started (or restarted by the recovery) binds
// its listener only once it has taken its configuration, a moment after it
// answers: the port is given that long before it counts as not ours.
constexpr std::chrono::milliseconds kCorePortWait{10000};
// With a limit of 10000 ms this makes about 100 checks before the wait gives up.
constexpr std::chrono::milliseconds kCorePortPoll{100};

// Only notHeld is a verdict on the port and is reported as a failure; superseded and gone end the
// run without touching the failure flag.
enum class PortWait { held, notHeld, superseded, gone };

QCoro::Task<PortWait> waitForCorePort(SystemProxyService* service, std::weak_ptr<void> alive,
                                      int port, std::function<bool()> superseded) {
  Clock& clock = appClock();
  const qint64 deadline = clock.monotonicMs() + kCorePortWait.count();
  while (true) {
    // Asked before the deadline test, so a port that the core took during the last sleep still
    // counts as held.
    if (service->ports().coreHoldsPort(port)) co_return PortWait::held;
    if (clock.monotonicMs() >= deadline) co_return PortWait::notHeld;
    co_await clock.sleep(kCorePortPoll);
    // The service may have been destroyed during the sleep, so this has to precede the next
    // coreHoldsPort call.
    if (alive.expired()) co_return PortWait::gone;
    if (superseded && superseded()) co_return PortWait::superseded;
  }
}

}  // namespace

bool RootCoreProxyLane::available() const {
  return static_cast<bool>(service_->ports().invokeRootCore);
}

// Strict about the type: {"ok":true} is done, while {"ok":1}, {"ok":"true"} and [] are not done
// but leave `error` alone. Only text that fails to parse fills it. The is_boolean test keeps
// get<bool> from throwing on another type.
bool RootCoreProxyLane::answerDone(const std::optional<QString>& answer, QString* error) {
  if (!answer || answer->isEmpty()) return false;
  try {
    const Json parsed = Json::parse(answer->toStdString());
    return parsed.is_object() && parsed.contains("ok") && parsed["ok"].is_boolean() &&
           parsed["ok"].get<bool>();
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
    return false;
  }
}

// Static, with every argument taken by value, so the coroutine does not depend on the
// RootCoreProxyLane that started it. A refusal, a bad answer and an exception all become false,
// which sends the caller on to the desktop writer.
QCoro::Task<bool> RootCoreProxyLane::offer(SystemProxyPorts::RootCoreInvoke invoke, QString verb,
                                           QString action, QString data, QString detail) {
  try {
    const std::optional<QString> answer = co_await invoke(action, data, kActionLimit);
    QString error;
    const bool done = answerDone(answer, &error);
    if (!error.isEmpty())
      appLog(QStringLiteral("[macos-suid-proxy] result parse failed (fail-open→plugin): %1 "
                            "result=%2")
                 .arg(error, answer.value_or(QString())),
             LogLevel::warning);
    appLog(QStringLiteral("[macos-suid-proxy] %1 via root core (%2) took=%3 result=%4")
               .arg(verb, detail, boolText(done), answer.value_or(QStringLiteral("null"))));
    co_return done;
  } catch (...) {
    appLog(QStringLiteral("[macos-suid-proxy] %1 failed (fail-open→plugin): %2")
               .arg(verb, describeException(std::current_exception())),
           LogLevel::warning);
    co_return false;
  }
}

// The bypass list travels as JSON text, an array of strings. It is serialized before offer starts,
// so the reference is not needed after this function returns.
QCoro::Task<bool> RootCoreProxyLane::set(int port, const QStringList& bypass) {
  if (!available()) return ready(false);
  Json list = Json::array();
  for (const QString& e : bypass) list.push_back(e.toStdString());
  return offer(service_->ports().invokeRootCore, QStringLiteral("set"),
               QStringLiteral("macosSetSystemProxy"), QString::fromStdString(list.dump()),
               QStringLiteral("port=%1 bypass=%2").arg(port).arg(bypass.size()));
}

QCoro::Task<bool> RootCoreProxyLane::clear(int port) {
  if (!available()) return ready(false);
  return offer(service_->ports().invokeRootCore, QStringLiteral("clear"),
               QStringLiteral("macosClearSystemProxy"), QString::number(port),
               QStringLiteral("port=%1").arg(port));
}

SystemProxyLane::SystemProxyLane(SystemProxyService& service)
    : service_(&service), state_(std::make_shared<State>()) {}

QCoro::Task<void> SystemProxyLane::run(ProxyState state, std::function<bool()> superseded) {
  return runOnce(service_, state_, std::move(state), std::move(superseded));
}

// Static and handed the shared State, so a lane destroyed during a wait does not take laneFlag and
// runs with it.
QCoro::Task<void> SystemProxyLane::runOnce(SystemProxyService* service,
                                           std::shared_ptr<State> state, ProxyState s,
                                           std::function<bool()> superseded) {
  ++state->runs;
  // The service is held by raw pointer only; this token is tested after each wait that could
  // outlast it, before the pointer is used again.
  const std::weak_ptr<void> alive = service->lifetime();
  RootCoreProxyLane root(*service);
  const QStringList bypass = mergeBypassList(s.bypass);
  bool failed = false;
  // A stop skips the wait below and passes the port checks with this initial value.
  PortWait port = PortWait::held;
  if (s.isStart && s.systemProxy) {
    QCoro::Task<PortWait> waiting = waitForCorePort(service, alive, s.port, superseded);
    port = co_await std::move(waiting);
  }
  // A newer state decides instead.
  if (port == PortWait::gone || port == PortWait::superseded) co_return;
  if (port == PortWait::notHeld) {
    // Another program's listener would receive the proxied traffic.
    appLog(QStringLiteral("[proxy] system proxy not set: port %1 is not held by our core")
               .arg(s.port),
           LogLevel::warning);
    service->setSystemProxyApplyFailed(true);
    if (service->mayShowResult(QStringLiteral("lane")))
      service->ports().showNotice(
          localizedMessage(QStringLiteral("Could not confirm that the local proxy port belongs to this app, so the system proxy was paused; please disconnect and connect again."),
                           QStringLiteral("homeConflictOwnershipText")),
          std::chrono::seconds(6));
    co_return;
  }
  if (s.isStart && s.systemProxy) {
    // Drops an earlier failure while this attempt runs; the last line of the run stores the new
    // outcome.
    service->setSystemProxyApplyFailed(false);
    service->ports().clearTakeoverWarningFlags();
    const bool rootDone = co_await root.set(s.port, bypass);
    if (alive.expired()) co_return;
    // The desktop exit may have begun while the root core was answering, so the question is asked
    // again before the desktop is written.
    if (!service->mayDispatch(QStringLiteral("lane"), s.port)) co_return;
    // Raised before the desktop write and kept even if that write fails, so the next clear still
    // includes the root core.
    state->laneFlag = true;
    // These values stand when the root core did the work: no desktop write follows, and the run
    // ends with failed = false.
    bool desktopDone = true;
    bool confirmed = true;
    if (!rootDone) {
      // On disk before the desktop changes: a crash right after the write
      // still leaves the next start what it needs to clear it.
      ProxyOwnerMarker marker = ownProxyOwnerMarker(s.port);
      const bool marked = co_await writeProxyOwnerMarker(std::move(marker));
      if (alive.expired()) co_return;
      // Without the marker on disk the desktop is not changed at all, and the run counts as
      // failed.
      if (!marked) {
        appLog(QStringLiteral("[proxy] system proxy not set: the owner marker could not be "
                              "written (port=%1)")
                   .arg(s.port),
               LogLevel::warning);
        service->setSystemProxyApplyFailed(true);
        co_return;
      }
      const DesktopWriteOutcome w =
          co_await service->setDesktopProxy(QStringLiteral("start"), s.port, bypass);
      if (alive.expired()) co_return;
      desktopDone = w.wrote;
      confirmed = w.verified;
    }
    // Only a write that succeeded but did not read back is retried. wrote=true, verified=false
    // followed by a good retry ends with failed=false; wrote=false goes straight to the failure
    // branch.
    if (desktopDone) {
      if (!confirmed) {
        if (!service->mayDispatch(QStringLiteral("lane-retry"), s.port)) co_return;
        const DesktopWriteOutcome retry =
            co_await service->setDesktopProxy(QStringLiteral("start-retry"), s.port, bypass);
        if (alive.expired()) co_return;
        confirmed = retry.wrote && retry.verified;
        if (!confirmed)
          appLog(QStringLiteral("[proxy] startProxy set but verify failed after retry (port=%1 "
                                "systemProxy=%2 bypass=%3)")
                     .arg(s.port)
                     .arg(boolText(s.systemProxy))
                     .arg(bypass.size()));
      }
      failed = !confirmed;
    } else {
      appLog(QStringLiteral("[proxy] startProxy failed — native apply incomplete (write, refresh, "
                            "or command) (port=%1 systemProxy=%2 bypass=%3)")
                 .arg(s.port)
                 .arg(boolText(s.systemProxy))
                 .arg(bypass.size()));
      failed = true;
    }
  } else {
    // With system-proxy mode off and nothing set by this lane, the root core is not asked. A stop
    // with the mode still on does ask it, whatever laneFlag says.
    const bool skipRoot = !s.systemProxy && !state->laneFlag;
    const bool rootDone = skipRoot ? false : co_await root.clear(s.port);
    if (alive.expired()) co_return;
    bool desktopDone = true;
    // Also reached when the root core was skipped. clearOwnDesktopProxy reports success for a
    // foreign proxy it leaves alone, so that is no failure here.
    if (!rootDone) {
      const DesktopWriteOutcome w =
          co_await service->clearOwnDesktopProxy(QStringLiteral("stop"), s.port);
      if (alive.expired()) co_return;
      desktopDone = w.wrote && w.verified;
    }
    state->laneFlag = false;
    if (!desktopDone)
      appLog(QStringLiteral("[proxy] stopProxy failed — native apply incomplete (write or "
                            "refresh); system proxy may still be set (isStart=%1 systemProxy=%2 "
                            "port=%3 relevant=true)")
                 .arg(boolText(s.isStart), boolText(s.systemProxy))
                 .arg(s.port));
    failed = !desktopDone;
  }
  service->setSystemProxyApplyFailed(failed);
}

SystemProxyFeeder::SystemProxyFeeder(std::shared_ptr<SystemProxyLane> lane)
    : state_(std::make_shared<State>()) {
  state_->lane = std::move(lane);
}

SystemProxyFeeder::~SystemProxyFeeder() {
  dispose();
}

// The running drain keeps State alive and sees disposed: a wait for the core port ends, and the
// loop stops after the current run.
void SystemProxyFeeder::dispose() {
  state_->disposed = true;
  state_->pending.reset();
}

void SystemProxyFeeder::proxyStateChanged(const ProxyState& state) {
  if (state_->previous && *state_->previous == state) return;
  // This is the last state reported here, not the last one applied, so a failed run is not
  // repeated for an equal state.
  state_->previous = state;
  submit(state);
}

// Goes straight to submit because the comparison in proxyStateChanged would drop an equal state;
// `previous` stays as it was.
void SystemProxyFeeder::isStartChanged(bool previous, bool next, bool suspended,
                                    const ProxyState& current) {
  if (previous && !next && suspended) submit(current);
}

void SystemProxyFeeder::submit(const ProxyState& state) {
  if (state_->disposed) return;
  state_->pending = state;
  // The task starts at once and runs detached. It raises draining before its first wait, so a
  // submit during a run only replaces pending.
  if (!state_->draining) drain(state_);
}

QCoro::Task<void> SystemProxyFeeder::drain(std::shared_ptr<State> state) {
  state->draining = true;
  while (state->pending && !state->disposed) {
    ProxyState next = std::move(*state->pending);
    // Must be emptied before the run: superseded tests it, and a leftover value would end the port
    // wait early and repeat the state.
    state->pending.reset();
    std::function<bool()> superseded = [state] {
      return state->pending.has_value() || state->disposed;
    };
    // A failing run is logged and the loop goes on, so one exception does not block the states
    // that follow.
    try {
      QCoro::Task<void> running = state->lane->run(std::move(next), std::move(superseded));
      co_await std::move(running);
    } catch (...) {
      appLog(QStringLiteral("[proxy] apply failed (fail-open): ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
  state->draining = false;
  // Lowering draining and taking the list out first means a waiter that submits or waits again
  // meets a finished drain and an empty list.
  auto waiters = std::move(state->idleWaiters);
  state->idleWaiters.clear();
  for (auto& w : waiters) w.complete();
}

QCoro::Task<void> SystemProxyFeeder::idle() {
  if (!state_->draining) co_return;
  Completer<void> done;
  state_->idleWaiters.push_back(done);
  co_await done.task();
}

}  // namespace quorvex
