#include "foundation/async/next_turn.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>

namespace quorvex {

bool NextTurn::await_suspend(std::coroutine_handle<> waiter) const {
  // The dispatcher lives in this thread: the call is queued behind what the
  // loop already holds and runs from the loop itself.
  QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
  if (!loop) return false;
  QMetaObject::invokeMethod(loop, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
  return true;
}

}  // namespace quorvex
