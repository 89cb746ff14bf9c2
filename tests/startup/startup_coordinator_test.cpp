#include "startup/startup_coordinator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/core_launch.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using Kind = CoordinatorState::Kind;

bool answerOf(SharedTask<bool> task) {
  return test::waitRethrow([](SharedTask<bool> t) -> QCoro::Task<bool> { co_return co_await t; }(task));
}

// A coordinator on a fake clock whose runner and neighbours the test plays.
class CoordinatorTest : public test::TempHomeTest {
 protected:
  // The joins read the fixture's fields when called, not when made.
  StartupCoordinator::Ports joins() {
    StartupCoordinator::Ports ports;
    ports.shutdownCore = [this](bool isUser) -> QCoro::Task<bool> {
      EXPECT_FALSE(isUser);
      shutdownsAt_.push_back(clock_.monotonicMs() - t0_);
      co_return true;
    };
    ports.clearLaunchFailure = [] {};
    ports.markStartupFailed = [this](StartupFailureReason reason) { reported_.push_back(reason); };
    return ports;
  }

  // Each call is one attempt: it waits for the test to finish it.
  void bindControlledRunner() {
    coordinator_.bindRunner([this]() -> QCoro::Task<RunnerResult> {
      attemptsAt_.push_back(clock_.monotonicMs() - t0_);
      Completer<RunnerResult> done;
      pending_.push_back(done);
      co_return co_await done.task();
    });
  }

  void settle() { QCoreApplication::processEvents(); }

  test::FakeClock& clock_ = test::FakeClock::install();
  qint64 t0_ = clock_.monotonicMs();
  StartupCoordinator& coordinator_ = home_.context().install<StartupCoordinator>(
      std::make_unique<StartupCoordinator>(home_.context(), joins()));
  std::vector<qint64> shutdownsAt_;
  std::vector<qint64> attemptsAt_;
  std::vector<Completer<RunnerResult>> pending_;
  std::vector<StartupFailureReason> reported_;
  test::LogCapture logs_;
};

TEST_F(CoordinatorTest, OneRunIsSharedAndItsAnswerStays) {
  bindControlledRunner();
  SharedTask<bool> first = coordinator_.ensureReady();
  SharedTask<bool> second = coordinator_.ensureReady();
  EXPECT_TRUE(first.sameAs(second));
  EXPECT_EQ(coordinator_.state(), CoordinatorState::starting(1));
  ASSERT_EQ(pending_.size(), 1u);
  clock_.advance(1234ms);
  StartupConfigFact fact{StartupConfigDisposition::skipped, "no-profile-selected", 0};
  pending_[0].complete(RunnerResult{true, fact});
  settle();
  ASSERT_TRUE(first.isReady());
  EXPECT_TRUE(answerOf(first));
  EXPECT_EQ(coordinator_.state().kind, Kind::ready);
  EXPECT_EQ(coordinator_.state().configFact, fact);
  EXPECT_TRUE(logs_.contains("[startup-coord] ready on attempt 1 in 1234ms"));
  // Later calls answer at once, without a run.
  EXPECT_TRUE(coordinator_.ensureReady().isReady());
  EXPECT_EQ(pending_.size(), 1u);
}

TEST_F(CoordinatorTest, FourTimeoutsPauseBetweenAttemptsAndFailOnce) {
  bindControlledRunner();
  SharedTask<bool> answer = coordinator_.ensureReady();
  clock_.advance(60s);
  settle();
  ASSERT_TRUE(answer.isReady());
  EXPECT_FALSE(answerOf(answer));
  // Attempt n starts after n-1 budgets and n-1 pauses of 300 ms.
  EXPECT_EQ(attemptsAt_, (std::vector<qint64>{0, 10300, 20600, 30900}));
  EXPECT_EQ(shutdownsAt_, (std::vector<qint64>{10000, 20300, 30600}));
  EXPECT_EQ(coordinator_.state(), CoordinatorState::failed(StartupFailureReason::startupIpcTimeout));
  EXPECT_EQ(reported_, (std::vector{StartupFailureReason::startupIpcTimeout}));
  EXPECT_TRUE(logs_.contains("[startup-coord] all 4 attempts exhausted"));
  EXPECT_EQ(coordinator_.token(), 4);
}

TEST_F(CoordinatorTest, LateSuccessAfterATimeoutRecoversOnTheNextAttempt) {
  bindControlledRunner();
  SharedTask<bool> answer = coordinator_.ensureReady();
  clock_.advance(10s);
  pending_[0].complete(RunnerResult{true, std::nullopt});  // too late: ignored
  clock_.advance(300ms);
  ASSERT_EQ(pending_.size(), 2u);
  pending_[1].complete(RunnerResult{true, std::nullopt});
  settle();
  EXPECT_TRUE(answerOf(answer));
  EXPECT_TRUE(logs_.contains("auto-recovered on attempt 2 (1 prior timeout(s)"));
}

TEST_F(CoordinatorTest, RunnerFalseAndThrowEndTheRunWithoutRetry) {
  bindControlledRunner();
  SharedTask<bool> answer = coordinator_.ensureReady();
  pending_[0].complete(RunnerResult{false, std::nullopt});
  settle();
  EXPECT_FALSE(answerOf(answer));
  EXPECT_EQ(coordinator_.state(), CoordinatorState::failed(StartupFailureReason::coreDisconnected));
  EXPECT_TRUE(reported_.empty());
  EXPECT_EQ(pending_.size(), 1u);
}

