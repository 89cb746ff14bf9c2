#pragma once
// Runs the event loop until `done` holds or five seconds pass; for effects
// that land after the call under test has answered (late cleanups, logs
// handed over from a worker).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

namespace quorvex::test {

inline bool eventually(const std::function<bool()>& done) {
  QDeadlineTimer deadline(5000);
  while (!done() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

}  // namespace quorvex::test
