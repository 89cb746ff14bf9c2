#pragma once
// Blocks a test on a task, with the task's failure rethrown here (QCoro's
// waitFor never returns when the task throws).
#include <QCoroTask>
#include <exception>
#include <optional>

namespace quorvex::test {

namespace detail {
template <class T>
struct Caught {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::exception_ptr error;
};

template <class T>
QCoro::Task<Caught<T>> catching(QCoro::Task<T> task) {
  Caught<T> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out.value = true;
    } else {
      out.value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}
}  // namespace detail

template <class T>
T wait(QCoro::Task<T> task) {
  auto wrapped = detail::catching<T>(std::move(task));
  detail::Caught<T> out = QCoro::waitFor(std::move(wrapped));
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<T>) return std::move(*out.value);
}

}  // namespace quorvex::test
