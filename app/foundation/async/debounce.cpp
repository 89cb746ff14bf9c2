/*
 * Holds callbacks back on clock timers: the debouncer keeps one entry per key and runs it after a
 * quiet spell, while the throttle runs a call at once and then holds others back for an interval.
 * Both keep their data in a shared State, which timer callbacks reach through a weak pointer and
 * lock while they run. That lets a callback destroy its owner in the middle of its own run.
 */
#include "foundation/async/debounce.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace quorvex {

namespace {
Clock& pick(Clock* clock) {
  return clock ? *clock : appClock();
}
}  // namespace

struct KeyedDebouncer::Entry {
  std::function<void()> fn;
  std::unique_ptr<Timer> timer;
  quint64 seq = 0;
};

struct KeyedDebouncer::State {
  Clock* clock = nullptr;
  quint64 nextSeq = 0;
  QHash<QString, std::shared_ptr<Entry>> entries;

  // Takes the key's pending call off the books.
  std::function<void()> take(const QString& key) {
    auto it = entries.find(key);
    if (it == entries.end()) return {};
    auto entry = it.value();
    // The entry leaves the map before its function runs, so a call() from inside that function
    // makes a new entry with its own timer.
    entries.erase(it);
    auto fn = std::move(entry->fn);
    entry->timer.reset();  // may be the timer that is firing right now
    return fn;
  }
};

KeyedDebouncer::KeyedDebouncer(Clock* clock) : state_(std::make_shared<State>()) {
  state_->clock = clock;
}

KeyedDebouncer::~KeyedDebouncer() = default;

void KeyedDebouncer::call(const QString& key, std::function<void()> fn,
                          std::chrono::milliseconds delay) {
  auto& slot = state_->entries[key];
  if (!slot) {
    slot = std::make_shared<Entry>();
    // Later calls for the key keep this number: after a, b and a again, flushAll() still runs a
    // first.
    slot->seq = state_->nextSeq++;
    slot->timer = pick(state_->clock).createTimer();
    slot->timer->setSingleShot(true);
    // A shared pointer here would close a cycle, as State owns the entry, its timer and this
    // callback.
    slot->timer->setCallback([weak = std::weak_ptr(state_), key] {
      auto state = weak.lock();
      if (!state) return;
      auto fn = state->take(key);
      if (fn) fn();
    });
  }
  slot->fn = std::move(fn);
  slot->timer->start(delay);
}

bool KeyedDebouncer::cancel(const QString& key) {
  return static_cast<bool>(state_->take(key));
}

void KeyedDebouncer::cancelAll() {
  auto entries = std::move(state_->entries);
  state_->entries.clear();
}

bool KeyedDebouncer::flush(const QString& key) {
  auto state = state_;
  auto fn = state->take(key);
  if (!fn) return false;
  fn();
  return true;
}

void KeyedDebouncer::flushAll() {
  auto state = state_;
  std::vector<std::shared_ptr<Entry>> due;
  for (auto it = state->entries.begin(); it != state->entries.end(); ++it)
    due.push_back(it.value());
  state->entries.clear();
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->seq < b->seq; });
  // All timers go before the first function runs: one firing in a nested event loop would take a
  // newer entry of the same key too early.
  for (auto& entry : due) entry->timer.reset();
  for (auto& entry : due)
    if (entry->fn) entry->fn();
}

bool KeyedDebouncer::isPending(const QString& key) const {
  return state_->entries.contains(key);
}

int KeyedDebouncer::pendingCount() const {
  return static_cast<int>(state_->entries.size());
}

struct Throttle::State {
  std::chrono::milliseconds interval;
  bool trailing;
  std::unique_ptr<Timer> window;  // active while runs are held back
  std::function<void()> pending;

  void runNow(std::function<void()> fn, const std::shared_ptr<State>& keepAlive) {
    // Started before fn runs, so a call() made from inside fn falls within the window and is held
    // back or dropped.
    window->start(interval);
    auto hold = keepAlive;  // fn may destroy the Throttle
    fn();
  }
};

Throttle::Throttle(std::chrono::milliseconds interval, bool trailing, Clock* clock)
    : state_(std::make_shared<State>()) {
  state_->interval = std::max(interval, std::chrono::milliseconds(0));
  state_->trailing = trailing;
  state_->window = pick(clock).createTimer();
  state_->window->setSingleShot(true);
  // With an interval of 1000 ms and trailing on, calls at 0, 200 and 700 run the first at 0 and
  // the third at 1000, which opens a new window up to 2000. With nothing pending the window just
  // ends.
  state_->window->setCallback([weak = std::weak_ptr(state_)] {
    auto state = weak.lock();
    if (!state || !state->pending) return;
    auto fn = std::move(state->pending);
    state->pending = nullptr;
    state->runNow(std::move(fn), state);
  });
}

Throttle::~Throttle() = default;

void Throttle::call(std::function<void()> fn) {
  if (!fn) return;
  if (!state_->window->isActive()) {
    state_->runNow(std::move(fn), state_);
    return;
  }
  if (state_->trailing) state_->pending = std::move(fn);
}

void Throttle::cancel() {
  state_->pending = nullptr;
}

bool Throttle::isPending() const {
  return static_cast<bool>(state_->pending);
}

std::chrono::milliseconds Throttle::interval() const {
  return state_->interval;
}

}  // namespace quorvex
