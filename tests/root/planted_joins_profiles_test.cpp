// The profiles page of a signed-in account: its sync button fetches the
// account's managed configuration from the service, and the page's toast
// tells the outcome of that fetch; the override page opened from its card
// stores the mode chosen there with the profile.
#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

#include "joined_client.h"
#include "l10n/localized_message.h"
#include "database/app_database.h"
#include "profiles/subscription_service.h"
#include "screens/profiles/override_page.h"
#include "screens/profiles/profiles_page.h"
#include "ui_common/widgets/chips.h"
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

// The signed-in account's card shows no menu, so its override entry is
// asked by its key, as the export case does.
TEST_F(ManagedSyncJoinTest, TheScriptModeChosenOnTheOverridePageIsStoredWithTheProfile) {
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  const std::optional<qint64> managed = context().service<SubscriptionService>().profileId();
  ASSERT_TRUE(managed);
  auto stored = [&]() -> std::optional<OverwriteType> {
    for (const Profile& p : waitRethrow(context().service<AppDatabase>().profilesAccessor().profilesInOrder()))
      if (p.id == *managed) return p.overwriteType;
    return std::nullopt;
  };
  ASSERT_EQ(stored(), OverwriteType::standard);
  ASSERT_NE(tapToolsRow("tools-profiles"), nullptr);
  ProfilesPage* page = nullptr;
  ASSERT_TRUE(waitFor([&] {
    page = shownChild<ProfilesPage>(run_.window.get());
    return page && !page->cards().isEmpty();
  }));
  page->runCardAction(*managed, QStringLiteral("more/override"));
  OptionChip* script = nullptr;
  ASSERT_TRUE(waitFor([&] {
    auto* override = shownChild<OverridePage>(run_.window.get());
    return override && (script = shownChild<OptionChip>(override, QStringLiteral("overrideChip_script"))) != nullptr;
  }));
  clickOn(script);
  const QString scriptMode = localizedMessage(
      QStringLiteral("Script mode, use external extension scripts, provide one-click override configuration capability"),
      QStringLiteral("scriptModeDesc"));
  EXPECT_TRUE(waitFor([&] {
    auto* description = shownChild<QLabel>(run_.window.get(), QStringLiteral("overrideModeDescription"));
    return description && description->text() == scriptMode;
  })) << "the page shows what is stored";
  EXPECT_TRUE(waitFor([&] { return stored() == OverwriteType::script; }));
}

}  // namespace
}  // namespace quorvex::test
