// The window: where it opens (backend, saved position by start-up's rule,
// centring and the grab test on a smaller screen), the set-up, the title bar's controls against a window
// that may refuse, and the close paths.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QShortcut>
#include <QTest>
#include <QWheelEvent>
#include <QApplication>
#include <QScreen>
#include <QToolButton>

#include "shell/main_window.h"
#include "shell/navigation/page_navigator.h"
#include "shell/window/title_bar.h"
#include "shell/window/window_restore.h"
#include "shell/window/window_setup.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

// Feeds hand-built inputs to the backend detection and the position restore, then drives a real
// MainWindow through its set-up, its title bar and its close paths. FakeWindow stands behind the
// restore adapter and records where the window was placed and what was logged, so the placement
// rules can be checked as plain numbers. FakeControls plays the same part for the title bar,
// including a window that ignores a request. The later tests show a real window, send it synthetic
// mouse, wheel and key events, and check which callbacks it makes.
QProcessEnvironment env(std::initializer_list<std::pair<const char*, const char*>> values) {
  QProcessEnvironment out;
  for (const auto& [name, value] : values) out.insert(QString::fromLatin1(name), QString::fromLatin1(value));
  return out;
}

TEST(WindowingBackendTest, ReadsTheSessionTheWaylandDisplayAndGdkBackend) {
  // The session type is trimmed and matched without regard to case, so " X11 " counts as x11. A
  // Wayland hint wins over an x11 session, whether it is a set WAYLAND_DISPLAY or one entry in the
  // GDK_BACKEND list. List entries are compared whole, so "x11wayland" matches neither backend and
  // gives unknown.
  const struct {
    QProcessEnvironment env;
    WindowingBackend backend;
  } cases[] = {
      {env({{"XDG_SESSION_TYPE", " X11 "}}), WindowingBackend::x11},
      {env({{"XDG_SESSION_TYPE", "wayland"}}), WindowingBackend::wayland},
      {env({{"XDG_SESSION_TYPE", "x11"}, {"GDK_BACKEND", "x11, wayland"}}), WindowingBackend::wayland},
      {env({{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}), WindowingBackend::wayland},
      {env({{"GDK_BACKEND", "x11"}}), WindowingBackend::x11},
      {env({{"GDK_BACKEND", "x11wayland"}}), WindowingBackend::unknown},
      {env({{"XDG_SESSION_TYPE", "tty"}}), WindowingBackend::unknown},
  };
  // The cases carry no name, so a failure prints the variables of the case instead.
  for (const auto& c : cases) EXPECT_EQ(detectWindowingBackend(c.env), c.backend) << c.env.toStringList().join(u' ').toStdString();
  EXPECT_TRUE(positionApisEnabled(WindowingBackend::x11));
  EXPECT_FALSE(positionApisEnabled(WindowingBackend::wayland));
}

// Full size and visible size are the same here, so no part of the screen is taken by a panel and
// the centring sums can use w and h directly.
DisplayWorkArea display(double x, double y, double w, double h) {
  DisplayWorkArea d;
  d.visiblePosition = QPointF(x, y);
  d.visibleSize = QSizeF(w, h);
  d.size = QSizeF(w, h);
  return d;
}

// The adapter's functions capture this, so a FakeWindow has to outlive every adapter made from it.
// They read the fields when called, which lets a test set bounds, primary or setFails first and
// then run the restore.
struct FakeWindow {
  QList<DisplayWorkArea> displays{display(0, 0, 1280, 720)};
  std::optional<DisplayWorkArea> primary = display(0, 0, 1280, 720);
  QRectF bounds{0, 0, 800, 600};
  // Stays empty until a set succeeds, so it tells "never placed" apart from "placed at 0,0".
  std::optional<QPointF> placed;
  bool setFails = false;
  QStringList warnings;

  WindowRestoreAdapter adapter() {
    WindowRestoreAdapter a;
    a.displays = [this] { return displays; };
    a.primaryDisplay = [this] {
      // A display that cannot be read is reported by throwing, and resetting primary in a test is
      // what brings this about.
      if (!primary) throw std::runtime_error("no display");
      return *primary;
    };
    a.currentBounds = [this] { return bounds; };
    a.setPosition = [this](QPointF at) {
      // The throw comes before the assignment, so a refused set leaves placed as it was.
      if (setFails) throw std::runtime_error("refused");
      placed = at;
    };
    a.logWarning = [this](const QString& line) { warnings << line; };
    return a;
  }
};

// The size is fixed at 800x600, the same as the fallback size the tests pass, so the position is
// the one thing that varies.
WindowProps saved(double left, double top) {
  WindowProps props;
  props.width = 800;
  props.height = 600;
  props.left = left;
  props.top = top;
  return props;
}

TEST(WindowRestoreTest, UnderWaylandNothingIsReadOrSet) {
  FakeWindow window;
  // The saved position 100,100 would fit the 1280x720 display, so the backend alone can be the
  // cause of the skip.
  const auto outcome = restoreWindowPosition(WindowingBackend::wayland, window.adapter(),
                                             savedPositionPolicy(saved(100, 100), {800, 600}), {800, 600});
  EXPECT_EQ(outcome, WindowRestoreOutcome::skippedBackend);
  EXPECT_FALSE(window.placed);
  // The whole list is compared, so a second warning would fail the test as well as a changed text.
  EXPECT_EQ(window.warnings,
            QStringList{"[window-position] restore skipped: position APIs disabled for platform=linux backend=wayland"});
}

TEST(WindowRestoreTest, PlacesSavedPositionsOnADisplayAndCentresTheRest) {
  // Centring an 800x600 window on 1280x720 gives (1280-800)/2 = 240 and (720-600)/2 = 60. For the
  // 1600x900 window the same sums give -160 and -90, and the expected 0,0 shows that they are held
  // at the display's corner. A saved left of 1200 still leaves 80 px on the display and is kept.
  // When the current bounds are 0x0 the 800x600 argument takes their place, hence 240,60 again.
  const struct {
    const char* name;
    WindowProps props;
    QRectF bounds;
    WindowRestoreOutcome outcome;
    QPointF at;
  } cases[] = {
      {"on the display", saved(100, 50), {0, 0, 800, 600}, WindowRestoreOutcome::appliedSavedPosition, {100, 50}},
      {"right edge still grabbable", saved(1200, 50), {0, 0, 800, 600}, WindowRestoreOutcome::appliedSavedPosition,
       {1200, 50}},
      {"on a display that is gone", saved(2500, 50), {0, 0, 800, 600}, WindowRestoreOutcome::centeredOnPrimary,
       {240, 60}},
      {"strip only 10 px visible", saved(1271, 50), {0, 0, 800, 600}, WindowRestoreOutcome::centeredOnPrimary,
       {240, 60}},
      {"no saved position", WindowProps{800, 600, std::nullopt, std::nullopt}, {0, 0, 800, 600},
       WindowRestoreOutcome::centeredOnPrimary, {240, 60}},
      {"window larger than the screen", saved(5000, 5000), {0, 0, 1600, 900},
       WindowRestoreOutcome::centeredOnPrimary, {0, 0}},
      {"unusable window size uses the clamped one", saved(5000, 5000), {0, 0, 0, 0},
       WindowRestoreOutcome::centeredOnPrimary, {240, 60}},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so placed can only hold what this case set.
    FakeWindow window;
    window.bounds = c.bounds;
    const auto outcome = restoreWindowPosition(WindowingBackend::x11, window.adapter(),
                                               savedPositionPolicy(c.props, {800, 600}), {800, 600});
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // Comparing the optional with a point also fails when nothing was placed at all.
    EXPECT_EQ(window.placed, c.at) << c.name;
  }
}

TEST(WindowRestoreTest, KeepsTheNativeStateWhenThePrimaryDisplayIsUnusable) {
  // No saved position is given, so the restore goes for the centre and needs the primary display.
  // The displays list stays usable, which leaves the throwing primaryDisplay as the reason for the
  // outcome.
  FakeWindow unreadable;
  unreadable.primary.reset();
  EXPECT_EQ(restoreWindowPosition(WindowingBackend::x11, unreadable.adapter(),
                                  savedPositionPolicy({}, {800, 600}), {800, 600}),
            WindowRestoreOutcome::keptCurrentPrimaryUnavailable);

  // The primary display can be read this time, but its width is 0, and that has an outcome of its
  // own.
  FakeWindow zeroSized;
  zeroSized.primary = display(0, 0, 0, 720);
  EXPECT_EQ(restoreWindowPosition(WindowingBackend::x11, zeroSized.adapter(),
                                  savedPositionPolicy({}, {800, 600}), {800, 600}),
            WindowRestoreOutcome::keptCurrentPrimaryMetricsInvalid);
  // The last warning is the one looked at, so lines logged before it do not matter.
  EXPECT_TRUE(zeroSized.warnings.last().startsWith("[window-position] primary work area is invalid"));

  // Each set throws here. The saved position 100,50 is tried first, then the centre once, and
  // after that the window is left where it is.
  FakeWindow refusing;
  refusing.setFails = true;
  EXPECT_EQ(restoreWindowPosition(WindowingBackend::x11, refusing.adapter(),
                                  savedPositionPolicy(saved(100, 50), {800, 600}), {800, 600}),
            WindowRestoreOutcome::keptCurrentCenterSetFailed);
  // The text of the exception, "refused", ends up in the warning, so the cause of a failed set can
  // be read from the log.
  EXPECT_TRUE(refusing.warnings.first().startsWith(
      "[window-position] saved-position set failed; trying primary center once: refused"));
}

// Start-up reads each screen there is (offscreen ones here) with its
// visible area, full size and scale, and the primary one's visible size.
TEST(WindowSetupTest, TheDisplaysAreTheScreensVisibleAreas) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  const QList<DisplayInfo> displays = readDisplays();
  // The loop below indexes both lists with the same i, so a difference in length has to stop the
  // test here.
  ASSERT_EQ(displays.size(), screens.size());
  // With no displays the loop would run zero times and the test would pass without comparing
  // anything.
  ASSERT_FALSE(displays.isEmpty());
  for (qsizetype i = 0; i < displays.size(); ++i) {
    EXPECT_EQ(displays[i].usableRect(), QRectF(screens[i]->availableGeometry()));
    EXPECT_EQ(displays[i].fullSize, QSizeF(screens[i]->size()));
    EXPECT_EQ(displays[i].scaleFactor, screens[i]->devicePixelRatio());
  }
  EXPECT_EQ(readPrimaryWorkAreaSize(), QSizeF(QGuiApplication::primaryScreen()->availableSize()));
}

