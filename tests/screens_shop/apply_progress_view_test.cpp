// The apply progress: its readings over the 60 s, the ticks on a fake
// clock, and a dialog that only the sync itself closes.
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include "screens/shop/apply_progress_view.h"
#include "support/dialog_probe.h"
#include "support/screen_harness.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

// Checks the progress in three layers: the pure reading for an elapsed time, the view that redraws
// it on clock ticks, and the dialogs that hold one view per page. The view and dialog tests take
// time from the harness clock, so advancing it is what moves the bar and nothing waits for real
// seconds. A dialog is opened with show and ends through close for the same page, or together with
// that page.
struct ReadingCase {
  qint64 elapsedMs;
  std::optional<double> fraction;
  const char* label;
};

TEST(ApplyProgressReadings, BarAndSecondsLeftOverTheMinute) {
  TempHome home;
  // The labels come from the message catalog, so it has to be loaded before the first reading.
  loadMessageCatalog(*parseLocaleSetting(QStringLiteral("zh_CN")));
  // Seconds left are rounded down: 30.5 s elapsed leaves 29.5 s and reads 29, and 59.9 s already
  // reads 0. The closing text starts only past 60 s, not at it.
  const ReadingCase cases[] = {
      {0, std::nullopt, "约 60 秒"},
      {30'500, 30500.0 / 60000.0, "约 29 秒"},
      {59'900, 59900.0 / 60000.0, "约 0 秒"},
      {60'000, 1.0, "约 0 秒"},
      {60'100, 1.0, "即将完成"},
      // A clock moved back: no value yet, and never more than 60 s left.
      {-5'000, std::nullopt, "约 60 秒"},
  };
  for (const ReadingCase& c : cases) {
    SCOPED_TRACE(c.elapsedMs);
    // The cases are in milliseconds but the function takes microseconds: 30'500 becomes
    // 30'500'000.
    const ApplyProgressReading r = applyProgressAt(c.elapsedMs * 1000);
    ASSERT_EQ(r.fraction.has_value(), c.fraction.has_value());
    if (c.fraction) {
      EXPECT_NEAR(*r.fraction, *c.fraction, 1e-9);
    }
    EXPECT_EQ(r.label, QString::fromUtf8(c.label));
  }
}

class ApplyProgressDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { screen.installScreen(home.context(), "zh_CN", true); }
  void TearDown() override { screen.uninstallScreen(home.context()); }
  // Declared before the harness, so it is destroyed after it.
  TempHome home;
  ScreenHarness screen;
};

TEST_F(ApplyProgressDialogTest, TicksRedrawUntilSettled) {
  PlanApplyProgressView view(*screen.clock, screen.clock->nowUs());
  EXPECT_EQ(view.bar()->maximum(), 0) << "no value at the very start";
  EXPECT_EQ(view.remaining()->text(), QStringLiteral("约 60 秒"));
  screen.clock->advance(std::chrono::milliseconds(30'500));
  EXPECT_EQ(view.remaining()->text(), QStringLiteral("约 29 秒"));
  EXPECT_GT(view.bar()->maximum(), 0);
  // Compared as a ratio, 30.5 / 60 or about 0.508, because the bar holds whole steps and its
  // maximum is the view's own choice.
  EXPECT_NEAR(double(view.bar()->value()) / view.bar()->maximum(), 30.5 / 60, 1e-3);
  view.settle();
  // This brings the clock to 61.5 s, where a view still ticking would show the closing text.
  screen.clock->advance(std::chrono::seconds(31));
  EXPECT_EQ(view.remaining()->text(), QStringLiteral("约 29 秒")) << "a settled sync no longer redraws";
}

TEST_F(ApplyProgressDialogTest, NeitherOutsidePressNorEscapeNorBackCloses) {
  QWidget* page = new QWidget(screen.window.get());
  page->resize(screen.window->size());
  page->show();
  ApplyProgressDialogs dialogs(*screen.clock);
  dialogs.show(page);
  settleEvents();
  DialogRoute* route = topDialog(screen.window.get());
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->card()->findChild<QLabel*>()->text(), QStringLiteral("正在同步套餐配置"));
  // A point in the corner of the route, outside the card.
  QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(2, 2));
  QTest::keyClick(route, Qt::Key_Escape);
  route->close(std::nullopt);  // the shell's back key
  settleEvents();
  // The same pointer as before, so the dialog was not closed and opened again.
  EXPECT_EQ(topDialog(screen.window.get()), route);
  dialogs.show(page);
  EXPECT_EQ(DialogRoute::openRoutes(screen.window.get()).size(), 1) << "one progress per page";
  dialogs.close(page);
  settleEvents();
  EXPECT_EQ(topDialog(screen.window.get()), nullptr);
}

TEST_F(ApplyProgressDialogTest, APageThatGoesTakesItsProgressAlong) {
  auto* page = new QWidget(screen.window.get());
  page->show();
  ApplyProgressDialogs dialogs(*screen.clock);
  dialogs.show(page);
  settleEvents();
  ASSERT_NE(topDialog(screen.window.get()), nullptr);
  delete page;  // the sync will never close it now
  settleEvents();
  EXPECT_EQ(topDialog(screen.window.get()), nullptr) << "no dialog left that nothing can close";
  // The pointer dangles by now, so close may use it as a key at most and must not dereference it.
  dialogs.close(page);  // a late close is harmless
}

}  // namespace
}  // namespace quorvex::test
