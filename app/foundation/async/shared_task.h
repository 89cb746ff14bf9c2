#pragma once
// One result, many awaiters (a QCoro::Task has exactly one).
//
//   Completer<QString> c;                 // hand-made result
//   SharedTask<QString> t = c.task();
//   ... co_await t ... (any number of awaiters, before or after completion)
//   c.complete("x");  or  c.fail(std::make_exception_ptr(...));
//
//   auto shared = SharedTask<int>::start(fetchCount());   // eager
//
//   SingleFlight<Result> refresh_;        // "join the running call"
//   auto joining = refresh_.run([this] { return doRefresh(); });
//   co_await std::move(joining);          // held first: see worker.h
//
// Every awaiter gets a copy of the same value or the same failure. A
// Completer whose last copy goes away unfinished fails its task with
// BrokenPromiseError, so no awaiter hangs on a forgotten result.
// Awaiters resume in the order they started waiting, inside complete().
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

namespace quorvex {

class BrokenPromiseError : public std::runtime_error {
 public:
  BrokenPromiseError() : std::runtime_error("result abandoned before completion") {}
};

template <class T>
class SharedTask;

namespace detail {

template <class T>
struct SharedState {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::optional<Stored> value;
  std::exception_ptr error;
  bool done = false;
  std::vector<std::coroutine_handle<>> waiters;

  bool finish() {
    if (done) return false;
    done = true;
    auto waiting = std::move(waiters);
    waiters.clear();
    for (auto h : waiting) h.resume();
    return true;
  }
  bool setValue(Stored v) {
    if (done) return false;
    value.emplace(std::move(v));
    return finish();
  }
  bool setError(std::exception_ptr e) {
    if (done) return false;
    error = e ? std::move(e) : std::make_exception_ptr(BrokenPromiseError());
    return finish();
  }
};

template <class T>
struct CompleterCore {
  std::shared_ptr<SharedState<T>> state = std::make_shared<SharedState<T>>();
  ~CompleterCore() {
    if (!state->done) state->setError(std::make_exception_ptr(BrokenPromiseError()));
  }
};

}  // namespace detail

template <class T = void>
class Completer {
 public:
  using Stored = typename detail::SharedState<T>::Stored;

  Completer() : core_(std::make_shared<detail::CompleterCore<T>>()) {}

  // Each answers false when the result was already set (the call is ignored).
  bool complete(Stored value) requires(!std::is_void_v<T>) {
    auto state = core_->state;
    return state->setValue(std::move(value));
  }
  bool complete() requires std::is_void_v<T> {
    auto state = core_->state;
    return state->setValue(std::monostate{});
  }
  bool fail(std::exception_ptr error) {
    auto state = core_->state;
    return state->setError(std::move(error));
  }
  template <class E>
  bool failWith(E error) {
    return fail(std::make_exception_ptr(std::move(error)));
  }
  bool isCompleted() const { return core_->state->done; }
  SharedTask<T> task() const;

 private:
  std::shared_ptr<detail::CompleterCore<T>> core_;
};

template <class T = void>
class SharedTask {
 public:
  using State = detail::SharedState<T>;

  SharedTask() = default;  // not valid: awaiting it fails with BrokenPromiseError

  // Starts awaiting `task` at once; the task runs to its end whether or not
  // anyone awaits the shared result.
  static SharedTask start(QCoro::Task<T> task) {
    auto state = std::make_shared<State>();
    drive(std::move(task), state);
    return SharedTask(state);
  }
  // An already finished result.
  static SharedTask ready(typename State::Stored value) requires(!std::is_void_v<T>) {
    auto state = std::make_shared<State>();
    state->setValue(std::move(value));
    return SharedTask(state);
  }
  static SharedTask ready() requires std::is_void_v<T> {
    auto state = std::make_shared<State>();
    state->setValue(std::monostate{});
    return SharedTask(state);
  }
  static SharedTask failed(std::exception_ptr error) {
    auto state = std::make_shared<State>();
    state->setError(std::move(error));
    return SharedTask(state);
  }

  bool isValid() const { return state_ != nullptr; }
  bool isReady() const { return !state_ || state_->done; }
  bool isRunning() const { return state_ && !state_->done; }
  bool hasFailed() const { return state_ && state_->done && state_->error; }
  // Same underlying result.
  bool sameAs(const SharedTask& other) const { return state_ == other.state_; }

  auto operator co_await() const noexcept {
    struct Awaiter {
      std::shared_ptr<State> state;
      bool await_ready() const noexcept { return !state || state->done; }
      void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
      auto await_resume() const {
        if (!state) throw BrokenPromiseError();
        if (state->error) std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) return T(*state->value);
      }
    };
    return Awaiter{state_};
  }

  // A fresh one-awaiter task of this result (for withBudget and the like).
  QCoro::Task<T> wait() const {
    auto self = *this;
    co_return co_await self;
  }

 private:
  template <class>
  friend class Completer;
  explicit SharedTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<State> state) {
    std::exception_ptr error;
    std::optional<typename State::Stored> value;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await task;
        value.emplace();
      } else {
        value.emplace(co_await task);
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (error)
      state->setError(error);
    else
      state->setValue(std::move(*value));
  }

  std::shared_ptr<State> state_;
};

template <class T>
SharedTask<T> Completer<T>::task() const {
  return SharedTask<T>(core_->state);
}

// Holds the running call of one operation: callers while it runs join it and
// get its real result; the first call after it ended starts a new one.
template <class T = void>
class SingleFlight {
 public:
  template <class Start>
  SharedTask<T> run(Start&& start) {
    if (current_.isRunning()) return current_;
    try {
      current_ = SharedTask<T>::start(std::forward<Start>(start)());
    } catch (...) {
      current_ = SharedTask<T>::failed(std::current_exception());
    }
    return current_;
  }
  bool isRunning() const { return current_.isRunning(); }
  // The running or last call (invalid before the first).
  SharedTask<T> current() const { return current_; }

 private:
  SharedTask<T> current_;
};

}  // namespace quorvex
