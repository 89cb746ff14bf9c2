// The login-first attempt with its soft time-out and hard cap on a fake
// clock, and the guarded failure-view press.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "account/login_first.h"
#include "foundation/async/shared_task.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

const QString kSlowStart = QStringLiteral("The app is starting slowly; close it and open it again");
const QString kNoOutcome = QStringLiteral("Loading the configuration failed; please try again");

// A fetch the test finishes by hand, and a record of what was asked.
struct Steering {
  CoreStartupPhase phase = CoreStartupPhase::ready;
  bool restartAnswer = true;
  std::vector<QString> restarts;
  int fetches = 0;
  std::optional<Completer<ConfigFetchOutcome>> pending;
  std::vector<LoginFirstPhase> seen;
  int closes = 0;
  int retries = 0;

  LoginFirstPorts ports() {
    LoginFirstPorts p;
    p.coordinatorPhase = [this] { return phase; };
    p.restartStartup = [this](QString reason) {
      restarts.push_back(reason);
      return SharedTask<bool>::ready(restartAnswer).wait();
    };
    p.fetchSubscription = [this] {
      ++fetches;
      pending.emplace();
      return pending->task().wait();
    };
    p.closeOnlyExit = [this] { ++closes; };
    p.loginRetry = [this] { ++retries; };
    return p;
  }
  void finish(ConfigFetchOutcome outcome = {}) {
    auto done = std::move(*pending);
    pending.reset();
    done.complete(std::move(outcome));
  }
};

class LoginFirst : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = &FakeClock::install(home_.context());
    orchestrator_ = std::make_unique<LoginFirstOrchestrator>(steer_.ports());
    orchestrator_->onStateChanged([this](const LoginFirstState& s) { steer_.seen.push_back(s.phase); });
  }
  void settle() { QCoreApplication::processEvents(); }
  TempHome home_;
  FakeClock* clock_ = nullptr;
  Steering steer_;
  std::unique_ptr<LoginFirstOrchestrator> orchestrator_;
};

