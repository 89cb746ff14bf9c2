// Showing and hiding the real window on a fake clock: the render pause after
// 5 s hidden, its cancel on a quick return, the visibility reports and the
// window events' bookkeeping.
#include <gtest/gtest.h>

#include <QTest>

#include "shell/main_window.h"
#include "shell/window/window_service.h"
#include "state/render_pause.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Joins the real window, the service and the render pause as they work together: hiding starts the
// pause's countdown, showing ends it, and the pause itself is seen as the window's updates being
// switched off.
class WindowServiceTest : public TempHomeTest {
 protected:
  WindowServiceTest() : clock_(FakeClock::install(home_.context())) {
    service_ = std::make_unique<WindowService>(
        &window_, WindowServicePorts{.onVisible = [this](bool v) { reports_ << v; },
                                     .scheduleConfigSave = [this] { ++saves_; },
                                     .renderHidden = [this] { pause_.windowHidden(); },
                                     .renderShown = [this] { pause_.resumeRendering(); }});
  }
  FakeClock& clock_;
  KeyedThrottle throttle_{&clock_};
  // Its callbacks use `window_`, which is declared later and so constructed later; they may not
  // run before the fixture is complete.
  RenderPause pause_{throttle_, {.pause = [this] { window_.setUpdatesEnabled(false); },
                                 .resume = [this] { window_.setUpdatesEnabled(true); }}};
  MainWindow window_;
  std::unique_ptr<WindowService> service_;
  QList<bool> reports_;
  int saves_ = 0;
};

TEST_F(WindowServiceTest, RenderingPausesFiveSecondsAfterHidingUnlessTheWindowReturns) {
  service_->showWindow();
  service_->hideWindow();
  // Coming back after 4 s has to cancel the countdown. A leftover timer would fire within the next
  // 10 s and freeze a window that is in view.
  clock_.advance(4s);
  service_->showWindow();
  clock_.advance(10s);
  EXPECT_FALSE(pause_.paused());
  EXPECT_TRUE(window_.isVisible());

  LogCapture logs;
  service_->hideWindow();
  clock_.advance(5s);
  EXPECT_TRUE(pause_.paused());
  EXPECT_FALSE(window_.updatesEnabled());
  service_->showWindow();
  EXPECT_FALSE(pause_.paused());
  EXPECT_TRUE(window_.updatesEnabled());
  // One pause and one resume since the capture began; the earlier quick return logged neither.
  EXPECT_EQ(logs.lines().filter(QRegularExpression("\\] (pause|resume)$")).size(), 2);
  EXPECT_EQ(reports_, (QList<bool>{true, false, true, false, true}));
}

TEST_F(WindowServiceTest, ToggleFollowsTheWindowsRealVisibility) {
  LogCapture logs;
  service_->toggleWindow();
  EXPECT_TRUE(window_.isVisible());
  // The decision comes from asking the window at the time of the toggle, here before it was ever
  // shown.
  EXPECT_TRUE(logs.contains("window visible check: false"));
  service_->toggleWindow();
  EXPECT_FALSE(window_.isVisible());
}

TEST_F(WindowServiceTest, MinimizeReportsHiddenSchedulesASaveAndThePause) {
  service_->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  // The event is emitted by hand and the window is not really minimized, so the hidden state
  // reported below comes from the event alone.
  emit window_.windowEvent(QStringLiteral("minimize"));
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(service_->visibility(), false);
  clock_.advance(5s);
  EXPECT_TRUE(pause_.paused());
  // Restoring undoes the pause at once, without a step of the clock.
  emit window_.windowEvent(QStringLiteral("restore"));
  EXPECT_FALSE(pause_.paused());
  EXPECT_EQ(service_->visibility(), true);
}

}  // namespace
}  // namespace quorvex::test
