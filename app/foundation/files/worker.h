#pragma once
// Runs a blocking call on a pool thread and resumes the awaiting coroutine on
// its own thread. The call keeps running when the awaiter is given up; it
// must therefore own (or share) everything it touches.
#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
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
  // Named locals, not temporaries, inside co_await: GCC 12 may destroy a
  // temporary of a co_await expression twice.
  auto job = [fn = std::move(fn)]() mutable {
    Outcome o;
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        o.value = true;
      } else {
        o.value.emplace(fn());
      }
    } catch (...) {
      o.error = std::current_exception();
    }
    return o;
  };
  auto future = QtConcurrent::run(std::move(job));
  Outcome out = co_await future;
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out.value);
}

}  // namespace quorvex
