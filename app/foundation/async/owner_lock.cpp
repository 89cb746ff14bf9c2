/*
 * Serialises coroutines with a lock that belongs to a chain of calls, known by its token.
 * acquire() answers a Guard without waiting when the lock is free or the chain already holds it,
 * and otherwise suspends in a first-in, first-out queue. Each Guard handed out counts one in
 * depth; when the last is released, handOff() passes the lock to the next chain. Guards share the
 * State, so they may outlive the lock object.
 */
#include "foundation/async/owner_lock.h"

#include <QTimer>
#include <algorithm>
#include <optional>

namespace quorvex {

struct AsyncOwnerLock::Waiter {
  OwnerToken chain;
  QString label;
  std::coroutine_handle<> handle;
  qint64 requestedAtMs = 0;
  int ahead = 0;
  qint64 grantedAtMs = 0;
};

struct AsyncOwnerLock::State {
  Clock* clock = nullptr;
  bool held = false;
  OwnerToken holder;
  QString holderLabel;
  int depth = 0;
  qint64 grantedAtMs = 0;
  std::deque<Waiter*> waiting;

  qint64 nowMs() const { return (clock ? *clock : appClock()).monotonicMs(); }

  void grant(Waiter* w, qint64 now) {
    w->grantedAtMs = now;
    // The resume waits for the event loop: the releasing code finishes first
    // and long queues don't pile up on one stack.
    QTimer::singleShot(0, [h = w->handle] { h.resume(); });
  }

  void handOff() {
    held = false;
    holder = OwnerToken();
    holderLabel.clear();
    depth = 0;
    if (waiting.empty()) return;
    const qint64 now = nowMs();
    Waiter* next = waiting.front();
    waiting.pop_front();
    // Held again before the waiter resumes, so an acquire() in between joins the queue instead of
    // taking the lock.
    held = true;
    holder = next->chain;
    holderLabel = next->label;
    grantedAtMs = now;
    depth = 1;
    grant(next, now);
    // Requests of the same chain that queued before it held the lock are
    // re-entries now.
    for (auto it = waiting.begin(); it != waiting.end();) {
      // With chains A, B, A waiting, both A requests are granted here, depth becomes 2 and B stays
      // queued. Left in the queue, the second A could wait for a lock its own chain holds.
      if ((*it)->chain == holder) {
        ++depth;
        grant(*it, now);
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
  }
};

AsyncOwnerLock::Guard::Guard(Guard&& other) noexcept
    : state_(std::move(other.state_)),
      token_(std::move(other.token_)),
      reentered_(other.reentered_),
      waitedMs_(other.waitedMs_),
      queuedAhead_(other.queuedAhead_),
      grantedAtMs_(other.grantedAtMs_) {
  other.state_.reset();
}

AsyncOwnerLock::Guard& AsyncOwnerLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // Overwriting state_ without this would leave depth one too high, and the lock would never be
    // handed on.
    release();
    state_ = std::move(other.state_);
    other.state_.reset();
    token_ = std::move(other.token_);
    reentered_ = other.reentered_;
    waitedMs_ = other.waitedMs_;
    queuedAhead_ = other.queuedAhead_;
    grantedAtMs_ = other.grantedAtMs_;
  }
  return *this;
}

AsyncOwnerLock::Guard::~Guard() {
  release();
}

qint64 AsyncOwnerLock::Guard::heldMs() const {
  if (!state_) return 0;
  return state_->nowMs() - grantedAtMs_;
}

void AsyncOwnerLock::Guard::release() {
  // Emptying the guard first makes a second release() do nothing, and the local pointer keeps
  // State alive through handOff().
  auto state = std::move(state_);
  state_.reset();
  if (!state) return;
  if (--state->depth > 0) return;
  state->handOff();
}

AsyncOwnerLock::AsyncOwnerLock(Clock* clock, Hooks hooks)
    : state_(std::make_shared<State>()), hooks_(std::make_shared<const Hooks>(std::move(hooks))) {
  state_->clock = clock;
}

AsyncOwnerLock::~AsyncOwnerLock() = default;

namespace {

struct WaitTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) noexcept { *slot = h; }
  void await_resume() const noexcept {}
  std::coroutine_handle<>* slot;
};

}  // namespace

QCoro::Task<AsyncOwnerLock::Guard> AsyncOwnerLock::acquire(QString label,
                                                           const OwnerToken* parent) {
  // Everything below the first suspension works on the shared state only.
  std::shared_ptr<State> state = state_;
  std::optional<OwnerToken> chain;
  if (parent && parent->isValid()) chain = *parent;
  const qint64 requestedAt = state->nowMs();

  Guard guard;
  // A nested call must not queue behind its own chain, which may be waiting for it. It goes past
  // other waiting chains, and holderLabel keeps the outer label.
  if (chain && state->held && state->holder == *chain) {
    ++state->depth;
    guard.state_ = state;
    guard.token_ = *chain;
    guard.reentered_ = true;
    guard.grantedAtMs_ = requestedAt;
    co_return std::move(guard);
  }
  // Without a valid parent the request is a chain of its own, so nested code has to pass its
  // caller's token to re-enter.
  if (!chain) chain = OwnerToken::fresh();
  if (!state->held) {
    state->held = true;
    state->holder = *chain;
    state->holderLabel = label;
    state->depth = 1;
    state->grantedAtMs = requestedAt;
    guard.state_ = state;
    guard.token_ = *chain;
    guard.grantedAtMs_ = requestedAt;
    co_return std::move(guard);
  }

  Waiter waiter;
  waiter.chain = *chain;
  waiter.label = std::move(label);
  waiter.requestedAtMs = requestedAt;
  waiter.ahead = static_cast<int>(state->waiting.size());
  // The queue holds a bare pointer into this coroutine's frame, which stays in place while
  // suspended; handOff() takes it off the queue before the resume runs.
  state->waiting.push_back(&waiter);
  co_await WaitTurn{&waiter.handle};
  // handOff() made this chain the holder and counted this guard.
  guard.state_ = state;
  guard.token_ = waiter.chain;
  // Ends at the grant, so the time the event loop takes to resume this coroutine counts as held,
  // not as waited.
  guard.waitedMs_ = waiter.grantedAtMs - waiter.requestedAtMs;
  guard.queuedAhead_ = waiter.ahead;
  guard.grantedAtMs_ = waiter.grantedAtMs;
  co_return std::move(guard);
}

bool AsyncOwnerLock::isHeld() const {
  return state_->held;
}

QString AsyncOwnerLock::holderLabel() const {
  return state_->holderLabel;
}

int AsyncOwnerLock::queued() const {
  return static_cast<int>(state_->waiting.size());
}

int AsyncOwnerLock::depth() const {
  return state_->depth;
}

qint64 AsyncOwnerLock::heldMs() const {
  // Counts from the chain's first grant, while a re-entered guard's own heldMs() starts at its
  // re-entry.
  return state_->held ? state_->nowMs() - state_->grantedAtMs : 0;
}

bool AsyncOwnerLock::isHeldBy(const OwnerToken* token) const {
  return token && token->isValid() && state_->held && state_->holder == *token;
}

}  // namespace quorvex
