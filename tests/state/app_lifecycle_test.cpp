// The application's return to the foreground: pollers, rendering and the
// resume work after the next frame, in their order.
#include "state/app_lifecycle.h"

#include <gtest/gtest.h>

#include "state/app_controller.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "support/controller_ports.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Drives the application's return to the foreground with hooks that write their names into one
// list, so that order can be compared as plain strings. Work meant for the next frame is kept in
// frames_, and a test runs it by hand to choose the moment. The controller is real but has a fake
// clock and a recording render hook. Each test builds its own AppLifecycleHandler on it, adds the
// steps and then calls the handler.
class AppLifecycleTest : public TempHomeTest {
 protected:
  AppLifecycleTest() {
    ControllerPorts ports;
    ports.clock = &clock_;
    // The first hook, for pausing, does nothing; only resuming is recorded.
    ports.render = {[] {}, [this] { calls_ << "resumeRendering"; }};
    controller_ = AppController::create(home_.context(), initialAppState(Brightness::dark, 1),
                                        Config{}, test::standaloneControllerPorts(home_.context(), std::move(ports)));
  }

  // Every hook records its call; the account steps can be made to throw.
  AppResumePorts recordingPorts() {
    AppResumePorts p;
    // Keeps the work and does not run it, so a test can look at the state between resuming and the
    // frame.
    p.afterNextFrame = [this](std::function<void()> run) {
      calls_ << "afterNextFrame";
      frames_.push_back(std::move(run));
    };
    p.reapplyTunState = [this] { calls_ << "tun"; };
    p.isAuthenticated = [this] { return signedIn_; };
    // The call is recorded before the throw, so "account" is in the list even when the refresh
    // fails. The co_return makes the lambda a coroutine, so the exception surfaces when the task
    // is awaited.
    p.refreshAccount = [this]() -> QCoro::Task<> {
      calls_ << "account";
      if (accountThrows_) throw std::runtime_error("offline");
      co_return;
    };
    return p;
  }
  // The work after the account's refresh records its call too.
  std::shared_ptr<ResumeSteps> recordingSteps() {
    auto steps = std::make_shared<ResumeSteps>();
    steps->addAfterAccountRefresh(QStringLiteral("purchases"), [this]() -> QCoro::Task<> {
      calls_ << "purchases";
      co_return;
    });
    return steps;
  }
  // The pollers and the two scans at their places, added out of order.
  void addSteps(ResumeSteps& steps) {
    // Added before the pollers on purpose: the place decides the order, not the call. Only the
    // pollers pass a second function, the one for going to the background.
    steps.add(ResumeStep::blockerScan, QStringLiteral("blockers"), [this] { calls_ << "blockerScan:resume"; });
    steps.add(ResumeStep::pollers, QStringLiteral("pollers"), [this] { calls_ << "resumePollers"; },
              [this] { calls_ << "pausePollers"; });
    steps.add(ResumeStep::environmentScan, QStringLiteral("environment"), [this] { calls_ << "envScan:resume"; });
  }

  void showDetection() {
    // Puts the network detection widget on the dashboard, which is the condition for the address
    // check on resume.
    controller_->state().appSettingProvider.update([](AppSettingProps p) {
      p.dashboardWidgets = {DashboardWidget::networkDetection};
      return p;
    });
  }

  FakeClock& clock_ = FakeClock::install(home_.context());
  LogCapture logs_;
  std::shared_ptr<AppController> controller_;
  QStringList calls_;
  std::vector<std::function<void()>> frames_;
  bool signedIn_ = true;
  bool accountThrows_ = false;
};

TEST_F(AppLifecycleTest, ResumingResumesFirstAndRunsTheResumeWorkAfterTheNextFrame) {
  showDetection();
  controller_->windowHidden();
  clock_.advance(5s);
  ASSERT_TRUE(controller_->renderPause().paused());
  // Tests compare with the value from before, as only the increase matters.
  const int checks = controller_->state().checkIpNumProvider.value();

  AppLifecycleHandler lifecycle(controller_, recordingPorts(), recordingSteps());
  addSteps(lifecycle.steps());
  EXPECT_EQ(lifecycle.steps().steps(), (QStringList{"pollers", "environment", "blockers", "purchases"}));
  lifecycle.resumed();
  // The scans and the account wait for the frame, and the address check has not been counted yet
  // either.
  EXPECT_EQ(calls_, (QStringList{"resumePollers", "resumeRendering", "afterNextFrame"}));
  EXPECT_EQ(controller_->state().checkIpNumProvider.value(), checks);

  ASSERT_EQ(frames_.size(), 1u);
  frames_.front()();
  // The account steps are coroutines and may end after the frame's call returns; "purchases" is
  // the last of them.
  ASSERT_TRUE(eventually([&] { return calls_.contains("purchases"); }));
  // Skips the three entries recorded before the frame.
  EXPECT_EQ(calls_.mid(3),
            (QStringList{"envScan:resume", "blockerScan:resume", "tun", "account", "purchases"}));
  EXPECT_EQ(controller_->state().checkIpNumProvider.value(), checks + 1);

  lifecycle.backgrounded();
  EXPECT_EQ(calls_.last(), "pausePollers");
}

