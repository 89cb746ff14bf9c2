// The sleeping smart-selection manager over a real preferences file: what
// it reads back, what the user's switch stores, and what sign-out leaves.
#include "lines/smart_selection.h"

#include <gtest/gtest.h>

#include "platform/preferences_store.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// Checks what the smart-selection manager takes from the preferences file, what it writes there
// and what stop() clears. start() loads the stored state into status, setUserEnabled() stores the
// switch and adds an event, and refresh() picks up changes made to the file's values later. The
// evaluation loop does not run, so status stays inactive throughout.
class SmartSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = &FakeClock::install(home_.context());
    prefs_ = &home_.context().service<PreferencesStore>();
    waitRethrow(prefs_->open());
  }
  void store(const QString& key, const QString& text) { waitRethrow(prefs_->setString(key, text)); }

  TempHome home_;
  FakeClock* clock_ = nullptr;
  PreferencesStore* prefs_ = nullptr;
  SmartSelectionManager smart_;
};

TEST_F(SmartSelectionTest, TheStoredStateIsShownAsleep) {
  struct Case {
    const char* what;
    const char* state;
    std::optional<qint64> switchAt;
    const char* decision;
  };
  // A stored time of 0 means that no switch has happened and gives an empty optional. Unreadable
  // text and fields of the wrong type fall back to the same empty values instead of failing the
  // start.
  const Case cases[] = {
      {"a full record", R"({"last_switch_at":1700000000,"last_decision":"kept HK-01"})", 1700000000, "kept HK-01"},
      {"no switch yet", R"({"last_switch_at":0,"last_decision":""})", std::nullopt, ""},
      {"not JSON", "{oops", std::nullopt, ""},
      {"wrong types", R"({"last_switch_at":"soon","last_decision":7})", std::nullopt, ""},
  };
  waitRethrow(prefs_->setBool(QStringLiteral("client_smart_selection_allowed"), true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store(QStringLiteral("client_smart_selection_state"), QString::fromUtf8(c.state));
    // The same manager is started again for each case without a stop, so a start has to replace
    // what the one before loaded.
    smart_.start(*prefs_, *clock_);
    const SmartSelectionStatus s = smart_.status.value();
    EXPECT_FALSE(s.active);
    EXPECT_TRUE(s.allowed);
    EXPECT_FALSE(s.userEnabled) << "missing means off";
    EXPECT_EQ(s.reason, QStringLiteral("已沉睡（评估循环关闭）"));
    EXPECT_EQ(s.lastSwitchAt ? std::optional<qint64>(s.lastSwitchAt->toSecsSinceEpoch()) : std::nullopt, c.switchAt);
    EXPECT_EQ(s.lastDecision, QString::fromUtf8(c.decision));
    EXPECT_TRUE(s.candidates.isEmpty());
  }
}

TEST_F(SmartSelectionTest, TheUsersSwitchIsStoredAndToldAndSignOutForgetsTheAccount) {
  smart_.start(*prefs_, *clock_);
  const quint64 before = smart_.generation();
  smart_.setUserEnabled(true);
  EXPECT_EQ(smart_.generation(), before) << "enabling counts no generation";
  smart_.setUserEnabled(false);
  // Only the change to off raises the generation, by one.
  EXPECT_EQ(smart_.generation(), before + 1);
  smart_.setUserEnabled(true);
  EXPECT_TRUE(smart_.status.value().userEnabled);
  ASSERT_EQ(smart_.events().size(), 3);
  // Events are kept oldest first: index 1 is the switch-off and the last is the newest. Only the
  // ending is compared, since other text stands before it.
  EXPECT_TRUE(smart_.events().last().endsWith(QStringLiteral(" user_enabled")));
  EXPECT_TRUE(smart_.events().at(1).endsWith(QStringLiteral(" user_disabled")));
  // Stored: a fresh manager reads it back.
  SmartSelectionManager again;
  again.start(*prefs_, *clock_);
  EXPECT_TRUE(again.status.value().userEnabled);

  // The service's switch changes: a refresh reads it.
  waitRethrow(prefs_->setBool(QStringLiteral("client_smart_selection_allowed"), true));
  // Writing the preference does not touch the status by itself; the new value appears after
  // refresh().
  EXPECT_FALSE(smart_.status.value().allowed);
  smart_.refresh();
  EXPECT_TRUE(smart_.status.value().allowed);

  smart_.stop();
  const SmartSelectionStatus s = smart_.status.value();
  EXPECT_FALSE(smart_.started || s.active || s.userEnabled || s.allowed);
  EXPECT_EQ(s.reason, QStringLiteral("管理器未启动"));
  EXPECT_TRUE(smart_.events().isEmpty());
}

TEST_F(SmartSelectionTest, TheEventListKeepsTheNewestEighty) {
  smart_.start(*prefs_, *clock_);
  // Even numbers enable, so the last call, with 84, records user_enabled. If the oldest 80 were
  // kept instead, the list would end at 79 with user_disabled.
  for (int i = 0; i < 85; ++i) smart_.setUserEnabled(i % 2 == 0);
  ASSERT_EQ(smart_.events().size(), SmartSelectionManager::kEvents);
  EXPECT_TRUE(smart_.events().last().endsWith(QStringLiteral(" user_enabled")));
}

}  // namespace
}  // namespace quorvex::test
