// The customer-service chat's and in-app messages' services in their
// starting state.
#include "support/support_services.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/app_context.h"
#include "support/starting_state.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

TEST(SupportServicesTest, AReadBeforeAnyOperationSeesTheStartingState) {
  TempHome home;
  AppContext& context = home.context();

  expectStartingStates(context, {
      {"SupportChatManager",
       [](AppContext& c) {
         auto& o = c.service<SupportChatManager>();
         EXPECT_FALSE(o.visible || o.disposing);
         EXPECT_TRUE(o.temporaryFiles.isEmpty());
       }},
      {"SupportChatHost",
       [](AppContext& c) {
         auto& h = c.service<SupportChatHost>();
         EXPECT_EQ(h.unreadCount.value(), 0);
         EXPECT_FALSE(h.latestPreview.value().has_value());
         EXPECT_FALSE(h.panelOpen.value());
         EXPECT_EQ(h.panelState.value(), SupportPanelLoadState::loading);
         EXPECT_EQ(h.panelSize, QSize(400, 560));
         EXPECT_FALSE(h.ready || h.lifecycleObserver);
         EXPECT_EQ(h.generation + h.rebuildAttempts + h.pullAttempts, 0);
         EXPECT_TRUE(h.pushedIdentity.isEmpty());
         EXPECT_EQ(h.life.mode, SupportLifeMode::closed);
         EXPECT_EQ(h.life.generation, 0);
         EXPECT_FALSE(h.life.resetIssued || h.life.shown);
       }},
      {"AppMessageCoordinator",
       [](AppContext& c) {
         auto& m = c.service<AppMessageCoordinator>();
         EXPECT_TRUE(m.messages.value().isEmpty());
         EXPECT_EQ(m.unreadCount.value(), 0);
         EXPECT_FALSE(m.started || m.fetchInFlight);
         EXPECT_TRUE(m.popupQueue.isEmpty() && m.readIds.isEmpty() && m.popupShownIds.isEmpty());
       }},
  });
}

}  // namespace
}  // namespace quorvex::test
