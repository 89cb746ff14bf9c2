// The shop's process-wide services in their starting state, and when the
// shop page counts as seen.
#include "shop/shop_services.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/api_client.h"
#include "foundation/app_context.h"
#include "state/state_container.h"
#include "support/starting_state.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

// Asking the context for a service is all that happens before the checks, so they see the values
// it was built with.
TEST(ShopServicesTest, AReadBeforeAnyOperationSeesTheStartingState) {
  TempHome home;
  AppContext& context = home.context();

  expectStartingStates(context, {
      {"PurchaseIntentService",
       [](AppContext& c) {
         auto& p = c.service<PurchaseIntentService>();
         EXPECT_FALSE(p.pendingIntent.value().has_value());
         EXPECT_FALSE(p.blockedIntent.value().has_value());
         // Adding the counters checks both at once, as neither is expected to go below zero.
         EXPECT_EQ(p.authEpoch + p.blockedEpoch, 0);
         // Comparing addresses shows that the service uses the context's one client and not a
         // second one.
         EXPECT_EQ(&p.api(), &c.service<ApiClient>());
       }},
      {"ShopData",
       [](AppContext& c) {
         auto& s = c.service<ShopData>();
         EXPECT_EQ(s.state.value().upgradeInfoStatus, UpgradeInfoStatus::notStarted);
         EXPECT_FALSE(s.state.value().loading);
         // The chain is false only when all three optionals are empty.
         EXPECT_FALSE(s.state.value().catalog || s.state.value().errorMessage || s.state.value().seatPriceTable);
         EXPECT_FALSE(s.stale);
         EXPECT_EQ(s.plansGeneration + s.upgradeInfoGeneration + s.seatConfigGeneration, 0);
       }},
  });
}

TEST(ShopServicesTest, TheShopPageIsVisibleOnlyWhereTheUserSeesIt) {
  StateContainer state;
  struct Case {
    bool shopTab;
    bool routeCurrent;
    PageLabel shellPage;
    bool visible;
  };
  // The first two rows set shellPage against the expected result, so they would fail if a pushed
  // page looked at it. In the last three both the route and the shell must agree.
  const Case cases[] = {
      // A pushed shop page: its route alone decides.
      {false, true, PageLabel::dashboard, true},
      {false, false, PageLabel::shop, false},
      // The shell's shop tab: also the shell must show the shop.
      {true, true, PageLabel::shop, true},
      {true, true, PageLabel::proxies, false},
      {true, false, PageLabel::shop, false},
  };
  for (const Case& c : cases) {
    // The shell's page is read through the state container, so it has to be set before the call.
    state.currentPageLabelProvider.set(c.shellPage);
    EXPECT_EQ(isShopPageVisible(c.shopTab, c.routeCurrent, state), c.visible)
        << c.shopTab << c.routeCurrent << enumText(c.shellPage).toStdString();
  }
}

}  // namespace
}  // namespace quorvex::test
