// The profiles page of a signed-in account: its sync button fetches the
// account's managed configuration from the service, and the page's toast
// tells the outcome of that fetch.
#include <QAbstractButton>

#include <gtest/gtest.h>

#include "joined_client.h"
#include "l10n/localized_message.h"
#include "screens/profiles/profiles_page.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex::test {
namespace {

class ManagedSyncJoinTest : public JoinedClientTest {
 protected:
  bool toastShown(const QString& text) {
    ToastHost* toasts = context().require<ToastService>().host();
    for (const ToastEntry& entry : toasts->shown())
      if (entry.text == text) return true;
    return false;
  }
};

TEST_F(ManagedSyncJoinTest, TheSyncButtonFetchesTheManagedConfigurationAndSaysItWasUpdated) {
  const std::string path = "/client-api/v1/subscription/clash-config";
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  ASSERT_NE(tapToolsRow("tools-profiles"), nullptr);
  ProfilesPage* page = nullptr;
  QAbstractButton* sync = nullptr;
  ASSERT_TRUE(waitFor([&] {
    page = shownChild<ProfilesPage>(run_.window.get());
    sync = page ? shownChild<QAbstractButton>(page, QStringLiteral("profilesSync")) : nullptr;
    return sync != nullptr;
  }));
  const std::size_t before = service_.requests(path).size();
  sync->click();
  EXPECT_TRUE(waitFor([&] { return service_.requests(path).size() > before; })) << "the service was asked nothing";
  const QString updated = localizedMessage("Configuration updated", "profileConfigUpdated");
  EXPECT_TRUE(waitFor([&] { return toastShown(updated); }));
}

}  // namespace
}  // namespace quorvex::test
