// The lines' process-wide services in their starting state.
#include "lines/line_services.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "platform/preferences_store.h"
#include "support/fake_clock.h"
#include "support/starting_state.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Checks the values the line services hold before anything has started, fetched or evaluated them.
// Services the context can build are looked up through it, while the delay manager, the failover
// manager and the policy refresh are constructed in place with empty ports. The clock is not
// advanced and no task is awaited, so the values read are those left by construction.
TEST(LineServicesTest, AReadBeforeAnyOperationSeesTheStartingState) {
  TempHome home;
  AppContext& context = home.context();
  FakeClock& clock = FakeClock::install(context);

  expectStartingStates(context, {
      {"CurrentProxyLatencyMonitor",
       [](AppContext& c) {
         auto& m = c.service<CurrentProxyLatencyMonitor>();
         EXPECT_FALSE(m.latency.value().backupLine);
         EXPECT_EQ(m.latency.value().state, CurrentProxyLatencyStatus::unknown);
         EXPECT_FALSE(m.started || m.hasInputs);
         EXPECT_TRUE(m.accepting);
         EXPECT_EQ(m.mode, Mode::rule);
         EXPECT_TRUE(m.groups.isEmpty() && m.selectedMap.isEmpty());
       }},
      {"DelayAutoManager",
       [](AppContext& c) {
         // Made by the lines' composition with its ports; none here.
         DelayAutoManager d(c.service<ClockService>().clock(), {}, nullptr);
         EXPECT_TRUE(d.runningBatches.value().isEmpty());
         EXPECT_FALSE(d.attached);
         EXPECT_EQ(d.nextToken, 1);
         EXPECT_TRUE(d.batches.isEmpty() && d.lastSuccessAt.isEmpty() && d.activeTokens.isEmpty() &&
                     d.cancelledTokens.isEmpty() && d.latestTokenByLine.isEmpty() &&
                     d.runningBatchKeys.isEmpty() && d.successListeners.isEmpty());
       }},
  });

  // Smart selection and failover wait for their first evaluation and policy.
  const SmartSelectionStatus selection = context.service<SmartSelectionManager>().status.value();
  // The reason is compared as literal text, so rewording it in the manager fails here.
  EXPECT_EQ(selection.reason, QStringLiteral("尚未初始化"));
  EXPECT_FALSE(selection.active || selection.userEnabled || selection.allowed ||
               selection.evaluating);
  EXPECT_TRUE(selection.lastDecision.isEmpty());
  EXPECT_TRUE(selection.candidates.isEmpty());
  EXPECT_TRUE(context.service<SmartSelectionManager>().candidates.value().isEmpty());

  // The failover manager and the policy refresh start as the composition
  // installs them.
  RegionFailoverManager failover(clock, {});
  // This is the status before start(). Its reason differs from inactiveReason(), which answers
  // "管理器未启动" for a stopped manager in the failover tests, so the initial status is not computed
  // from that method.
  EXPECT_EQ(failover.status.value().reason, QStringLiteral("尚未拉取到策略"));
  EXPECT_FALSE(failover.status.value().active);
  EXPECT_EQ(failover.status.value().policyRevision, 0);
  EXPECT_FALSE(failover.status.value().fetchedAt.has_value());
  EXPECT_FALSE(failover.lastFetchAt.value().has_value());
  PolicyRefreshCoordinator refresh(failover, clock, context.service<PreferencesStore>(), {});
  EXPECT_FALSE(refresh.fetchInFlight);
  // cooldownUntil is an optional: the check is that no cooldown was set, not that one has run out.
  EXPECT_FALSE(refresh.knownRevision || refresh.cooldownUntil);
  EXPECT_EQ(refresh.currentBuild, 0);
  EXPECT_EQ(refresh.currentUserId, 0);
  // The restore test in policy_refresh_test.cpp advances exactly 3 s to meet this delay, so a
  // change here has to be made there too.
  EXPECT_EQ(refresh.proactiveDelay, 3s);
}

}  // namespace
}  // namespace quorvex::test
