// The lines' process-wide services: their starting state and the policy
// refresh that reaches the failover manager's fetch once it has one.
#include "lines/line_services.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "support/fake_clock.h"
#include "support/starting_state.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

QCoro::Task<> fetched() {
  co_return;
}

TEST(LineServicesTest, AReadBeforeAnyOperationSeesTheStartingState) {
  TempHome home;
  AppContext& context = home.context();
  FakeClock& clock = FakeClock::install(context);

  expectStartingStates(context, {
      {"CurrentProxyLatencyMonitor",
       [](AppContext& c) {
         auto& m = c.service<CurrentProxyLatencyMonitor>();
         EXPECT_FALSE(m.latency.value().resolved);
         EXPECT_EQ(m.latency.value().state, CurrentProxyLatencyStatus::unknown);
         EXPECT_FALSE(m.started || m.hasInputs);
         EXPECT_TRUE(m.accepting);
         EXPECT_EQ(m.mode, Mode::rule);
         EXPECT_TRUE(m.groups.isEmpty() && m.selectedMap.isEmpty());
       }},
      {"DelayAutoManager",
       [](AppContext& c) {
         auto& d = c.service<DelayAutoManager>();
         EXPECT_TRUE(d.runningBatches.value().isEmpty());
         EXPECT_FALSE(d.attached);
         EXPECT_EQ(d.nextToken, 1);
         EXPECT_TRUE(d.batches.isEmpty() && d.lastSuccessAt.isEmpty() && d.activeTokens.isEmpty() &&
                     d.cancelledTokens.isEmpty() && d.latestTokenByLine.isEmpty() &&
                     d.runningBatchKeys.isEmpty() && d.successListeners.isEmpty());
       }},
      {"PolicyRefreshCoordinator",
       [&clock](AppContext& c) {
         auto& p = c.service<PolicyRefreshCoordinator>();
         EXPECT_FALSE(p.fetchInFlight);
         EXPECT_FALSE(p.knownRevision || p.cooldownUntil);
         EXPECT_EQ(p.currentBuild, 0);
         EXPECT_EQ(p.currentUserId, 0);
         EXPECT_EQ(p.cooldown, 3s);
         EXPECT_EQ(&p.manager(), &c.service<RegionFailoverManager>());
         EXPECT_EQ(&p.clock(), &clock);
       }},
  });

  // Smart selection and failover wait for their first evaluation and policy.
  const SmartSelectionStatus selection = context.service<SmartSelectionManager>().status.value();
  EXPECT_EQ(selection.reason, QStringLiteral("尚未初始化"));
  EXPECT_FALSE(selection.active || selection.userEnabled || selection.allowed ||
               selection.evaluating);
  EXPECT_TRUE(selection.lastDecision.isEmpty());
  EXPECT_TRUE(selection.candidates.isEmpty());
  EXPECT_TRUE(context.service<SmartSelectionManager>().candidates.value().isEmpty());

  RegionFailoverManager& failover = context.service<RegionFailoverManager>();
  EXPECT_EQ(failover.status.value().reason, QStringLiteral("尚未拉取到策略"));
  EXPECT_FALSE(failover.status.value().active);
  EXPECT_EQ(failover.status.value().policyRevision, 0);
  EXPECT_FALSE(failover.status.value().fetchedAt.has_value());
  EXPECT_FALSE(failover.lastFetchAt.value().has_value());
}

TEST(LineServicesTest, ThePolicyRefreshReachesTheManagersFetchOnceItHasOne) {
  TempHome home;
  AppContext& context = home.context();
  PolicyRefreshCoordinator& coordinator = context.service<PolicyRefreshCoordinator>();
  // Without a fetch yet, a refresh completes and does nothing.
  waitRethrow(coordinator.refresh());

  int fetches = 0;
  context.service<RegionFailoverManager>().refreshPolicy = [&fetches]() -> QCoro::Task<> {
    ++fetches;
    return fetched();
  };
  waitRethrow(coordinator.refresh());
  EXPECT_EQ(fetches, 1);
}

}  // namespace
}  // namespace quorvex::test
