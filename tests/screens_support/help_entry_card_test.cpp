// The help entry's button while its action runs, and the trust guide's
// detection limit.
#include "screens/support/help_entry_card.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>

#include "foundation/async/shared_task.h"
#include "support/log_capture.h"
#include "support/screen_harness.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

// Tests the help entry card's button around a running action, and the trust guide's time limit on
// detecting security software. Both are coroutines that the tests hold open with a completer and
// finish when they choose. Settling runs the queued continuations before the result is read. The
// detection limit runs on the fake clock, so its edge can be hit to the millisecond.
class Help : public ::testing::Test, public ScreenHarness {
 public:
  void SetUp() override { installScreen(home.context(), "zh_CN", false); }
  void TearDown() override { uninstallScreen(home.context()); }
  static void settle() { QCoreApplication::processEvents(); }
  TempHome home;
};

TEST_F(Help, SecondTapWhileTheActionRunsDoesNothing) {
  Completer<void> done;
  int runs = 0;
  HelpEntryCard card({"Trust settings", "Why the core may be blocked", QStringLiteral("Open the guide"),
                      [&]() -> QCoro::Task<> {
                        ++runs;
                        co_await done.task();
                      }});
  card.press();
  EXPECT_TRUE(card.running());
  EXPECT_FALSE(card.button()->isEnabled());
  // Calls press directly, past the disabled button, so the card itself has to refuse a second run.
  card.press();
  EXPECT_EQ(runs, 1);
  done.complete();
  settle();
  EXPECT_FALSE(card.running());
  EXPECT_TRUE(card.button()->isEnabled());
}

TEST_F(Help, EntryWithoutActionHasNoButton) {
  // With neither a button label nor an action there is no button at all, so callers must expect
  // null.
  HelpEntryCard card({"Title", "Body", std::nullopt, {}});
  EXPECT_EQ(card.button(), nullptr);
}

TEST_F(Help, SlowDetectionShowsTheGenericGuide) {
  Completer<QStringList> detection;
  // An empty vector means the guide was not shown; an entry without a value means it was shown in
  // its generic form.
  std::vector<std::optional<QStringList>> shown;
  LogCapture logs;
  auto guide = securitySoftwareTrustGuide([&]() -> QCoro::Task<QStringList> { co_return co_await detection.task(); },
                                          [&](std::optional<QStringList> p) { shown.push_back(p); });
  clock->advance(std::chrono::milliseconds(2999));
  EXPECT_TRUE(shown.empty());
  // Completes the 3000 ms: nothing may show at 2999, and the generic guide must show exactly here.
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(shown.front());
  EXPECT_TRUE(logs.contains("[help-av-trust] AV detect exceeded 3000ms; generic guide", LogLevel::warning));
  // The answer comes after the guide was shown, so it must be dropped and not open a second guide.
  detection.complete({"Late AV"});
  settle();
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(Help, DetectedProductsReachTheGuide) {
  std::vector<std::optional<QStringList>> shown;
  auto guide = securitySoftwareTrustGuide([]() -> QCoro::Task<QStringList> { co_return QStringList{"ClamAV"}; },
                                          [&](std::optional<QStringList> p) { shown.push_back(p); });
  // Detection returns at once and the clock does not move, so the guide must not wait for the
  // limit to run out.
  settle();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front(), QStringList({"ClamAV"}));
}

}  // namespace
}  // namespace quorvex::test
