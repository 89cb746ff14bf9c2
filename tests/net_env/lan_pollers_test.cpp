// The LAN pollers in the app's lifecycle: they pause with the app and
// resume in front of the other pollers.
#include <gtest/gtest.h>

#include "account/session_start.h"
#include "net_env/lan_services.h"
#include "net_env/net_env_install.h"
#include "platform/preferences_store.h"
#include "state/app_controller.h"
#include "state/app_lifecycle.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/controller_ports.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Takes the LAN client tracker and the quota enforcer through the app's pause and resume, on a
// fake clock and with a standalone controller. The fake fetch ports and an extra poller append to
// calls_, so its order tells who ran when. LAN access is switched in the controller's state, which
// the tracker reads, and AppLifecycleHandler is told by hand that the app went away or came back.
// The later tests cover sessions that start and end, and the sharing consent.
class LanPollersLifecycleTest : public TempHomeTest {
 protected:
  // clock_ has its initialiser and is set before this body runs, so the controller can take its
  // address. The LAN services go into a context that already holds the fake clock.
  LanPollersLifecycleTest() {
    ControllerPorts ports;
    ports.clock = &clock_;
    controller_ = AppController::create(home_.context(), initialAppState(Brightness::dark, 1),
                                        Config{}, test::standaloneControllerPorts(home_.context(), std::move(ports)));
    installLanServices(home_.context());
  }
  // The frame hook waits; another poller records its calls.
  AppResumePorts recordingPorts() {
    AppResumePorts p;
    // The callback is dropped, so work put off to the next frame does not run and cannot add to
    // calls_.
    p.afterNextFrame = [](std::function<void()>) {};
    return p;
  }
  void addOtherPoller(ResumeSteps& steps) {
    steps.add(ResumeStep::pollers, QStringLiteral("other"), [this] { calls_ << "resumePollers"; },
              [this] { calls_ << "pausePollers"; });
  }

  FakeClock& clock_ = FakeClock::install(home_.context());
  std::shared_ptr<AppController> controller_;
  QStringList calls_;
};

TEST_F(LanPollersLifecycleTest, TheLanPollersPauseWithTheAppAndResumeBeforeTheOthers) {
  LanClientTracker& tracker = home_.context().require<LanClientTracker>();
  LanQuotaEnforcer& enforcer = home_.context().require<LanQuotaEnforcer>();
  tracker.ports().fetchConnections = [this]() -> QCoro::Task<ConnectionsFetch> {
    calls_ << "lanPoll";
    co_return ConnectionsFetch{};
  };
  // An empty list keeps the result independent of the network interfaces of the machine that runs
  // the test.
  tracker.ports().interfaceAddresses = [] { return QStringList(); };
  // The container and the flags are set by hand in place of start(), so nothing polls before the
  // first pause and calls_ begins with it.
  tracker.container = &controller_->state();
  tracker.running = true;
  enforcer.running = true;
  // The enforcer needs a blocked address to have a reason to kick; setting the state directly
  // spares the test an account and a quota.
  LanQuotaState blocked;
  blocked.blockedAddresses = {QStringLiteral("192.168.1.40")};
  enforcer.state.set(blocked);
  enforcer.ports().fetchConnections = [this]() -> QCoro::Task<ConnectionsFetch> {
    calls_ << "kick";
    co_return ConnectionsFetch{};
  };
  controller_->state().patchClashConfigProvider.update([](ClashConfig c) {
    c.allowLan = true;
    return c;
  });

  AppLifecycleHandler lifecycle(controller_, recordingPorts());
  addOtherPoller(lifecycle.steps());
  // Added after the other poller, yet listed before it below: the place in front does not depend
  // on the order of registration.
  addLanPollers(lifecycle.steps(), tracker, enforcer);
  EXPECT_EQ(lifecycle.steps().steps(), (QStringList{"LanClientTracker", "LanQuotaEnforcer", "other"}));
  lifecycle.backgrounded();
  EXPECT_TRUE(tracker.paused && enforcer.paused);
  EXPECT_EQ(calls_, (QStringList{"pausePollers"}));

  lifecycle.resumed();
  EXPECT_FALSE(tracker.paused || enforcer.paused);
  // calls_ still starts with the pause, so mid(1, 2) takes the two entries after it: the tracker
  // polls at once, before the other poller resumes.
  EXPECT_EQ(calls_.mid(1, 2), (QStringList{"lanPoll", "resumePollers"}));
  calls_.clear();
  // Five seconds hold one poll of the tracker, due every 5 s, and one kick of the enforcer, due
  // every 3 s: the second kick would come at 6 s.
  clock_.advance(5s);
  EXPECT_EQ(calls_.count("lanPoll"), 1);
  EXPECT_EQ(calls_.count("kick"), 1);

  lifecycle.backgrounded();
  calls_.clear();
  clock_.advance(30s);
  EXPECT_EQ(calls_, (QStringList{}));
}

