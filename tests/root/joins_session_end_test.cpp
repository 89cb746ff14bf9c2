// What the end of a session leaves for the next one: the pages the ended
// session had open beside the rail are closed, so the next sign-in meets
// the dashboard and, on the tools tab, the tools page, never a page of the
// session before (its account page named that account).
#include <gtest/gtest.h>

#include "account/auth_service.h"
#include "joined_client.h"
#include "screens/account/account_page.h"
#include "screens/home/dashboard_page.h"
#include "screens/signin/login_page.h"

namespace quorvex::test {
namespace {

class SessionEndJoinTest : public JoinedClientTest {};

TEST_F(SessionEndJoinTest, ASessionTheServiceEndsLeavesNoneOfItsPagesToTheNextOne) {
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  ASSERT_NE(tapToolsRow("tools-account"), nullptr);
  ASSERT_TRUE(waitFor([&] { return shownChild<AccountPage>(run_.window.get()) != nullptr; }));

  // The service ends the session; the client learns it at its next request.
  service_.control("POST", "/__control/expire-tokens");
  service_.control("POST", "/__control/revoke-refresh");
  auto fetch = context().service<AuthService>().fetchUserInfo();
  ASSERT_TRUE(waitFor([&] {
    auto* gate = qobject_cast<AuthGateView*>(run_.window->rootNavigator()->top());
    return gate && gate->findChild<LoginPage*>() && fetch.isReady();
  }, 30s));

  signIn();
  AppShell* shell = run_.root->shell();
  EXPECT_TRUE(waitFor([&] { return shownChild<DashboardPage>(shell) != nullptr; })) << "the next session opens on the dashboard";
  shell->toPage(PageLabel::tools);
  EXPECT_TRUE(waitFor([&] { return shownChild<ToolsPage>(shell) != nullptr; }))
      << "the tools tab shows the tools page, not the last session's "
      << (shownChild<AccountPage>(shell) ? "account page" : "page");
  EXPECT_EQ(shownChild<AccountPage>(shell), nullptr);
}

}  // namespace
}  // namespace quorvex::test
