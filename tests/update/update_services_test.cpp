// The app update's process-wide services in their starting state.
#include "update/update_services.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/app_context.h"
#include "support/starting_state.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

// The test runs no update operation itself before the lambdas read the two services, so the values
// they check are the ones a service holds when it is first asked for.
TEST(UpdateServicesTest, AReadBeforeAnyOperationSeesTheStartingState) {
  TempHome home;
  AppContext& context = home.context();

  expectStartingStates(context, {
      {"UpdateRefreshCoordinator",
       [](AppContext& c) {
         auto& u = c.service<UpdateRefreshCoordinator>();
         EXPECT_EQ(u.phase, HintJitterState::idle);
         EXPECT_FALSE(u.started || u.fetchInFlight || u.hintPush || u.waiterPending);
         EXPECT_EQ(u.generation + u.localBuild, 0);
         // ASSERT leaves this lambda on an empty callable, which the loop below must not call.
         ASSERT_TRUE(u.random);
         // The result is random, so twenty draws over 3, 4 and 5 are checked, not one.
         for (int i = 0; i < 20; ++i) {
           const int n = u.random(3, 5);
           EXPECT_TRUE(n >= 3 && n <= 5) << n;  // both ends included
         }
       }},
      {"UpdateRevocationRegistry",
       [](AppContext& c) {
         auto& r = c.service<UpdateRevocationRegistry>();
         EXPECT_TRUE(r.tombstones().empty() && r.listenerCount() == 0);
         EXPECT_EQ(r.diskState(), RevocationDiskState::notLoaded);
       }},
  });
}

}  // namespace
}  // namespace quorvex::test
