#pragma once
// A clock whose time moves only when the test says so.
//
//   auto& clock = FakeClock::install();        // into the current AppContext
//   auto task = codeThatSleeps();              // starts, waits on a fake timer
//   clock.advance(std::chrono::seconds(30));   // fires due timers in order
//   clock.setWallMs(someEarlierMs);            // steps wall time only
//
// advance() fires every timer that falls due in the span, in time order
// (ties in the order they were started), including timers started by
// callbacks during the advance; time reads inside a callback show the
// timer's due time. Sleeping coroutines resume inside advance().
#include <chrono>
#include <memory>
#include <vector>

#include "foundation/async/clock.h"

namespace quorvex::test {

class FakeClock final : public Clock {
 public:
  // 2024-01-01T00:00:00Z; the monotonic clock starts at an arbitrary offset.
  static constexpr qint64 kDefaultWallMs = 1704067200000;
  static constexpr qint64 kDefaultMonotonicMs = 1000000;

  explicit FakeClock(qint64 wallMs = kDefaultWallMs, qint64 monotonicMs = kDefaultMonotonicMs);
  ~FakeClock() override;

  // Installs a new FakeClock as the clock of `context` (default: current).
  static FakeClock& install(qint64 wallMs = kDefaultWallMs);
  static FakeClock& install(AppContext& context, qint64 wallMs = kDefaultWallMs);

  qint64 nowMs() const override;
  qint64 monotonicMs() const override;
  std::unique_ptr<Timer> createTimer() override;

  // Moves wall and monotonic time forward, firing due timers on the way.
  void advance(std::chrono::milliseconds by);
  // Fires timers that are already due (zero-delay timers).
  void runDue() { advance(std::chrono::milliseconds(0)); }
  // Steps the wall clock (forward or back); monotonic time stays.
  void setWallMs(qint64 wallMs);
  // Timers currently started and not yet fired or stopped.
  int activeTimerCount() const;
  // Monotonic time of the next due timer, or -1 with none active.
  qint64 nextDueMs() const;
  // Monotonic due times of every active timer, earliest first.
  std::vector<qint64> dueTimesMs() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvex::test
