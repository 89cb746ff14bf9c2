#pragma once
// A first-in first-out asynchronous mutex that a call chain can re-enter.
// Coroutines carry no context of their own, so the chain's right to the lock
// is an explicit OwnerToken passed down to the calls it makes.
//
//   QCoro::Task<> save(const OwnerToken* owner) {
//     auto guard = co_await lock.acquire("save#42", owner);
//     co_await writeFile(guard.token());        // nested acquire enters at once
//   }                                           // released with the last guard
//
//   co_await lock.run("save#42", owner, [](const OwnerToken* t) -> QCoro::Task<> { ... });
//
// A parent token that does not hold the lock (or holds it no longer) gives
// no right: the call queues like any other, and its guard's token then marks
// the same chain. Nested guards may end in any order; the lock is released
// when the chain's last guard ends. A waiter that gets the lock resumes
// from the event loop, after the releasing code has gone on. Use one lock
// from one thread.
#include <qcoro/qcorotask.h>

#include <QString>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <type_traits>

#include "foundation/async/clock.h"

namespace quorvex {

// Identity of one call chain. Copies are the same chain.
class OwnerToken {
 public:
  OwnerToken() = default;  // no chain
  static OwnerToken fresh() { return OwnerToken(std::make_shared<int>(0)); }
  bool operator==(const OwnerToken& other) const { return id_ == other.id_; }
  bool isValid() const { return id_ != nullptr; }

 private:
  explicit OwnerToken(std::shared_ptr<const int> id) : id_(std::move(id)) {}
  std::shared_ptr<const int> id_;
};

class AsyncOwnerLock {
  struct Waiter;
  struct State;

 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();

    // Pass this to calls that may take the same lock (or another lock that
    // this chain holds).
    const OwnerToken* token() const { return &token_; }
    bool holds() const { return state_ != nullptr; }
    // The acquire entered at once because the chain already held the lock.
    bool reentered() const { return reentered_; }
    // Time from the request to the grant.
    qint64 waitedMs() const { return waitedMs_; }
    // Requests that were waiting ahead of this one when it queued.
    int queuedAhead() const { return queuedAhead_; }
    // Time since the grant.
    qint64 heldMs() const;
    void release();

   private:
    friend class AsyncOwnerLock;
    std::shared_ptr<State> state_;
    OwnerToken token_;
    bool reentered_ = false;
    qint64 waitedMs_ = 0;
    int queuedAhead_ = 0;
    qint64 grantedAtMs_ = 0;
  };

  // Called by run() with the label once the lock is granted, and again just
  // before run() lets go of it (also on failure): a lock's own notes on slow
  // waits and long holds.
  struct Hooks {
    std::function<void(const QString& label, const Guard& guard)> acquired;
    std::function<void(const QString& label, const Guard& guard)> releasing;
  };

  // Uses appClock() for wait and hold times unless a clock is given.
  explicit AsyncOwnerLock(Clock* clock = nullptr, Hooks hooks = {});
  ~AsyncOwnerLock();
  AsyncOwnerLock(const AsyncOwnerLock&) = delete;
  AsyncOwnerLock& operator=(const AsyncOwnerLock&) = delete;

  QCoro::Task<Guard> acquire(QString label, const OwnerToken* parent = nullptr);

  // Runs fn under the lock and releases it when fn's task ends, also on
  // failure (which goes to the caller). fn takes `const OwnerToken*` or
  // nothing and returns a QCoro::Task.
  template <class F>
  auto run(QString label, const OwnerToken* parent, F fn) {
    using R = decltype(invokeWith(fn, nullptr));
    return runImpl<F, typename R::value_type>(std::move(label), parent, std::move(fn));
  }

  bool isHeld() const;
  // Label of the holder's first acquire; empty when free.
  QString holderLabel() const;
  // Requests waiting for the lock.
  int queued() const;
  // Nested guards of the holder's chain that are alive.
  int depth() const;
  // How long the current holder has held the lock (0 when free).
  qint64 heldMs() const;
  // Whether this token's chain holds the lock now.
  bool isHeldBy(const OwnerToken* token) const;

 private:
  template <class F>
  static auto invokeWith(F& fn, const OwnerToken* token) {
    if constexpr (std::is_invocable_v<F&, const OwnerToken*>)
      return fn(token);
    else
      return fn();
  }

  struct ReleaseNote {
    const Hooks& hooks;
    const QString& label;
    const Guard& guard;
    ~ReleaseNote() {
      if (hooks.releasing) hooks.releasing(label, guard);
    }
  };

  template <class F, class T>
  QCoro::Task<T> runImpl(QString label, const OwnerToken* parent, F fn) {
    // Only what is copied here is used after the suspension, never `this`.
    const std::shared_ptr<const Hooks> hooks = hooks_;
    auto acquiring = acquire(label, parent);
    Guard guard = co_await std::move(acquiring);
    if (hooks->acquired) hooks->acquired(label, guard);
    ReleaseNote note{*hooks, label, guard};
    auto work = invokeWith(fn, guard.token());
    co_return co_await std::move(work);
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<const Hooks> hooks_;
};

}  // namespace quorvex
