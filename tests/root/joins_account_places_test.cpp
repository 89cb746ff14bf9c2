// What the subsystems above the account add at the account's own moments,
// followed from the user's step to where it lands: the shop's plans in the
// account refresh the shop page asks for when it shows, and the support
// chat's end in the sign-out's teardown.
#include <gtest/gtest.h>

#include "account/auth_service.h"
#include "planted_joins.h"
#include "screens/support/chat_overlay_page.h"
#include "shop/shop_services.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

class AccountPlacesJoinTest : public PlantedJoinTest {};

TEST_F(AccountPlacesJoinTest, TheShopShownRefreshesTheAccountWithThePlansItShows) {
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  LogCapture logs;
  const std::size_t asked = service_.requests("/client-api/v1/shop/plans").size();
  ASSERT_TRUE(goTo(PageLabel::shop));
  // The round the page asks for counts the plans, which the page then holds.
  ASSERT_TRUE(waitFor([&] { return logs.contains("[AccountRefresh] round done source=shopVisible"); }))
      << logs.lines().filter("AccountRefresh").join('\n').toStdString();
  EXPECT_EQ(logs.lines().filter("round done source=shopVisible").value(0).contains("shopOk=true"), true)
      << logs.lines().filter("AccountRefresh").join('\n').toStdString();
  EXPECT_GT(service_.requests("/client-api/v1/shop/plans").size(), asked);
  EXPECT_TRUE(context().service<ShopData>().state.value().catalog.has_value());
  EXPECT_FALSE(logs.contains("[Shop] visible refresh left the shop never-loaded"));
}

TEST_F(AccountPlacesJoinTest, TheChatShownToTheLeavingAccountGoesWithItsSignOut) {
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  ASSERT_NE(tapToolsRow("tools-chat"), nullptr);
  QPointer<ChatOverlayPage> chat;
  ASSERT_TRUE(waitFor([&] { return (chat = run_.window->findChild<ChatOverlayPage*>()) != nullptr; }))
      << "the chat row opened no chat page";

  waitRethrow(context().service<AuthService>().logout());
  EXPECT_TRUE(waitFor([&] { return chat.isNull(); })) << "the chat page stayed after the sign-out";
}

}  // namespace
}  // namespace quorvex::test