TEST_F(LoginFirst, SoftTimeoutAndHardCapFollowTheFetchDuration) {
  using P = LoginFirstPhase;
  struct Case {
    const char* name;
    std::chrono::seconds fetchTakes;
    std::vector<P> phases;
  };
  const Case cases[] = {
      {"quick", 2s, {P::starting, P::finished}},
      {"ten seconds", 10s, {P::starting, P::preparing, P::finished}},
      {"hundred seconds", 100s, {P::starting, P::preparing, P::hardCapWaiting, P::finished}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    steer_.seen.clear();
    orchestrator_->start();
    clock_->advance(c.fetchTakes);
    ASSERT_TRUE(steer_.pending);
    steer_.finish();
    settle();
    EXPECT_EQ(steer_.seen, c.phases);
    ASSERT_TRUE(orchestrator_->state().outcome);
    EXPECT_TRUE(orchestrator_->state().outcome->ok());
    if (c.fetchTakes > 90s) {
      EXPECT_TRUE(logs.contains("hard cap @90s; ui→hardCapWaiting", LogLevel::warning));
    }
    // Nothing fires after the attempt ended.
    clock_->advance(100s);
    EXPECT_EQ(steer_.seen.size(), c.phases.size());
  }
}

TEST_F(LoginFirst, CoordinatorStateDecidesWhetherTheFetchIsSent) {
  struct Case {
    const char* name;
    CoreStartupPhase phase;
    bool restartAnswer;
    std::vector<QString> restarts;
    bool fetched;
  };
  const Case cases[] = {
      {"ready", CoreStartupPhase::ready, true, {}, true},
      {"failed", CoreStartupPhase::failed, true, {}, false},
      {"in progress, ends ready", CoreStartupPhase::inProgress, true, {"login-first-inprogress-wait"}, true},
      {"in progress, ends failed", CoreStartupPhase::inProgress, false, {"login-first-inprogress-wait"}, false},
      {"idle, restarts", CoreStartupPhase::idle, true, {"login-first-idle-recover"}, true},
      {"idle, restart fails", CoreStartupPhase::idle, false, {"login-first-idle-recover"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    steer_.phase = c.phase;
    steer_.restartAnswer = c.restartAnswer;
    steer_.restarts.clear();
    steer_.fetches = 0;
    orchestrator_->start();
    settle();
    EXPECT_EQ(steer_.restarts, c.restarts);
    EXPECT_EQ(steer_.fetches, c.fetched ? 1 : 0);
    if (c.fetched) steer_.finish();
    settle();
    ASSERT_EQ(orchestrator_->state().phase, LoginFirstPhase::finished);
    const auto& outcome = *orchestrator_->state().outcome;
    if (c.fetched) {
      EXPECT_TRUE(outcome.ok());
    } else {
      EXPECT_EQ(outcome.error, kSlowStart);
      EXPECT_TRUE(outcome.slowStart);
      EXPECT_EQ(outcome.code, -1);
      EXPECT_EQ(outcome.applyState, ApplyObservation::notApplied);
    }
  }
}

TEST_F(LoginFirst, ResetSilencesTheRunningAttemptAndASecondStartJoins) {
  LogCapture logs;
  orchestrator_->start();
  orchestrator_->start();  // running: nothing new
  EXPECT_EQ(steer_.fetches, 1);
  EXPECT_EQ(orchestrator_->state().attempt, 1);
  auto late = std::move(*steer_.pending);
  steer_.pending.reset();
  orchestrator_->reset();
  EXPECT_EQ(orchestrator_->state().phase, LoginFirstPhase::idle);
  clock_->advance(100s);  // its timers are gone
  late.complete(ConfigFetchOutcome{});
  settle();
  EXPECT_EQ(orchestrator_->state().phase, LoginFirstPhase::idle);
  EXPECT_TRUE(logs.contains("[login-first] attempt 1 orphaned (current=null); silent exit outcome=true"));
  orchestrator_->start();
  EXPECT_EQ(orchestrator_->state().attempt, 2);
  steer_.finish(localFetchFailure("boom"));
  settle();
  EXPECT_EQ(orchestrator_->state().outcome->error, QString("boom"));
}

TEST_F(LoginFirst, FailuresWithoutAnOutcomeFinishWithTheRetryText) {
  struct Case {
    const char* name;
    std::function<void(LoginFirstPorts&)> spoil;
  };
  const Case cases[] = {
      {"fetch throws",
       [](LoginFirstPorts& p) {
         p.fetchSubscription = []() -> QCoro::Task<ConfigFetchOutcome> { throw std::runtime_error("down"); };
       }},
      {"fetch not wired", [](LoginFirstPorts& p) { p.fetchSubscription = nullptr; }},
      {"coordinator not wired", [](LoginFirstPorts& p) { p.coordinatorPhase = nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    LoginFirstPorts ports = steer_.ports();
    c.spoil(ports);
    LoginFirstOrchestrator o(ports);
    o.start();
    settle();
    ASSERT_EQ(o.state().phase, LoginFirstPhase::finished);
    EXPECT_EQ(o.state().outcome->error, kNoOutcome);
    EXPECT_TRUE(logs.contains("[login-first] attempt 1 threw: ", LogLevel::warning));
  }
}

TEST_F(LoginFirst, StalePressIsIgnoredAndACurrentOneActs) {
  LogCapture logs;
  steer_.phase = CoreStartupPhase::failed;
  orchestrator_->onStartupFailurePrimaryPressed(LoginFirstRetryAction::loginRetry);
  EXPECT_EQ(steer_.retries + steer_.closes, 0);
  EXPECT_TRUE(logs.contains("忽略过期按钮点击:画的是 loginRetry,此刻应当是 closeApp", LogLevel::warning));
  orchestrator_->onStartupFailurePrimaryPressed(LoginFirstRetryAction::closeApp);
  EXPECT_EQ(steer_.closes, 1);
  steer_.phase = CoreStartupPhase::ready;
  orchestrator_->onStartupFailurePrimaryPressed(LoginFirstRetryAction::loginRetry);
  EXPECT_EQ(steer_.retries, 1);
}

TEST_F(LoginFirst, ManualRetryStartsAgainOnlyWithAReadyCore) {
  steer_.phase = CoreStartupPhase::failed;
  orchestrator_->manualRetry();
  EXPECT_EQ(orchestrator_->state().phase, LoginFirstPhase::finished);
  EXPECT_EQ(orchestrator_->state().outcome->error,
            QStringLiteral("The app did not start properly; please close it and open it again"));
  EXPECT_EQ(steer_.fetches, 0);
  steer_.phase = CoreStartupPhase::ready;
  orchestrator_->manualRetry();
  EXPECT_EQ(orchestrator_->state().phase, LoginFirstPhase::starting);
  EXPECT_EQ(steer_.fetches, 1);
  steer_.finish();
}

}  // namespace
}  // namespace quorvex::test