TEST_F(CoordinatorTest, AThrowingAttemptFailsWithTheLaunchFailureItMet) {
  CoreLaunchFailure met;
  met.osErrorCode = 13;
  met.message = QStringLiteral("permission denied");
  met.generation = 4;
  coordinator_.bindRunner([&]() -> QCoro::Task<RunnerResult> {
    home_.context().service<CoreLauncher>().lastLaunchFailure().set(met);
    throw std::runtime_error("the core process did not start");
    co_return RunnerResult{};
  });
  EXPECT_FALSE(answerOf(coordinator_.ensureReady()));
  EXPECT_EQ(coordinator_.state(),
            CoordinatorState::failed(StartupFailureReason::startupIpcTimeout, met));
  EXPECT_EQ(reported_, std::vector<StartupFailureReason>{StartupFailureReason::startupIpcTimeout});
}

TEST_F(CoordinatorTest, UnboundRunnerFails) {
  EXPECT_FALSE(answerOf(coordinator_.ensureReady()));
  EXPECT_EQ(coordinator_.state(), CoordinatorState::failed(StartupFailureReason::startupIpcTimeout));
  EXPECT_EQ(reported_.size(), 1u);
}

TEST_F(CoordinatorTest, InvalidationDuringAttemptTwoLeavesTheOldLoopHarmless) {
  bindControlledRunner();
  SharedTask<bool> answer = coordinator_.ensureReady();
  clock_.advance(10300ms);
  ASSERT_EQ(pending_.size(), 2u);
  coordinator_.invalidateForTransportLost(QStringLiteral("test"));
  settle();
  EXPECT_FALSE(answerOf(answer));
  EXPECT_EQ(coordinator_.state().kind, Kind::idle);
  const int token = coordinator_.token();
  clock_.advance(10s);
  EXPECT_TRUE(logs_.contains("leaked loop (myEpoch=0 cur=1) attempt 2 timed out"));
  EXPECT_EQ(coordinator_.token(), token);
  EXPECT_EQ(shutdownsAt_.size(), 1u);  // no pause after the leaked time-out
  EXPECT_EQ(coordinator_.state().kind, Kind::idle);
  EXPECT_TRUE(reported_.empty());

  // A stale recovery mark changes nothing; a current one sets Ready.
  coordinator_.markReadyByRecovery(0);
  EXPECT_TRUE(logs_.contains("markReadyByRecovery (from manual restart) applied=false expectedEpoch=0"));
  EXPECT_EQ(coordinator_.state().kind, Kind::idle);
  coordinator_.markReadyByRecovery(coordinator_.epoch());
  EXPECT_EQ(coordinator_.state().kind, Kind::ready);
}

TEST_F(CoordinatorTest, TakeoverOwnsTheFlightAndAnswersItsWaiters) {
  bindControlledRunner();
  SharedTask<bool> answer = coordinator_.ensureReady();
  clock_.advance(10300ms);  // attempt 2 running
  auto began = coordinator_.beginTakeover(std::nullopt);
  ASSERT_TRUE(began.has_value());
  EXPECT_FALSE(began->first);
  std::shared_ptr<RestartTakeover> takeover = began->second;
  EXPECT_EQ(coordinator_.state(), CoordinatorState::starting(2));  // already Starting: kept
  EXPECT_TRUE(takeover->isCurrent());
  // The same hint joins the takeover instead of making another.
  auto joined = coordinator_.beginTakeover(takeover->lease());
  ASSERT_TRUE(joined.has_value());
  EXPECT_TRUE(joined->first);

  pending_[1].complete(RunnerResult{true, std::nullopt});  // the superseded attempt
  settle();
  EXPECT_TRUE(logs_.contains("attempt 2 returned after ownership moved; ignoring result"));
  EXPECT_FALSE(answer.isReady());

  coordinator_.finishTakeover(takeover, true, StartupFailureReason::coreDisconnected,
                              StartRequestOutcome::accepted);
  settle();
  EXPECT_TRUE(answerOf(answer));
  EXPECT_EQ(coordinator_.state().kind, Kind::ready);
  EXPECT_FALSE(coordinator_.hasFlight());
}

TEST_F(CoordinatorTest, SlowTakeoverExpiresThePublicWaitThenStillLands) {
  bindControlledRunner();
  SharedTask<bool> answer = coordinator_.ensureReady();
  auto takeover = coordinator_.beginTakeover(std::nullopt)->second;
  QCoro::Task<StartRequestOutcome> outcome = StartupCoordinator::takeoverOutcome(takeover);
  clock_.advance(60s);
  settle();
  ASSERT_TRUE(answer.isReady());
  EXPECT_FALSE(answerOf(answer));
  EXPECT_EQ(coordinator_.state(), CoordinatorState::failed(StartupFailureReason::startupIpcTimeout));
  EXPECT_EQ(reported_, (std::vector{StartupFailureReason::startupIpcTimeout}));
  coordinator_.finishTakeover(takeover, true, StartupFailureReason::coreDisconnected,
                              StartRequestOutcome::accepted);
  EXPECT_EQ(coordinator_.state().kind, Kind::ready);
  EXPECT_EQ(test::waitRethrow(std::move(outcome)), StartRequestOutcome::accepted);
}

TEST_F(CoordinatorTest, FailedTakeoverReportsItsReason) {
  bindControlledRunner();
  coordinator_.ensureReady();
  auto takeover = coordinator_.beginTakeover(std::nullopt)->second;
  QCoro::Task<StartRequestOutcome> outcome = StartupCoordinator::takeoverOutcome(takeover);
  coordinator_.finishTakeover(takeover, false, StartupFailureReason::startupIpcTimeout);
  EXPECT_EQ(coordinator_.state(), CoordinatorState::failed(StartupFailureReason::startupIpcTimeout));
  EXPECT_EQ(reported_, (std::vector{StartupFailureReason::startupIpcTimeout}));
  EXPECT_THROW(test::waitRethrow(std::move(outcome)), TakeoverTimeoutError);
}

}  // namespace
}  // namespace quorvex
