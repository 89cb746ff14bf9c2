#pragma once
// QCoro::waitFor never returns when the awaited task throws (its helper
// coroutine skips the loop's quit); this one hands the failure back.
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

namespace quorvex::test {

template <class T>
T waitRethrow(QCoro::Task<T> task) {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  auto capture =
      [](QCoro::Task<T> t) -> QCoro::Task<std::pair<std::optional<Stored>, std::exception_ptr>> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await t;
        co_return std::make_pair(std::optional<Stored>(std::monostate{}), std::exception_ptr());
      } else {
        co_return std::make_pair(std::optional<Stored>(co_await t), std::exception_ptr());
      }
    } catch (...) {
      co_return std::make_pair(std::optional<Stored>(), std::current_exception());
    }
  };
  auto [value, error] = QCoro::waitFor(capture(std::move(task)));
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// Any other awaitable (a call object that is no task): awaited in a task.
template <class A>
  requires(QCoro::Awaitable<A> && !requires { typename A::promise_type; })
auto waitRethrow(A awaitable) {
  using T = decltype(std::declval<A&>().operator co_await().await_resume());
  auto wrap = [](A a) -> QCoro::Task<T> { co_return co_await a; };
  return waitRethrow(wrap(std::move(awaitable)));
}

}  // namespace quorvex::test
