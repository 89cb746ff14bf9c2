#include "foundation/async/serial_lane.h"

#include <QTimer>

namespace quorvex {

namespace detail {

LaneState::~LaneState() = default;

QThreadPool& LaneState::workerPool() {
  if (!worker) {
    worker = std::make_unique<QThreadPool>();
    worker->setMaxThreadCount(1);
    worker->setExpiryTimeout(-1);  // keep the same thread for the lane's life
    if (!name.isEmpty()) worker->setObjectName(name);
  }
  return *worker;
}

void LaneState::release() {
  if (waiting.empty()) {
    busy = false;
    return;
  }
  // The lane stays busy: the turn belongs to the next waiter from here on,
  // so nobody can slip in before it resumes.
  auto next = waiting.front();
  waiting.pop_front();
  QTimer::singleShot(0, [next] { next.resume(); });
}

}  // namespace detail

SerialLane::SerialLane(QString name)
    : state_(std::make_shared<detail::LaneState>(std::move(name))) {}

SerialLane::~SerialLane() = default;

}  // namespace quorvex
