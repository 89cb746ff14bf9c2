#pragma once
// QCoro::waitFor never returns when the awaited task throws (its helper
// coroutine skips the loop's quit); this one hands the failure back. A task
// that never ends fails the test after a generous guard instead of hanging
// the suite (QUORVEX_TEST_WAIT_GUARD_S, 300 s by default).
#include <qcoro/qcorotask.h>

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace quorvex::test {

inline int waitGuardMs() {
  const char* set = std::getenv("QUORVEX_TEST_WAIT_GUARD_S");
  const int seconds = set ? std::atoi(set) : 0;
  return (seconds > 0 ? seconds : 300) * 1000;
}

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
  struct Shared {
    std::optional<std::pair<std::optional<Stored>, std::exception_ptr>> result;
    QPointer<QEventLoop> loop;
  };
  auto shared = std::make_shared<Shared>();
  [](QCoro::Task<std::pair<std::optional<Stored>, std::exception_ptr>> running,
     std::shared_ptr<Shared> into) -> QCoro::Task<> {
    into->result = co_await running;
    if (into->loop) into->loop->quit();
  }(capture(std::move(task)), shared);
  if (!shared->result) {
    QEventLoop loop;
    shared->loop = &loop;
    QTimer::singleShot(waitGuardMs(), &loop, [&loop] { loop.quit(); });
    loop.exec();
  }
  if (!shared->result)
    throw std::runtime_error("waitRethrow: the awaited task did not end within " +
                             std::to_string(waitGuardMs() / 1000) + " s");
  auto [value, error] = std::move(*shared->result);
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
