#pragma once
// Trailing-edge debouncing per key, and throttling, on Clock timers.
//
//   KeyedDebouncer debouncer_;
//   debouncer_.call("applyProfile", [w = QPointer(this)] { if (w) w->apply(); },
//                   std::chrono::milliseconds(300));   // latest call wins
//
//   Throttle throttle_{std::chrono::seconds(1)};       // trailing call on
//   throttle_.call([] { refresh(); });
//
// Callbacks run from the clock's timers; they may call in again (also for the
// same key) or destroy the debouncer. Destroying it drops what is pending.
#include <QHash>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "foundation/async/clock.h"

namespace quorvex {

class KeyedDebouncer {
 public:
  // Uses appClock() unless a clock is given.
  explicit KeyedDebouncer(Clock* clock = nullptr);
  ~KeyedDebouncer();
  KeyedDebouncer(const KeyedDebouncer&) = delete;
  KeyedDebouncer& operator=(const KeyedDebouncer&) = delete;

  // Runs fn `delay` after the last call for `key`; an earlier pending fn of
  // the key is replaced and its wait starts over.
  void call(const QString& key, std::function<void()> fn, std::chrono::milliseconds delay);
  // Drops the key's pending call; true when there was one.
  bool cancel(const QString& key);
  void cancelAll();
  // Runs the key's pending call now; true when there was one.
  bool flush(const QString& key);
  // Runs every pending call now, in the order they were first scheduled.
  void flushAll();
  bool isPending(const QString& key) const;
  int pendingCount() const;

 private:
  struct Entry;
  struct State;
  std::shared_ptr<State> state_;
};

class Throttle {
 public:
  // At most one run per `interval`. With `trailing`, a call inside the
  // interval is kept (the latest wins) and runs when the interval ends;
  // without it, such calls are dropped.
  explicit Throttle(std::chrono::milliseconds interval, bool trailing = true,
                    Clock* clock = nullptr);
  ~Throttle();
  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

  void call(std::function<void()> fn);
  // Drops a pending trailing call; the current interval still holds.
  void cancel();
  bool isPending() const;
  std::chrono::milliseconds interval() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
