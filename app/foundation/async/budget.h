#pragma once
// Time budgets: wait at most N for a task, answer on time, and let the task
// finish underneath with a late handler that sees its real end.
//
//   auto r = co_await withBudget(readFile(path), std::chrono::seconds(10),
//       [](BudgetResult<QByteArray> late) { /* clean up, hand on */ });
//   if (r.timedOut()) ...; else if (r.failed()) log(r.errorMessage); else use(*r.value);
//
// Nested steps share one deadline:
//   Budget budget = Budget::fromNow(std::chrono::seconds(30));
//   co_await withBudget(stepOne(), budget, {});
//   co_await withBudget(stepTwo(), budget.capped(std::chrono::seconds(5)), {});
//
// The late handler runs only when the task ends after the time-out, also
// when the caller is gone; a failure with no late handler is logged, never
// thrown into the event loop.
#include <QString>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "foundation/async/clock.h"
#include "foundation/async/failure.h"

namespace quorvex {

enum class BudgetOutcome { done, failed, timedOut };

template <class T>
struct BudgetResult {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  BudgetOutcome outcome = BudgetOutcome::timedOut;
  std::optional<Stored> value;  // set when done
  std::exception_ptr error;     // set when failed
  QString errorMessage;         // describeException(error) when failed

  bool ok() const { return outcome == BudgetOutcome::done; }
  bool failed() const { return outcome == BudgetOutcome::failed; }
  bool timedOut() const { return outcome == BudgetOutcome::timedOut; }
  // Throws the task's failure again (no-op when not failed).
  void rethrowIfFailed() const {
    if (error) std::rethrow_exception(error);
  }

  static BudgetResult makeDone(Stored v) {
    BudgetResult r;
    r.outcome = BudgetOutcome::done;
    r.value.emplace(std::move(v));
    return r;
  }
  static BudgetResult makeFailed(std::exception_ptr e) {
    BudgetResult r;
    r.outcome = BudgetOutcome::failed;
    r.errorMessage = describeException(e);
    r.error = std::move(e);
    return r;
  }
  static BudgetResult makeTimedOut() { return BudgetResult{}; }
};

// Called with the task's real end (done or failed) when it came too late.
template <class T>
using LateHandler = std::function<void(BudgetResult<T>)>;

// A deadline on the monotonic clock, handed down so sub-steps get what is
// left of their caller's time.
class Budget {
 public:
  static Budget fromNow(std::chrono::milliseconds total);
  static Budget fromNow(std::chrono::milliseconds total, Clock& clock);

  std::chrono::milliseconds total() const { return total_; }
  std::chrono::milliseconds remaining() const;  // never negative
  std::chrono::milliseconds elapsed() const;
  bool expired() const { return remaining().count() <= 0; }
  qint64 deadlineMs() const { return deadlineMs_; }  // monotonic
  // The same deadline, or an earlier one `cap` from now.
  Budget capped(std::chrono::milliseconds cap) const;
  Clock& clock() const { return *clock_; }

 private:
  Budget(Clock* clock, qint64 startMs, qint64 deadlineMs, std::chrono::milliseconds total)
      : clock_(clock), startMs_(startMs), deadlineMs_(deadlineMs), total_(total) {}
  Clock* clock_;
  qint64 startMs_;
  qint64 deadlineMs_;
  std::chrono::milliseconds total_;
};

namespace detail {

// Logs a failure nobody will see otherwise.
void reportUnobservedFailure(const char* where, const std::exception_ptr& error);

template <class T>
struct BudgetRace {
  std::optional<BudgetResult<T>> end;  // the task's real end
  bool timedOut = false;
  std::coroutine_handle<> waiter;
  std::unique_ptr<Timer> timer;
  LateHandler<T> late;
};

template <class T>
struct BudgetRaceAwaiter {
  BudgetRace<T>* race;
  bool await_ready() const noexcept { return race->end.has_value() || race->timedOut; }
  void await_suspend(std::coroutine_handle<> h) noexcept { race->waiter = h; }
  void await_resume() const noexcept {}
};

template <class T>
QCoro::Task<BudgetResult<T>> captureEnd(QCoro::Task<T> task) {
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      co_return BudgetResult<T>::makeDone(std::monostate{});
    } else {
      co_return BudgetResult<T>::makeDone(co_await task);
    }
  } catch (...) {
    error = std::current_exception();
  }
  co_return BudgetResult<T>::makeFailed(error);
}

template <class T>
QCoro::Task<> driveBudget(QCoro::Task<T> task, std::shared_ptr<BudgetRace<T>> race) {
  BudgetResult<T> end = co_await captureEnd(std::move(task));
  if (race->timedOut) {
    auto late = std::move(race->late);
    race->timer.reset();
    if (late) {
      try {
        late(std::move(end));
      } catch (...) {
        reportUnobservedFailure("late handler", std::current_exception());
      }
    } else if (end.failed()) {
      reportUnobservedFailure("task after its time budget", end.error);
    }
    co_return;
  }
  race->end.emplace(std::move(end));
  if (race->timer) race->timer->stop();
  if (auto waiter = std::exchange(race->waiter, {})) waiter.resume();
}

template <class T>
QCoro::Task<BudgetResult<T>> awaitBudgetRace(std::shared_ptr<BudgetRace<T>> race) {
  if (!race->end && !race->timedOut) co_await BudgetRaceAwaiter<T>{race.get()};
  if (race->end) co_return std::move(*race->end);
  co_return BudgetResult<T>::makeTimedOut();
}

}  // namespace detail

// Races `task` against a timer of `clock`. Answers done or failed when the
// task ends within `budget`, timedOut otherwise; in that case the task keeps
// running and `lateHandler` (may be empty) gets its end.
template <class T>
QCoro::Task<BudgetResult<T>> withBudget(QCoro::Task<T> task, std::chrono::milliseconds budget,
                                        std::type_identity_t<LateHandler<T>> lateHandler,
                                        Clock& clock) {
  // Not a coroutine itself: the clock is used only here, before any wait.
  auto race = std::make_shared<detail::BudgetRace<T>>();
  race->late = std::move(lateHandler);
  detail::driveBudget<T>(std::move(task), race);
  if (!race->end) {
    race->timer = clock.createTimer();
    race->timer->setSingleShot(true);
    race->timer->setCallback([weak = std::weak_ptr(race)] {
      auto r = weak.lock();
      if (!r || r->end || r->timedOut) return;
      r->timedOut = true;
      if (auto waiter = std::exchange(r->waiter, {})) waiter.resume();
    });
    race->timer->start(budget);
  }
  return detail::awaitBudgetRace<T>(std::move(race));
}

template <class T>
QCoro::Task<BudgetResult<T>> withBudget(QCoro::Task<T> task, std::chrono::milliseconds budget,
                                        std::type_identity_t<LateHandler<T>> lateHandler = {}) {
  return withBudget<T>(std::move(task), budget, std::move(lateHandler), appClock());
}

// What is left of `budget`; an expired budget still lets a task that is
// already finished answer done.
template <class T>
QCoro::Task<BudgetResult<T>> withBudget(QCoro::Task<T> task, const Budget& budget,
                                        std::type_identity_t<LateHandler<T>> lateHandler = {}) {
  return withBudget<T>(std::move(task), budget.remaining(), std::move(lateHandler), budget.clock());
}

}  // namespace quorvex
