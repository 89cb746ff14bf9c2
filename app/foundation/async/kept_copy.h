#pragma once
// co_return of a value that outlives the coroutine (a member, a cache, a
// shared state) hands the task a copy:
//
//   co_return keptCopy(cache_);
//
// A QCoro::Task's promise takes any non-const lvalue through a forwarding
// overload and moves from it, so `co_return cache_;` would leave the cache
// empty for the next caller. Locals need nothing: they end with the call.
namespace quorvex {

template <class T>
[[nodiscard]] T keptCopy(const T& value) {
  return value;
}

}  // namespace quorvex
