#pragma once
// Keeps the owner marker in line with the proxy state: one evaluation a
// second after the last change of the proxy state or of
// systemProxyApplyFailed. The state container calls changed() from its
// listeners; start() evaluates the current state once.
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

#include "foundation/async/clock.h"

namespace quorvex {

class AppContext;
class DerivedState;
class StateContainer;

class ProxyOwnershipTracker {
 public:
  static constexpr std::chrono::milliseconds kQuietDelay{1000};

  explicit ProxyOwnershipTracker(AppContext& context);
  ~ProxyOwnershipTracker();

  // Idempotent; the first start schedules an evaluation at once.
  void start();
  // The same, following the proxy state (its current value included) and
  // the unconfirmed-write flag until stop().
  void start(const StateContainer& state, const DerivedState& derived);
  void stop();
  bool started() const { return state_->started; }
  // (Re)starts the one-second timer.
  void changed();

  // Writes, removes or keeps the marker for the current proxy state; the
  // first failure is logged, later ones are silent. Never throws.
  QCoro::Task<void> _evaluate();

 private:
  struct State {
    bool started = false;
    std::shared_ptr<void> proxyStateWatch;
    std::shared_ptr<void> unconfirmedWatch;
    bool failureLogged = false;
    std::unique_ptr<Timer> timer;
  };
  static QCoro::Task<void> evaluate(AppContext* context, std::shared_ptr<State> state);
  AppContext* context_;
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
