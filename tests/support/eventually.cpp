/*
 * Both waits turn the calling thread's event loop in short slices against a real-time deadline,
 * which a fake clock does not influence.
 */
#include "eventually.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace quorvex::test {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  while (!done()) {
    // Looks once more, since the condition may have come true after the loop's check.
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Leaves the processor to the workers being waited for.
    QThread::usleep(200);
  }
  return true;
}

void spinFor(std::chrono::milliseconds span) {
  QDeadlineTimer deadline(span);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
}

}  // namespace quorvex::test