// The set-up applies what start-up's geometry rule decided, through the
// restore: under X11 the saved position or the centre, elsewhere nothing.
TEST(WindowSetupTest, AppliesTheDecidedPlacementOnlyWhereThePositionCanBeSet) {
  // Declared before the loop, so it outlives every MainWindow built there.
  TempHome home;
  const struct {
    const char* name;
    const char* session;
    WindowPlacement placement;
    WindowRestoreOutcome outcome;
    // Set where the exact position is known beforehand. The centre depends on the screen the test
    // runs on, so that case checks the outcome and not the coordinates.
    bool movedTo;
  } cases[] = {
      {"x11, saved position", "x11", {WindowPlacementKind::at, 100, 80}, WindowRestoreOutcome::appliedSavedPosition,
       true},
      {"wayland, saved position", "wayland", {WindowPlacementKind::at, 100, 80}, WindowRestoreOutcome::skippedBackend,
       false},
      {"x11, centre", "x11", {WindowPlacementKind::center, 0, 0}, WindowRestoreOutcome::centeredOnPrimary, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow window;
    // A start position that no case asks for. If the window is still at 3,4 afterwards, nothing
    // has moved it.
    window.move(3, 4);
    // The minimum of 380x300 is below the size of 400x320 in both directions, so it cannot push
    // the size up and each can be checked by itself.
    const auto outcome = setUpMainWindow(window, c.placement, QSize(400, 320), QSize(380, 300), {},
                                         env({{"XDG_SESSION_TYPE", c.session}}));
    EXPECT_EQ(outcome, c.outcome);
    // Size, minimum size and title are expected in every case, also where the position is skipped
    // under Wayland.
    EXPECT_EQ(window.size(), QSize(400, 320));
    EXPECT_EQ(window.minimumSize(), QSize(380, 300));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quorvex"));
    if (c.movedTo) {
      EXPECT_EQ(window.pos(), QPoint(100, 80));
    }
    // Skipping has to mean that the window was not touched, not just that the outcome says so.
    if (c.outcome == WindowRestoreOutcome::skippedBackend) {
      EXPECT_EQ(window.pos(), QPoint(3, 4));
    }
  }
}

// Keeps the window's state in plain fields, so a test can compare what the title bar shows with
// what the window would answer.
class FakeControls final : public WindowControls {
 public:
  explicit FakeControls(bool pinAllowed) : pinAllowed_(pinAllowed) {}
  bool isMaximized() override { return maximized; }
  void maximize() override { maximized = true; }
  void unmaximize() override { maximized = false; }
  bool isAlwaysOnTop() override { return onTop; }
  // A refusal is silent: nothing is returned or thrown, and the value just stays as it was. A
  // caller finds out only by asking isAlwaysOnTop afterwards.
  void setAlwaysOnTop(bool value) override {
    if (pinAllowed_) onTop = value;
  }
  void minimize() override { ++minimized; }
  void startDragging() override { ++drags; }
  bool maximized = false;
  bool onTop = false;
  int minimized = 0;
  int drags = 0;

 private:
  bool pinAllowed_;
};

using MainWindowTest = TempHomeTest;

TEST_F(MainWindowTest, TitleBarButtonsFollowWhatTheWindowAnswers) {
  MainWindow window;
  auto refusing = std::make_unique<FakeControls>(false);
  // The title bar takes ownership in the move below, so this plain pointer is good only as long as
  // those controls stay installed. It is not used after the second setControls.
  FakeControls* controls = refusing.get();
  window.titleBar()->setControls(std::move(refusing));
  window.show();
  // The fake starts unmaximized, so the click calls maximize and the flag has to follow.
  QTest::mouseClick(window.titleBar()->maximizeButton(), Qt::LeftButton);
  EXPECT_TRUE(window.titleBar()->maximizedFlag());
  // A double click on the bar toggles the same state back, from true to false, in the window and
  // in the title bar's flag.
  QTest::mouseDClick(window.titleBar(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_FALSE(controls->maximized);
  EXPECT_FALSE(window.titleBar()->maximizedFlag());
  // The fake drops this request, so a flag that was simply flipped on the click would be true
  // here. It stays false because it follows the window's answer.
  QTest::mouseClick(window.titleBar()->pinButton(), Qt::LeftButton);
  EXPECT_FALSE(window.titleBar()->alwaysOnTopFlag());  // the compositor refused
  QTest::mouseClick(window.titleBar()->minimizeButton(), Qt::LeftButton);
  EXPECT_EQ(controls->minimized, 1);
  QTest::mousePress(window.titleBar(), Qt::LeftButton, {}, QPoint(20, 20));
  // A lower bound, so drags started by the earlier mouse events on the bar do not matter.
  EXPECT_GE(controls->drags, 1);

  auto allowing = std::make_unique<FakeControls>(true);
  // The same click with controls that accept the pin now sets the flag, which shows that the
  // earlier false came from the refusal.
  window.titleBar()->setControls(std::move(allowing));
  QTest::mouseClick(window.titleBar()->pinButton(), Qt::LeftButton);
  EXPECT_TRUE(window.titleBar()->alwaysOnTopFlag());
}

TEST_F(MainWindowTest, CloseRequestsGoToTheInterceptorWithTheirLabels) {
  MainWindow window;
  QStringList labels;
  window.setCloseInterceptor([&labels](const QString& label) { labels << label; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // With an interceptor set, a close request is handed over and not carried out, so close()
  // answers false and the window stays visible.
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  QTest::mouseClick(window.titleBar()->closeButton(), Qt::LeftButton);
  // Qt matches window shortcuts against the active window, so it is activated before the keys are
  // sent.
  window.activateWindow();
  QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
  QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
  // Four requests were made but three labels are expected, in this order. Ctrl+Shift+W must add
  // none, so the shortcut matches its modifiers exactly.
  EXPECT_EQ(labels, (QStringList{"window-close", "title-bar-close", "ctrl-w"}));
}

// Press, move and wheel anywhere in the root view wake paused rendering; a
// key, the title bar and another window do not.
TEST_F(MainWindowTest, PointerUseOverTheRootViewResumesRendering) {
  MainWindow window;
  int resumes = 0;
  window.setRenderResume([&] { ++resumes; });
  auto* page = new QLineEdit;
  window.rootNavigator()->push(page);
  window.resize(400, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  struct Case {
    const char* name;
    std::function<void()> act;
    bool resumes;
  };
  // A second top-level window in the same application, to show that a press outside the main
  // window is not counted.
  QWidget other;
  other.show();
  const Case cases[] = {
      {"press", [&] { QTest::mousePress(page, Qt::LeftButton, {}, QPoint(5, 5)); }, true},
      {"move", [&] { QTest::mouseMove(page, QPoint(8, 8)); }, true},
      {"wheel",
       [&] {
         // An angle delta of 120 is one notch of an ordinary mouse wheel. The event can live on
         // the stack because sendEvent delivers it before returning.
         QWheelEvent wheel(QPointF(5, 5), page->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, 120), Qt::NoButton, {},
                           Qt::NoScrollPhase, false);
         QApplication::sendEvent(page, &wheel);
       },
       true},
      {"key", [&] { QTest::keyClick(page, Qt::Key_A); }, false},
      {"title bar", [&] { QTest::mousePress(window.titleBar(), Qt::LeftButton, {}, QPoint(200, 5)); }, false},
      {"another window", [&] { QTest::mousePress(&other, Qt::LeftButton, {}, QPoint(5, 5)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter is shared by all cases, so it starts again at zero for each one.
    resumes = 0;
    c.act();
    // Tested as more than zero, because one action may reach the window as more than one event.
    EXPECT_EQ(resumes > 0, c.resumes);
  }
}

TEST_F(MainWindowTest, CtrlQReportsTheQuitIntentFromAFieldOfAPushedPage) {
  MainWindow window;
  QStringList labels;
  window.setCloseInterceptor([&labels](const QString& label) { labels << label; });
  // A root page lies under the pushed field, so the key starts in a page on top of the stack and
  // not in the root.
  window.rootNavigator()->setRoot(new QWidget);
  auto* field = new QLineEdit;
  window.rootNavigator()->push(field);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  // A line edit handles keys itself, so with the focus in it the test shows that Ctrl+Q still
  // reaches the window.
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
  // The list must hold exactly one entry, so the intent is neither lost nor reported twice. The
  // window only reports it and stays open.
  EXPECT_EQ(labels, QStringList{QString::fromLatin1(kQuitIntentLabel)});
  EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace quorvex::test
