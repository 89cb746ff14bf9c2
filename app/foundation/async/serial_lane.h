#pragma once
// A first-in first-out lane of asynchronous jobs: one runs at a time, the
// next starts when it ends (successfully or not).
//
//   SerialLane lane_{"profiles-io"};
//   auto job = lane_.runBlocking([path] { return readWholeFile(path); });
//   QByteArray bytes = co_await std::move(job);   // held first: see worker.h
//
// run() takes a callable returning QCoro::Task<T>; it is called when the
// job's turn comes, so the callable must hold (by value) all it uses.
// runBlocking() runs a plain function on the lane's own worker thread (one
// thread for the lane's life, started on first use) and resumes on the
// caller's thread; values go in and come out by move. A job's failure goes
// to its caller only. Jobs queued on a lane that is destroyed still run.
// Use a lane from one thread (the one that created it).
#include <qcoro/qcorotask.h>

#include <QString>
#include <QThreadPool>
#include <coroutine>
#include <deque>
#include <memory>
#include <type_traits>

#include "foundation/async/worker.h"

namespace quorvex {

namespace detail {

struct LaneState {
  explicit LaneState(QString name) : name(std::move(name)) {}
  ~LaneState();
  QString name;
  bool busy = false;
  std::deque<std::coroutine_handle<>> waiting;
  std::unique_ptr<QThreadPool> worker;  // the lane's one thread, on demand

  QThreadPool& workerPool();
  // Passes the turn to the next waiter, resumed from the event loop so the
  // finished job's caller goes on first and long queues don't nest.
  void release();
};

struct LaneTurnAwaiter {
  LaneState* lane;
  bool await_ready() noexcept {
    if (lane->busy) return false;
    lane->busy = true;
    return true;
  }
  void await_suspend(std::coroutine_handle<> h) { lane->waiting.push_back(h); }
  void await_resume() const noexcept {}
};

class LaneTurn {
 public:
  explicit LaneTurn(std::shared_ptr<LaneState> lane) : lane_(std::move(lane)) {}
  LaneTurn(const LaneTurn&) = delete;
  LaneTurn& operator=(const LaneTurn&) = delete;
  ~LaneTurn() { lane_->release(); }

 private:
  std::shared_ptr<LaneState> lane_;
};

template <class F, class T = typename std::invoke_result_t<F&>::value_type>
QCoro::Task<T> laneRun(std::shared_ptr<LaneState> lane, F job) {
  co_await LaneTurnAwaiter{lane.get()};
  LaneTurn turn(lane);
  co_return co_await job();
}

template <class F, class T = std::invoke_result_t<F&>>
QCoro::Task<T> laneRunBlocking(std::shared_ptr<LaneState> lane, F fn) {
  co_await LaneTurnAwaiter{lane.get()};
  LaneTurn turn(lane);
  QCoro::Task<T> work = runOnWorker(lane->workerPool(), std::move(fn));
  co_return co_await std::move(work);
}

}  // namespace detail

class SerialLane {
 public:
  explicit SerialLane(QString name = {});
  ~SerialLane();
  SerialLane(const SerialLane&) = delete;
  SerialLane& operator=(const SerialLane&) = delete;

  template <class F>
  auto run(F job) {
    return detail::laneRun(state_, std::move(job));
  }
  template <class F>
  auto runBlocking(F fn) {
    return detail::laneRunBlocking(state_, std::move(fn));
  }

  // A job is running.
  bool isBusy() const { return state_->busy; }
  // Jobs waiting for their turn (not counting the running one).
  int queued() const { return static_cast<int>(state_->waiting.size()); }
  const QString& name() const { return state_->name; }

 private:
  std::shared_ptr<detail::LaneState> state_;
};

}  // namespace quorvex
