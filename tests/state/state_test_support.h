#pragma once
// Small helpers of the state tests: counting a holder's notifications and
// running the event loop until something happened.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

#include "state/state_holder.h"

namespace quorvex::test {

template <class H>
struct Notifications {
  explicit Notifications(const H& holder)
      : handle(holder.listen([this](const auto&, const auto&) { ++count; })) {}
  int count = 0;
  ListenHandle handle;
};

inline bool spinUntil(const std::function<bool()>& done, int limitMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

inline void spinFor(int ms) {
  spinUntil([] { return false; }, ms);
}

}  // namespace quorvex::test