// Hiding the window to the tray is no pause: other machines keep using the
// proxy and the enforcer keeps them within the quota.
TEST_F(LanPollersLifecycleTest, AWindowHiddenToTheTrayKeepsTheLanPollersRunning) {
  LanClientTracker& tracker = home_.context().require<LanClientTracker>();
  tracker.ports().fetchConnections = [this]() -> QCoro::Task<ConnectionsFetch> {
    calls_ << "lanPoll";
    co_return ConnectionsFetch{};
  };
  tracker.ports().interfaceAddresses = [] { return QStringList(); };
  controller_->state().patchClashConfigProvider.update([](ClashConfig c) {
    c.allowLan = true;
    return c;
  });
  tracker.start(&controller_->state());
  AppLifecycleHandler lifecycle(controller_, recordingPorts());
  addLanPollers(lifecycle.steps(), tracker, home_.context().require<LanQuotaEnforcer>());
  QList<AppLifecycleState> heard;
  auto listening = lifecycle.listen([&heard](AppLifecycleState s) { heard << s; });
  // Drops what start() may have polled, so the count below covers just the 10 s after hiding:
  // polls at 5 s and 10 s.
  calls_.clear();
  lifecycle.windowHidden();
  EXPECT_EQ(heard, (QList<AppLifecycleState>{AppLifecycleState::hidden}));
  EXPECT_FALSE(tracker.paused);
  clock_.advance(10s);
  EXPECT_EQ(calls_.count("lanPoll"), 2);
  // The tracker lives in the context of the base class and outlives calls_, which its port appends
  // to, so it is stopped while calls_ still exists.
  tracker.stop();
}

// The network environment registers before the lifecycle stands (it is
// built earlier in the composition): each session's start brings back the
// LAN services a sign-out stopped, and they pause with the app.
TEST_F(LanPollersLifecycleTest, TheInstalledNetworkEnvironmentRunsItsLanServicesAtEachSessionStart) {
  AppContext& context = home_.context();
  LanClientTracker& tracker = context.require<LanClientTracker>();
  LanQuotaEnforcer& enforcer = context.require<LanQuotaEnforcer>();
  tracker.ports().fetchConnections = []() -> QCoro::Task<ConnectionsFetch> { co_return ConnectionsFetch{}; };
  tracker.ports().interfaceAddresses = [] { return QStringList(); };
  enforcer.ports().fetchConnections = []() -> QCoro::Task<ConnectionsFetch> { co_return ConnectionsFetch{}; };
  SessionStartSteps start;
  // Shared because the steps are filled by the installation first and handed to the lifecycle
  // handler afterwards; both must see the same object.
  auto resume = std::make_shared<ResumeSteps>();
  installNetworkEnvironment(context, {controller_, &start, resume.get()});
  AppLifecycleHandler lifecycle(controller_, recordingPorts(), resume);
  EXPECT_EQ(context.require<LanServicesState>().state, &controller_->state());

  stopLanServicesForSignOut(context);
  ASSERT_FALSE(tracker.running || enforcer.running);
  waitRethrow(start.run());
  EXPECT_TRUE(tracker.running && enforcer.running);
  lifecycle.backgrounded();
  EXPECT_TRUE(tracker.paused && enforcer.paused);
  lifecycle.resumed();
  EXPECT_FALSE(tracker.paused || enforcer.paused);

  // Removal stops both services and clears the pointer to the controller's state, so the context
  // keeps no pointer to a state that may go away.
  removeNetworkEnvironment(context);
  EXPECT_FALSE(tracker.running || enforcer.running);
  EXPECT_EQ(context.require<LanServicesState>().state, nullptr);
}


// The consent's agreement reaches the preference and the state's holder;
// once the controller is gone only the preference.
TEST_F(LanPollersLifecycleTest, TheAgreementIsRememberedAndToldToTheState) {
  PreferencesStore& prefs = home_.context().service<PreferencesStore>();
  EXPECT_FALSE(waitRethrow(readLanShareAcknowledged(&prefs)));
  // An empty weak_ptr stands for a controller that is gone: the preference is written while the
  // state's holder stays false.
  waitRethrow(acknowledgeLanShare(&prefs, std::weak_ptr<AppController>()));
  EXPECT_TRUE(waitRethrow(readLanShareAcknowledged(&prefs)));
  EXPECT_FALSE(controller_->state().lanShareAcknowledgedProvider.value());
  waitRethrow(acknowledgeLanShare(&prefs, controller_));
  EXPECT_TRUE(controller_->state().lanShareAcknowledgedProvider.value());
}

}  // namespace
}  // namespace quorvex::test
