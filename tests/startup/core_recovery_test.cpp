/*
 * Drives the core recovery on a fake clock and checks when it retries, gives up or refuses. A
 * failed start or a crash arms one restart five seconds later; the restart is scripted by the
 * fixture, and its outcome moves the snapshot to idle or failed. The retry is spent once per
 * episode, so later failures in that episode go straight to failed. Time passes only through
 * run(), which also lets queued work proceed.
 */
#include "startup/core_recovery.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using St = CoreRecoveryUiState;
using R = StartupFailureReason;

// The recovery on a fake clock with a restart the test scripts.
class CoreRecoveryTest : public test::TempHomeTest {
 protected:
  // The ports read the fixture's flags at call time, so a test can change the wish or the result
  // while a retry is pending.
  void SetUp() override {
    CoreRecovery::Ports ports;
    ports.restartCore = [this]() -> QCoro::Task<std::optional<StartRequestOutcome>> {
      ++restarts_;
      // Sleeps on the same fake clock that the recovery's time limit is tested on, so the length
      // of a restart is under the test's control.
      if (restartTakes_.count() > 0) co_await clock_.sleep(restartTakes_);
      // Set only after the sleep, so the core reads as down while the restart is under way.
      connected_ = restartSucceeds_;
      co_return restartSucceeds_ ? std::optional(StartRequestOutcome::accepted)
                                 : std::optional(StartRequestOutcome::notReady);
    };
    ports.desired = [this] { return desired_; };
    ports.attached = [] { return true; };
    ports.coreConnected = [this] { return connected_; };
    ports.isStart = [this] { return connected_; };
    recovery_.setPorts(std::move(ports));
  }
  CoreRecoverySnapshot at(St state, std::optional<R> reason = std::nullopt) {
    return {state, reason};
  }
  // Advancing the clock only makes timers due. Processing events afterwards lets the queued
  // continuations run before the test looks at the result.
  void run(std::chrono::milliseconds by) {
    clock_.advance(by);
    QCoreApplication::processEvents();
  }

  // Declared before recovery_, so the fake clock is in place when the service is first requested.
  test::FakeClock& clock_ = test::FakeClock::install();
  CoreRecovery& recovery_ = home_.context().service<CoreRecovery>();
  test::LogCapture logs_;
  int restarts_ = 0;
  bool restartSucceeds_ = true;
  bool connected_ = false;
  bool desired_ = true;
  std::chrono::milliseconds restartTakes_{0};
};

TEST_F(CoreRecoveryTest, FailedStartGetsOneRetryAfterFiveSeconds) {
  recovery_.markStartupFailed(R::coreDisconnected);
  EXPECT_EQ(recovery_.snapshot(), at(St::recovering));
  // One millisecond short of the delay nothing has run; the next step completes the 5000 ms.
  run(4999ms);
  EXPECT_EQ(restarts_, 0);
  run(1ms);
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(recovery_.snapshot(), at(St::idle));
  EXPECT_TRUE(logs_.contains("[recovery] success — all state cleared"));
}

TEST_F(CoreRecoveryTest, ReasonsWithoutAutomaticRetryFailAtOnce) {
  for (R reason : {R::startupIpcTimeout, R::retryFailed}) {
    recovery_.markStartupFailed(reason);
    EXPECT_EQ(recovery_.snapshot(), at(St::failed, reason));
    EXPECT_FALSE(recovery_.retryPending());
  }
  // The missing core: no retry, advice kept.
  recovery_.markStartupFailed(R::coreDisconnected, coreMissingAdvice(), false);
  // The same reason is retried in the test above; here the false passed as last argument rules
  // that out.
  EXPECT_EQ(recovery_.snapshot(), at(St::failed, R::coreDisconnected));
  EXPECT_EQ(recovery_.advice(), coreMissingAdvice());
  // Twice the retry delay, so a timer left behind would have fired by now.
  run(10s);
  EXPECT_EQ(restarts_, 0);
}

TEST_F(CoreRecoveryTest, CrashesShareOneRetryPerEpisode) {
  recovery_.scheduleAutoRecovery();
  recovery_.scheduleAutoRecovery();
  EXPECT_TRUE(logs_.contains("[recovery] already scheduled, ignoring duplicate"));
  restartSucceeds_ = false;
  // The only restart answers notReady, which ends the episode as retryFailed.
  run(5s);
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(recovery_.snapshot(), at(St::failed, R::retryFailed));
  // A crash after the failed retry of the same episode: no second timer.
  recovery_.scheduleAutoRecovery();
  EXPECT_TRUE(logs_.contains("[recovery] auto-retry quota exhausted, jumping to failed"));
  EXPECT_FALSE(recovery_.retryPending());
  // This reason would normally arm a retry, but the episode has used its one, so it fails at once.
  recovery_.markStartupFailed(R::coreDisconnected);
  EXPECT_EQ(recovery_.snapshot(), at(St::failed, R::coreDisconnected));
  run(60s);
  EXPECT_EQ(restarts_, 1);
}

TEST_F(CoreRecoveryTest, RestartOverItsLimitFailsAsTimeout) {
  // One second longer than the 60 s limit, so the limit is reached before the restart can answer.
  restartTakes_ = 61s;
  recovery_.scheduleAutoRecovery();
  // The delay has passed and the restart is now asleep, 60 s away from its limit.
  run(5s);
  EXPECT_TRUE(recovery_.executing());
  run(60s);
  EXPECT_FALSE(recovery_.executing());
  // Reported as a timeout and not as retryFailed, although it was the retry that ran over.
  EXPECT_EQ(recovery_.snapshot(), at(St::failed, R::startupIpcTimeout));
  EXPECT_TRUE(logs_.contains("[recovery] restartCore exceeded 60s"));
}

TEST_F(CoreRecoveryTest, CrashWithoutWishDoesNothing) {
  // The user does not want the core running, so a crash gives no reason to bring it back.
  desired_ = false;
  recovery_.scheduleAutoRecovery();
  EXPECT_EQ(recovery_.snapshot(), at(St::idle));
  run(10s);
  EXPECT_EQ(restarts_, 0);
}

TEST_F(CoreRecoveryTest, ExitingStopsAPendingRetry) {
  recovery_.scheduleAutoRecovery();
  // The timer is already armed here, so exiting has to stop it as well as refuse new ones.
  recovery_.setExiting();
  run(10s);
  EXPECT_EQ(restarts_, 0);
  recovery_.scheduleAutoRecovery();
  EXPECT_TRUE(logs_.contains("[recovery] app exiting, refuse to schedule"));
}

}  // namespace
}  // namespace quorvex
