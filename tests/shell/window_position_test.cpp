// The position capture on a fake clock: captures after moves settle, stale
// and slow readings dropped, the bounded flush with its single save, and
// the coordinator closed by the exit flush; the size kept alongside.
#include <gtest/gtest.h>

#include <QWidget>

#include "foundation/async/shared_task.h"
#include "shell/window/window_position.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;
using Outcome = WindowPositionFallbackSaveOutcome;

// Connects a coordinator to recorded ports and adjustable answers. The tests set what a reading
// returns and how long it or a save takes, move the clock by hand, and then look at what was
// committed.
class WindowPositionTest : public TempHomeTest {
 protected:
  WindowPositionTest() : clock_(FakeClock::install(home_.context())) {}

  std::unique_ptr<WindowPositionCoordinator> make() {
    WindowPositionPorts ports;
    ports.clock = &clock_;
    // The ports are plain lambdas that forward to static coroutines. A coroutine that is itself a
    // capturing lambda reads its captures through the closure object and breaks once that is gone;
    // here the frame holds its own copy of the `self` pointer.
    ports.capture = [this]() -> QCoro::Task<CaptureDecision> { return captureNow(this); };
    ports.commit = [this](QPointF at) { committed_ << at; };
    ports.save = [this]() -> QCoro::Task<bool> { return saveNow(this); };
    ports.cancelPendingSave = [this] { ++cancels_; };
    ports.captureSize = [this] { return size_; };
    ports.commitSize = [this](QSizeF size) { sizes_ << size; };
    return std::make_unique<WindowPositionCoordinator>(std::move(ports));
  }
  static QCoro::Task<CaptureDecision> captureNow(WindowPositionTest* self) {
    ++self->captures_;
    // Read before the delay, so a slow capture returns the position from when it began. The tests
    // on stale results rely on telling that old value from a newer one.
    const CaptureDecision answer = self->position_;
    // With no delay the sleep is skipped, and the capture completes without a step of the clock.
    if (self->captureDelay_.count() > 0) co_await self->clock_.sleep(self->captureDelay_);
    co_return answer;
  }
  static QCoro::Task<bool> saveNow(WindowPositionTest* self) {
    ++self->saves_;
    if (self->saveDelay_.count() > 0) co_await self->clock_.sleep(self->saveDelay_);
    co_return true;
  }

  FakeClock& clock_;
  CaptureDecision position_ = QPointF(120, 80);
  std::chrono::milliseconds captureDelay_{0};
  std::chrono::milliseconds saveDelay_{0};
  QList<QPointF> committed_;
  std::optional<QSizeF> size_ = QSizeF(900, 700);
  QList<QSizeF> sizes_;
  int captures_ = 0;
  int saves_ = 0;
  int cancels_ = 0;
};

TEST_F(WindowPositionTest, ADragIsCapturedOnce300msAfterTheLastMove) {
  auto coordinator = make();
  // Each move restarts the 300 ms wait, so moves 200 ms apart never let it run out. After the loop
  // 200 ms have passed since the last move, and the next 100 ms complete the wait.
  for (int i = 0; i < 5; ++i) {
    coordinator->onWindowMove();
    clock_.advance(200ms);
  }
  EXPECT_EQ(captures_, 0);
  clock_.advance(100ms);
  EXPECT_EQ(captures_, 1);
  EXPECT_EQ(committed_, QList<QPointF>{QPointF(120, 80)});
}

TEST_F(WindowPositionTest, ARetainedReadingNeverOverwritesTheStoredPosition) {
  position_.reset();  // maximized, minimized, full screen or not X11
  auto coordinator = make();
  coordinator->onWindowMove();
  clock_.advance(300ms);
  // The reading does take place, but its empty answer means "keep what is stored", so nothing is
  // committed.
  EXPECT_EQ(captures_, 1);
  EXPECT_TRUE(committed_.isEmpty());
}

TEST_F(WindowPositionTest, ACaptureSlowerThanASecondIsDropped) {
  captureDelay_ = 1500ms;
  auto coordinator = make();
  LogCapture logs;
  coordinator->onWindowMove();
  clock_.advance(300ms);
  // The capture starts at 300 ms, is given up at 1300 ms and really ends at 1800 ms. Its old
  // position must not be committed at that point.
  clock_.advance(1000ms);
  EXPECT_TRUE(logs.contains("[window-position] ordinary capture timed out"));
  captureDelay_ = 0ms;
  position_ = QPointF(300, 200);
  clock_.advance(500ms);  // the slow one ends; the next capture follows it
  clock_.advance(300ms);
  EXPECT_EQ(committed_, QList<QPointF>{QPointF(300, 200)});
}

TEST_F(WindowPositionTest, AMoveDuringACaptureMakesItsResultStale) {
  captureDelay_ = 100ms;
  auto coordinator = make();
  coordinator->onWindowMove();
  // The first capture runs from 300 to 400 ms, and the second move comes at 350. The new wait ends
  // at 650 and its capture at 750, well within the last step of 500 ms.
  clock_.advance(350ms);  // capture running
  position_ = QPointF(500, 400);
  coordinator->onWindowMove();
  clock_.advance(50ms);  // first capture ends: stale
  EXPECT_TRUE(committed_.isEmpty());
  clock_.advance(500ms);
  EXPECT_EQ(committed_, QList<QPointF>{QPointF(500, 400)});
}

