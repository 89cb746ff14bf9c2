/*
 * A clock that stands still until a test advances it. Clock and timers share one state holding
 * both times and the schedule; a started timer enters itself there, and advancing takes the
 * earliest entry, moves time to it and runs its callback on the calling thread. Nothing is locked,
 * so all of it belongs on one thread.
 */
#include "fake_clock.h"

#include <map>
#include <utility>

#include "foundation/app_context.h"

namespace quorvex::test {

namespace {
class FakeTimer;
}

struct FakeClock::State {
  qint64 wallMs;
  qint64 monoMs;
  quint64 nextSeq = 0;
  // (due, start order) -> timer: the order in which timers fire.
  std::map<std::pair<qint64, quint64>, FakeTimer*> due;
};

namespace {

class FakeTimer final : public Timer {
 public:
  explicit FakeTimer(std::shared_ptr<FakeClock::State> state) : state_(std::move(state)) {}
  // Leaves the schedule so that no dangling pointer stays there. If the callback itself destroys
  // the timer, the flag tells the running fire call not to touch members any more.
  ~FakeTimer() override {
    unschedule();
    if (firing_) *firing_ = false;
  }
  void setSingleShot(bool singleShot) override { singleShot_ = singleShot; }
  bool isSingleShot() const override { return singleShot_; }
  void setCallback(std::function<void()> callback) override { callback_ = std::move(callback); }
  void start(std::chrono::milliseconds interval) override {
    unschedule();
    interval_ = std::max(interval, std::chrono::milliseconds(0));
    schedule(state_->monoMs + interval_.count());
  }
  void stop() override { unschedule(); }
  bool isActive() const override { return key_.has_value(); }
  std::chrono::milliseconds interval() const override { return interval_; }

  // Called by the clock once this timer is due and already taken off the
  // schedule.
  void fire(qint64 dueMs) {
    // The next turn is scheduled before the callback runs, so a stop or start made inside the
    // callback has the last word. It counts from the due time.
    key_.reset();
    // A repeating timer with no interval would never let time move on.
    if (!singleShot_) schedule(dueMs + std::max<qint64>(interval_.count(), 1));
    // A copy, because the callback may replace itself or destroy the timer while it runs.
    auto callback = callback_;
    bool alive = true;
    firing_ = &alive;
    if (callback) callback();
    if (alive) firing_ = nullptr;
  }

 private:
  void schedule(qint64 dueMs) {
    // The sequence number keeps keys unique and lets timers due at the same millisecond fire in
    // the order they were started.
    key_ = std::make_pair(dueMs, state_->nextSeq++);
    state_->due.emplace(*key_, this);
  }
  void unschedule() {
    if (key_) state_->due.erase(*key_);
    key_.reset();
  }

  std::shared_ptr<FakeClock::State> state_;
  std::function<void()> callback_;
  std::chrono::milliseconds interval_{0};
  bool singleShot_ = true;
  std::optional<std::pair<qint64, quint64>> key_;
  bool* firing_ = nullptr;
};

}  // namespace

FakeClock::FakeClock(qint64 wallMs, qint64 monotonicMs)
    : state_(std::make_shared<State>(State{wallMs, monotonicMs, 0, {}})) {}

FakeClock::~FakeClock() = default;

FakeClock& FakeClock::install(qint64 wallMs) {
  return install(AppContext::current(), wallMs);
}

FakeClock& FakeClock::install(AppContext& context, qint64 wallMs) {
  auto clock = std::make_unique<FakeClock>(wallMs);
  FakeClock& ref = *clock;
  context.service<ClockService>().replace(std::move(clock));
  return ref;
}

qint64 FakeClock::nowMs() const {
  return state_->wallMs;
}

qint64 FakeClock::monotonicMs() const {
  return state_->monoMs;
}

std::unique_ptr<Timer> FakeClock::createTimer() {
  return std::make_unique<FakeTimer>(state_);
}

// Steps from one due time to the next, so callbacks see the time they were due. A repeating 1 s
// timer started at 0 fires at 1, 2 and 3 s within one 3 s advance.
void FakeClock::advance(std::chrono::milliseconds by) {
  // Keep the state alive even if a callback replaces this clock.
  auto state = state_;
  const qint64 target = state->monoMs + std::max<qint64>(by.count(), 0);
  while (!state->due.empty() && state->due.begin()->first.first <= target) {
    auto it = state->due.begin();
    const qint64 dueMs = it->first.first;
    FakeTimer* timer = it->second;
    state->due.erase(it);
    state->wallMs += dueMs - state->monoMs;
    state->monoMs = dueMs;
    timer->fire(dueMs);
  }
  // A callback may have advanced past our target itself; time never goes back.
  if (target > state->monoMs) {
    state->wallMs += target - state->monoMs;
    state->monoMs = target;
  }
}

// Moves only the wall time; timers follow the monotonic time and keep their due times.
void FakeClock::setWallMs(qint64 wallMs) {
  state_->wallMs = wallMs;
}

int FakeClock::activeTimerCount() const {
  return static_cast<int>(state_->due.size());
}

qint64 FakeClock::nextDueMs() const {
  return state_->due.empty() ? -1 : state_->due.begin()->first.first;
}

std::vector<qint64> FakeClock::dueTimesMs() const {
  std::vector<qint64> out;
  for (const auto& entry : state_->due) out.push_back(entry.first.first);
  return out;
}

}  // namespace quorvex::test
