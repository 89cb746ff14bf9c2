/*
 * Checks a lane that runs coroutine jobs and blocking functions one after another in arrival
 * order. Jobs are held open by gates while more are queued behind them, and collect() turns each
 * outcome into text, so the order of answers shows the order of the work. A job that fails must
 * free the lane for the next, blocking work must leave the caller's thread and come back to it,
 * and queued jobs must outlast the lane object.
 */
#include "foundation/async/serial_lane.h"

#include <gtest/gtest.h>

#include <QThread>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/async/shared_task.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

class SerialLaneTest : public test::TempHomeTest {
 protected:
  // Each job waits on its own gate, so the test decides when a job ends.
  struct Probe {
    std::vector<std::string> log;
    int running = 0;
    // The highest value running ever reached; it stays 1 as long as no two jobs overlap.
    int maxRunning = 0;
  };

  static auto gatedJob(Probe* probe, std::string name, SharedTask<> gate, bool fail = false) {
    // The captures live in this closure and not in the coroutine's frame, and name and probe are
    // read again after the gate. Whoever runs the job must therefore keep the closure alive until
    // the job has ended.
    return [=]() -> QCoro::Task<std::string> {
      probe->log.push_back("start " + name);
      probe->maxRunning = std::max(probe->maxRunning, ++probe->running);
      co_await gate;
      --probe->running;
      probe->log.push_back("end " + name);
      if (fail) throw std::runtime_error(name + " failed");
      co_return name;
    };
  }

  // Awaits the task and keeps its answer or failure text.
  static QCoro::Task<> collect(QCoro::Task<std::string> task, std::vector<std::string>* out) {
    // Failures end here as text, so waiting on the collecting task does not throw for a failed
    // job. The vector behind out must outlive the task.
    try {
      out->push_back(co_await task);
    } catch (const std::exception& e) {
      out->push_back(std::string("error: ") + e.what());
    }
  }
};

TEST_F(SerialLaneTest, RunsJobsOneAtATimeInArrivalOrderDespiteFailures) {
  SerialLane lane("test");
  Probe probe;
  Completer<> gates[3];
  std::vector<std::string> answers;
  auto a = collect(lane.run(gatedJob(&probe, "a", gates[0].task())), &answers);
  auto b = collect(lane.run(gatedJob(&probe, "b", gates[1].task(), /*fail=*/true)), &answers);
  auto c = collect(lane.run(gatedJob(&probe, "c", gates[2].task())), &answers);
  EXPECT_TRUE(lane.isBusy());
  // Job a has started and is suspended at its gate, so it counts as busy and only b and c as
  // queued.
  EXPECT_EQ(lane.queued(), 2);

  // Opening the later gates first must not let their jobs jump ahead.
  gates[2].complete();
  gates[1].complete();
  // Only now can a end; b and c then start in turn and find their gates already open.
  gates[0].complete();
  test::waitRethrow(std::move(c));

  EXPECT_EQ(probe.maxRunning, 1);
  EXPECT_EQ(probe.log,
            (std::vector<std::string>{"start a", "end a", "start b", "end b", "start c", "end c"}));
  EXPECT_EQ(answers, (std::vector<std::string>{"a", "error: b failed", "c"}));
  EXPECT_FALSE(lane.isBusy());
  EXPECT_EQ(lane.queued(), 0);
}

TEST_F(SerialLaneTest, AJobThatThrowsBeforeItsTaskStartsStillFreesTheLane) {
  SerialLane lane;
  std::vector<std::string> answers;
  // Without co_await or co_return this lambda is a plain function, so it throws while being called
  // and no task ever exists for the lane to await.
  auto bad =
      collect(lane.run([]() -> QCoro::Task<std::string> { throw std::runtime_error("no task"); }),
              &answers);
  auto next = collect(lane.run([]() -> QCoro::Task<std::string> { co_return "next"; }), &answers);
  test::waitRethrow(std::move(next));
  EXPECT_EQ(answers, (std::vector<std::string>{"error: no task", "next"}));
}

TEST_F(SerialLaneTest, BlockingWorkRunsOnOneWorkerThreadAndResumesOnTheCaller) {
  SerialLane lane("blocking");
  QThread* const caller = QThread::currentThread();
  auto body = [&]() -> QCoro::Task<std::vector<QThread*>> {
    std::vector<QThread*> seen;
    seen.push_back(co_await lane.runBlocking([] { return QThread::currentThread(); }));
    seen.push_back(QThread::currentThread());
    // The worker writes to seen while this coroutine is suspended, so the two threads do not touch
    // the vector at the same time.
    co_await lane.runBlocking([&seen] { seen.push_back(QThread::currentThread()); });
    seen.push_back(QThread::currentThread());
    co_return seen;
  };
  const auto seen = test::waitRethrow(body());
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[0], caller);
  EXPECT_EQ(seen[1], caller);
  EXPECT_EQ(seen[2], seen[0]) << "the lane's blocking work moved to another thread";
  EXPECT_EQ(seen[3], caller);
}

TEST_F(SerialLaneTest, BlockingWorkKeepsItsPlaceInTheLaneAndPassesFailuresOn) {
  SerialLane lane;
  Probe probe;
  Completer<> gate;
  std::vector<std::string> answers;
  auto first = collect(lane.run(gatedJob(&probe, "async", gate.task())), &answers);
  // Started too early, while the first job still waits at its gate, this would read running as 1
  // and answer "blocking overlapped".
  auto blocking = collect(lane.runBlocking([&probe]() -> std::string {
    // Reading probe here is safe only because the lane keeps jobs apart.
    return probe.running == 0 ? "blocking alone" : "blocking overlapped";
  }),
                          &answers);
  auto failing = collect(
      lane.runBlocking([]() -> std::string { throw std::runtime_error("read failed"); }), &answers);
  auto last = collect(lane.runBlocking([] { return std::string("after"); }), &answers);
  gate.complete();
  test::waitRethrow(std::move(last));
  EXPECT_EQ(answers,
            (std::vector<std::string>{"async", "blocking alone", "error: read failed", "after"}));
}

TEST_F(SerialLaneTest, QueuedJobsStillRunWhenTheLaneObjectIsGone) {
  Probe probe;
  Completer<> gate;
  std::vector<std::string> answers;
  // Declared outside the block so that it can still be awaited after the lane is destroyed with a
  // suspended at its gate and b not yet started.
  QCoro::Task<> second;
  {
    SerialLane lane;
    auto first = collect(lane.run(gatedJob(&probe, "a", gate.task())), &answers);
    second = collect(lane.run([]() -> QCoro::Task<std::string> { co_return "b"; }), &answers);
  }
  gate.complete();
  test::waitRethrow(std::move(second));
  EXPECT_EQ(answers, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quorvex
