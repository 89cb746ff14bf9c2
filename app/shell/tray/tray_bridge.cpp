/*
 * Merges change events from several sources into single runs of an async refresh. An event marks
 * the state dirty and arms a timer, and the timer starts refreshLoop, which repeats until no new
 * event came in during a run. The generation number ties timers, subscriptions and loops to one
 * start; stopping or destroying the bridge raises it, so late callbacks do nothing.
 */
#include "shell/tray/tray_bridge.h"

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

// Held by shared_ptr so that a refresh still in flight can finish after the bridge is gone.
struct TrayBridge::State {
  std::function<QCoro::Task<>()> refresh;
  Clock* clock = nullptr;
  bool started = false;
  const void* owner = nullptr;
  int generation = 0;
  bool dirty = false;
  bool running = false;
  int failures = 0;
  int successes = 0;
  std::unique_ptr<Timer> timer;
  QList<std::shared_ptr<void>> subscriptions;
  Clock& clockRef() const { return clock ? *clock : appClock(); }
};

namespace {

using StatePtr = std::shared_ptr<TrayBridge::State>;

void request(const StatePtr& s, int g);

void arm(const StatePtr& s, int g, std::chrono::milliseconds delay);

QCoro::Task<> refreshLoop(StatePtr s, int g) {
  if (s->running) co_return;  // the running pass sees the dirty flag
  s->running = true;
  // The flag is cleared before the refresh, so an event arriving during the await sets it again
  // and causes another pass.
  while (s->dirty && g == s->generation) {
    s->dirty = false;
    try {
      QCoro::Task<> refreshing = s->refresh();
      co_await refreshing;
      ++s->successes;
      s->failures = 0;
    } catch (...) {
      if (g != s->generation) break;
      const QString error = describeException(std::current_exception());
      // `failures` counts consecutive failures. With a limit of 3, failures one to three each arm
      // a retry and the fourth gives up and resets the count.
      if (s->failures >= kTrayBridgeRetryLimit) {
        s->failures = 0;
        appLog(QStringLiteral("[tray-bridge] refresh kept failing after %1 retries; giving up until the next "
                              "account event: ")
                       .arg(kTrayBridgeRetryLimit) +
                   error,
               LogLevel::warning);
      } else {
        if (s->failures++ == 0)
          appLog(QStringLiteral("[tray-bridge] refresh failed, retrying every %1ms up to %2 times (typical: "
                                "controller not attached yet): ")
                     .arg(kTrayBridgeRetry.count())
                     .arg(kTrayBridgeRetryLimit) +
                 error);
        s->dirty = true;
        // Cleared before leaving, or the retry would return at the check on top.
        s->running = false;
        if (!s->timer || !s->timer->isActive()) arm(s, g, kTrayBridgeRetry);
        co_return;
      }
      break;
    }
  }
  s->running = false;
  // Picks up events that came in after a restart while the old loop was still running; hence the
  // current generation and not `g`.
  if (s->dirty && s->started) arm(s, s->generation, kTrayBridgeDebounce);
}

void arm(const StatePtr& s, int g, std::chrono::milliseconds delay) {
  // The state owns the timer, so a strong capture would form a cycle.
  const std::weak_ptr<TrayBridge::State> weak = s;
  s->timer = s->clockRef().startSingleShot(delay, [weak, g] {
    auto state = weak.lock();
    if (!state) return;
    // The timer object stays alive until replaced; the loop runs detached.
    if (g == state->generation) refreshLoop(state, g);
  });
}

void request(const StatePtr& s, int g) {
  if (g != s->generation) return;
  s->dirty = true;
  // A pending timer is not pushed back, so a steady stream of events cannot delay the refresh
  // forever.
  if (!s->timer || !s->timer->isActive()) arm(s, g, kTrayBridgeDebounce);
}

}  // namespace

TrayBridge::TrayBridge(std::function<QCoro::Task<>()> refresh, Clock* clock) : state_(std::make_shared<State>()) {
  state_->refresh = std::move(refresh);
  state_->clock = clock;
}

TrayBridge::~TrayBridge() {
  state_->subscriptions.clear();
  state_->timer.reset();
  ++state_->generation;
}

void TrayBridge::start(const void* owner, const QList<Source>& sources) {
  // A second start only takes over ownership; its sources are ignored and the existing
  // subscriptions stay.
  if (state_->started) {
    if (owner != state_->owner) {
      appLog(QStringLiteral("[tray-bridge] ownership transferred to a new starter"));
      state_->owner = owner;
    }
    return;
  }
  state_->started = true;
  state_->owner = owner;
  const int g = ++state_->generation;
  const std::weak_ptr<State> weak = state_;
  for (const Source& source : sources)
    state_->subscriptions << source([weak, g] {
      if (auto s = weak.lock()) request(s, g);
    });
  // The first refresh needs no event.
  request(state_, g);
}

void TrayBridge::stop(const void* caller) {
  if (!state_->started) return;
  // After a handover, the previous owner's late stop must not end the new owner's run.
  if (caller != state_->owner) {
    appLog(QStringLiteral("[tray-bridge] stop ignored: caller is not the owner that started it"));
    return;
  }
  state_->owner = nullptr;
  state_->started = false;
  ++state_->generation;
  state_->subscriptions.clear();
  state_->timer.reset();
  state_->dirty = false;
  state_->failures = 0;
}

void TrayBridge::requestRefresh(int generation) { request(state_, generation); }
int TrayBridge::generation() const { return state_->generation; }
int TrayBridge::successCount() const { return state_->successes; }

}  // namespace quorvex
