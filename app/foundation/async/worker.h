#pragma once
// Blocking calls on a pool thread, resuming the awaiting coroutine on its
// own thread:
//
//   auto reading = runOnWorker([path] { return readWholeFile(path); });
//   QByteArray bytes = co_await std::move(reading);
//   auto checking = onWorkerWithin(2s, [ops, path] { return exists(*ops, path); });
//   BudgetResult<bool> r = co_await std::move(checking);
//
// The task is held in a local before it is awaited: g++ 12 destroys the
// captures of a lambda written inside the co_await expression twice.
//
// The call keeps running when the awaiter is given up (or its budget ends);
// it must therefore own (or share) everything it touches. A failure reaches
// the awaiter as the very exception the call threw.
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"

namespace quorvex {

namespace detail {

template <class R>
struct WorkerOutcome {
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
  std::exception_ptr error;
};

template <class R>
QCoro::Task<R> awaitWorker(QFuture<void> future, std::shared_ptr<WorkerOutcome<R>> outcome) {
  co_await future;
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

}  // namespace detail

// Runs `fn` on `pool`. Not a coroutine: the pool is used only here.
template <class F>
auto runOnWorker(QThreadPool& pool, F fn) -> QCoro::Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  // The job writes its outcome here and the awaiter moves it out: a future's
  // result would be handed over by copy, on the awaiting thread.
  auto outcome = std::make_shared<detail::WorkerOutcome<R>>();
  auto job = [fn = std::move(fn), outcome]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        outcome->value = true;
      } else {
        outcome->value.emplace(fn());
      }
    } catch (...) {
      outcome->error = std::current_exception();
    }
  };
  QFuture<void> future = QtConcurrent::run(&pool, std::move(job));
  return detail::awaitWorker<R>(std::move(future), std::move(outcome));
}

// Runs `fn` on the process-wide pool.
template <class F>
auto runOnWorker(F fn) -> QCoro::Task<std::invoke_result_t<F&>> {
  return runOnWorker(*QThreadPool::globalInstance(), std::move(fn));
}

// Runs `fn` on the process-wide pool and waits at most `limit` of `clock`;
// after a time-out the call goes on and `late` sees its end.
template <class F, class R = std::invoke_result_t<F&>>
QCoro::Task<BudgetResult<R>> onWorkerWithin(std::chrono::milliseconds limit, F fn,
                                            std::type_identity_t<LateHandler<R>> late,
                                            Clock& clock) {
  auto work = runOnWorker(std::move(fn));
  return withBudget<R>(std::move(work), limit, std::move(late), clock);
}

template <class F, class R = std::invoke_result_t<F&>>
QCoro::Task<BudgetResult<R>> onWorkerWithin(std::chrono::milliseconds limit, F fn,
                                            std::type_identity_t<LateHandler<R>> late = {}) {
  return onWorkerWithin(limit, std::move(fn), std::move(late), appClock());
}

// What is left of `budget`, on the budget's clock.
template <class F, class R = std::invoke_result_t<F&>>
QCoro::Task<BudgetResult<R>> onWorkerWithin(const Budget& budget, F fn,
                                            std::type_identity_t<LateHandler<R>> late = {}) {
  return onWorkerWithin(budget.remaining(), std::move(fn), std::move(late), budget.clock());
}

}  // namespace quorvex