TEST_F(AppLifecycleTest, ResumeWorkSkipsWhatDoesNotApply) {
  struct Case {
    const char* name;
    bool detectionShown;
    bool signedIn;
    bool accountThrows;
    QStringList expected;
    int newChecks;
  };
  const QStringList scans{"envScan:resume", "blockerScan:resume", "tun"};
  const Case cases[] = {
      {"signed out: no account steps", true, false, false, scans, 1},
      {"detection hidden: no address check", false, true, false,
       scans + QStringList{"account", "purchases"}, 0},
      {"a failed account refresh still refreshes purchases", false, true, true,
       scans + QStringList{"account", "purchases"}, 0},
  };
  for (const Case& c : cases) {
    calls_.clear();
    signedIn_ = c.signedIn;
    accountThrows_ = c.accountThrows;
    // Goes back to the defaults, since the widget shown for the first case would otherwise stay
    // for the next ones.
    controller_->state().appSettingProvider.set(AppSettingProps{});
    if (c.detectionShown) showDetection();
    const int checks = controller_->state().checkIpNumProvider.value();
    AppLifecycleHandler lifecycle(controller_, recordingPorts(), recordingSteps());
    addSteps(lifecycle.steps());
    // Calls the resume work directly, without resumed(), so the expected lists hold no pollers,
    // rendering or frame entries. An exception that escaped the work would fail the test here.
    waitRethrow(lifecycle.onAppResume());
    EXPECT_EQ(calls_, c.expected) << c.name;
    EXPECT_EQ(controller_->state().checkIpNumProvider.value(), checks + c.newChecks) << c.name;
  }
  // Only the last case makes the refresh throw, so the line comes from there.
  EXPECT_TRUE(logs_.contains("[resume] account refresh failed (fail-open): offline"));
}

// A failing step is logged and the next one runs; a place nobody took is
// told once, however often the application resumes.
TEST_F(AppLifecycleTest, AFailingStepDoesNotStopTheNextAndAnEmptyPlaceIsToldOnce) {
  AppLifecycleHandler lifecycle(controller_, recordingPorts(), recordingSteps());
  lifecycle.steps().add(ResumeStep::lanQuota, QStringLiteral("quota"), [] { throw std::runtime_error("down"); });
  addSteps(lifecycle.steps());
  lifecycle.resumed();
  lifecycle.backgrounded();
  lifecycle.resumed();
  // Two resumes with one trip to the background between them. The frames are never run here, so
  // the counts below come from the steps resumed() runs at once.
  EXPECT_EQ(calls_.count("resumePollers"), 2);
  EXPECT_EQ(calls_.count("pausePollers"), 1) << "a step without a pause is not paused";
  EXPECT_EQ(logs_.count("[resume] quota failed (fail-open): down"), 2);
  EXPECT_EQ(logs_.count("[resume] lanClients: not built"), 1);
}

TEST_F(AppLifecycleTest, AFrameAfterTheHandlerOrControllerIsGoneDoesNothing) {
  {
    AppLifecycleHandler lifecycle(controller_, recordingPorts(), recordingSteps());
    addSteps(lifecycle.steps());
    lifecycle.resumed();
  }
  ASSERT_EQ(frames_.size(), 1u);
  calls_.clear();
  // The stored work outlives the handler that queued it and must notice that the handler is gone.
  frames_.front()();
  EXPECT_TRUE(calls_.isEmpty());

  // Without the controller the hooks still run; only the address check goes.
  AppLifecycleHandler lifecycle(controller_, recordingPorts(), recordingSteps());
  addSteps(lifecycle.steps());
  lifecycle.resumed();
  controller_.reset();
  // The second entry, from the new handler; the first belongs to the one destroyed above.
  frames_.back()();
  ASSERT_TRUE(eventually([&] { return calls_.contains("purchases"); }));
}

}  // namespace
}  // namespace quorvex::test
