#include "startup/startup_sequence.h"
#include "startup/core_restart.h"

#include <gtest/gtest.h>

#include "diagnostics/recovery/core_recovery_manager.h"
#include "startup/startup_control.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

class RestartStartupTest : public test::TempHomeTest {
 protected:
  test::FakeClock& clock_ = test::FakeClock::install();
  // Start-up's coordinator and recovery as the client makes them.
  static StartupCoordinator& installed(AppContext& context) {
    installStartupServices(context);
    return context.require<StartupCoordinator>();
  }
  StartupCoordinator& coordinator_ = installed(home_.context());
  test::LogCapture logs_;
};

TEST_F(RestartStartupTest, RefusedAfterAFailedAttachAndWhileTheRecoveryOwnsTheRestart) {
  home_.context().service<StartupControl>().attachFailed = true;
  // Refused at once: a refusal that waited for a core would hang here.
  QCoro::Task<bool> restart = restartStartup(QStringLiteral("login-first-idle-recover"));
  ASSERT_TRUE(restart.isReady());
  EXPECT_FALSE(test::waitRethrow(std::move(restart)));
  EXPECT_TRUE(logs_.contains("restartStartup(reason=login-first-idle-recover) refused"));
  QCoro::Task<std::optional<StartRequestOutcome>> takeover = restartCoreWithTakeover();
  ASSERT_TRUE(takeover.isReady());
  EXPECT_FALSE(test::waitRethrow(std::move(takeover)).has_value());

  home_.context().service<StartupControl>().attachFailed = false;
  CoreRecoveryManager::Ports ports;
  ports.restartCore = []() -> QCoro::Task<std::optional<StartRequestOutcome>> { co_return std::nullopt; };
  auto& recovery = home_.context().install<CoreRecoveryManager>(
      std::make_unique<CoreRecoveryManager>(home_.context(), std::move(ports)));
  recovery.markStartupFailed(StartupFailureReason::coreDisconnected);  // retry pending
  const int epoch = coordinator_.epoch();
  EXPECT_FALSE(test::waitRethrow(restartStartup(QStringLiteral("subscription-fetch-gate"))));
  EXPECT_TRUE(logs_.contains("[restartStartup] deferred — recovery pending/executing"));
  EXPECT_EQ(coordinator_.epoch(), epoch);
}

}  // namespace
}  // namespace quorvex
