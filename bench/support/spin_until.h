#pragma once
// Runs the event loop until `done` answers true or `limitMs` has passed.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace quorvex {

inline bool spinUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace quorvex
