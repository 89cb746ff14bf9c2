#pragma once
// Runs a blocking call on a pool thread and resumes the awaiting coroutine on
// its own thread. The call keeps running when the awaiter is given up; it
// must therefore own (or share) everything it touches.
#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace quorvex {

template <class F>
auto runOnWorker(F fn) -> QCoro::Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  struct Outcome {
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr error;
  };
  // The job writes its outcome here and the awaiter moves it out: a future's
  // result would be handed over by copy, on the awaiting thread.
  auto outcome = std::make_shared<Outcome>();
  // Named locals, not temporaries, inside co_await: GCC 12 may destroy a
  // temporary of a co_await expression twice.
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
  QFuture<void> future = QtConcurrent::run(std::move(job));
  co_await future;
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

}  // namespace quorvex