TEST_F(WindowPositionTest, TwoHidesShareOneFlushThatSavesOnce) {
  saveDelay_ = 100ms;
  auto coordinator = make();
  // The second call arrives while the first flush is still saving and has to join it: both get the
  // same outcome from one save, and the pending ordinary save is cancelled once.
  auto first = coordinator->flushForHide();
  auto second = coordinator->flushForHide();
  clock_.advance(100ms);
  EXPECT_EQ(waitRethrow(std::move(first)), Outcome::persisted);
  EXPECT_EQ(waitRethrow(std::move(second)), Outcome::persisted);
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(cancels_, 1);
  EXPECT_EQ(committed_, QList<QPointF>{QPointF(120, 80)});
}

TEST_F(WindowPositionTest, AHangingCaptureAndSaveStayWithinTheBudget) {
  captureDelay_ = 2000ms;
  saveDelay_ = 2000ms;
  auto coordinator = make();
  LogCapture logs;
  auto flushing = coordinator->flushForHide();
  // The capture is given up after 300 ms and the save begins then; 200 ms later the deadline for
  // the whole flush, 500 ms from its start, cuts the save short as well.
  clock_.advance(300ms);
  EXPECT_TRUE(logs.contains("[window-position] fresh flush capture exceeded its budget"));
  clock_.advance(200ms);
  EXPECT_EQ(waitRethrow(std::move(flushing)), Outcome::saveAttemptedFailed);
  EXPECT_TRUE(logs.contains("saveConfig exceeded the absolute flush deadline"));
  EXPECT_EQ(saves_, 1);
  // By now the hanging save has ended by itself, and it must not lead to another attempt.
  clock_.advance(5s);
  EXPECT_EQ(saves_, 1);
}

TEST_F(WindowPositionTest, AfterTheExitFlushMovesAreIgnoredAndHidesShareItsResult) {
  auto coordinator = make();
  EXPECT_EQ(waitRethrow(coordinator->flushForExit()), Outcome::persisted);
  coordinator->onWindowMove();
  clock_.advance(1s);
  // This one capture belongs to the exit flush; the move after it adds none.
  EXPECT_EQ(captures_, 1);
  EXPECT_EQ(waitRethrow(coordinator->flushForHide()), Outcome::persisted);
  EXPECT_EQ(saves_, 1);
  coordinator->dispose();
  // Disposal changes the answer: a hide no longer gets the exit's result but is told that saving
  // is disabled.
  EXPECT_EQ(waitRethrow(coordinator->flushForHide()), Outcome::disabledForClear);
}

TEST_F(WindowPositionTest, AResizeIsKeptOnce300msAfterItSettlesAndAMaximizedWindowKeepsTheStoredSize) {
  auto coordinator = make();
  for (int i = 0; i < 4; ++i) {
    coordinator->onWindowResized();
    clock_.advance(200ms);
  }
  EXPECT_TRUE(sizes_.isEmpty());
  clock_.advance(100ms);
  EXPECT_EQ(sizes_, QList<QSizeF>{QSizeF(900, 700)});
  EXPECT_EQ(captures_, 0) << "a resize alone reads no position";

  // An empty size means the window is not in its normal state, so the size committed before stays
  // the last one.
  size_ = std::nullopt;  // maximized
  coordinator->onWindowResized();
  clock_.advance(1s);
  EXPECT_EQ(sizes_.size(), 1);
}

TEST_F(WindowPositionTest, TheFlushStoresTheSizeBeforeItsSaveAndTheExitEndsResizes) {
  auto coordinator = make();
  coordinator->onWindowResized();  // the flush comes before the resize settles
  // Changed after the resize event and before the flush, which shows that the flush reads the size
  // anew and does not wait for the resize to settle.
  size_ = QSizeF(1024, 768);
  EXPECT_EQ(waitRethrow(coordinator->flushForExit()), Outcome::persisted);
  EXPECT_EQ(sizes_, QList<QSizeF>{QSizeF(1024, 768)});
  EXPECT_EQ(saves_, 1);
  size_ = QSizeF(640, 480);
  coordinator->onWindowResized();
  clock_.advance(1s);
  EXPECT_EQ(sizes_.size(), 1);
}

TEST_F(WindowPositionTest, TheWindowsSizeIsReadOnlyWhileItIsNormal) {
  QWidget window;
  window.resize(700, 560);
  window.show();
  // The returned function looks at the window on every call, so one reader can follow it through
  // all three states.
  const auto read = windowSizeCapture(&window);
  EXPECT_EQ(read(), QSizeF(700, 560));
  window.showMaximized();
  EXPECT_EQ(read(), std::nullopt);
  window.showMinimized();
  EXPECT_EQ(read(), std::nullopt);
}

}  // namespace
}  // namespace quorvex::test
