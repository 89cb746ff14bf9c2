#pragma once
// The shop page's list gestures: a pull down at the top of a list refreshes,
// a horizontal drag (mouse) or swipe (touchpad) over the tab pages moves one
// tab, and the tab bar stays pinned at the top while the list scrolls under
// it. The rules of each gesture are small value classes; ShopListGestures
// feeds them from the events of the page's list.
//
//   ShopListGestures gestures(page, {.list = ..., .pages = ..., .refresh = ..., .swipe = ...});
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>

class QScrollArea;
class QTimer;
class QWidget;

namespace quorvex {

// One pull at the top of a list. The distance is what the pointer moved
// down since the pull began; released past the threshold it refreshes, and
// a second pull while that refresh runs does nothing.
class PullToRefreshState {
 public:
  static constexpr int kThreshold = 72;

  // A pull begins only while the list stands at its top.
  void begin(bool atTop);
  // The drag's distance so far (a mouse drag), or a step added to it (a
  // touchpad's scroll).
  void moveTo(int distance);
  void add(int step);
  // True once: the pull ended past the threshold and no refresh runs.
  bool release();
  void refreshFinished() { refreshing_ = false; }

  bool pulling() const { return pulling_; }
  int distance() const { return distance_; }
  bool armed() const { return distance_ >= kThreshold; }
  bool refreshing() const { return refreshing_; }

 private:
  bool pulling_ = false;
  bool refreshing_ = false;
  int distance_ = 0;
};

// One horizontal swipe over the tab pages: past half the page's width it
// moves one tab, leftwards to the next and rightwards to the previous,
// never past the first or the last.
class TabSwipeState {
 public:
  void begin(int pageWidth);
  void moveTo(int offset);
  void add(int step);
  // The tab to show after the swipe (the current one when it was short).
  int release(int current, int count);
  // The tab to move to as soon as the swipe passed half (a touchpad swipe
  // moves at once), or the current one; counts once per swipe.
  int passed(int current, int count);

  bool swiping() const { return swiping_; }
  int offset() const { return offset_; }

 private:
  int target(int current, int count) const;
  bool swiping_ = false;
  bool moved_ = false;
  int width_ = 0;
  int offset_ = 0;
};

struct ShopGestureTargets {
  // The body's list now (none when the body has none) and the tab pages
  // under it (none outside the tabbed shop).
  std::function<QScrollArea*()> list;
  std::function<QWidget*()> pages;
  std::function<int()> currentTab;
  std::function<int()> tabCount;
  // Starts the refresh; the page calls refreshFinished() when it ends.
  std::function<void()> refresh;
  // A swipe's result: the tab to show; the page follows the drag by offset.
  std::function<void(int tab, int fromOffset)> swipeTo;
  std::function<void(int offset)> swipeFollow;
  // The pull's feedback: its distance, armed, refreshing.
  std::function<void(const PullToRefreshState&)> pullShown;
};

class ShopListGestures : public QObject {
  Q_OBJECT
 public:
  // Movement below this is a tap, not a drag.
  static constexpr int kSlop = 12;
  // A touchpad gesture ends after this long without a step.
  static constexpr int kIdleMs = 200;

  ShopListGestures(QObject* parent, ShopGestureTargets targets);
  ~ShopListGestures() override;

  const PullToRefreshState& pull() const { return pull_; }
  void refreshFinished();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Drag { none, undecided, pull, swipe };
  bool onPress(QWidget* target, QPoint global);
  bool onMove(QPoint global);
  void onRelease();
  bool onWheel(QWidget* target, QPoint pixels, Qt::ScrollPhase phase);
  void endWheel();
  bool atTop() const;
  bool overPages(QWidget* target) const;
  bool inList(QWidget* target) const;
  void showPull();

  ShopGestureTargets targets_;
  PullToRefreshState pull_;
  TabSwipeState swipe_;
  Drag drag_ = Drag::none;
  bool pressOverPages_ = false;
  bool pressAtTop_ = false;
  QPoint pressAt_;
  // The wheel gesture: pull or swipe, ended when idle.
  enum class Wheel { none, pull, swipe } wheel_ = Wheel::none;
  QTimer* wheelIdle_ = nullptr;
  // One event reaches the filter once per widget it propagates through.
  QEvent::Type lastType_ = QEvent::None;
  quint64 lastStamp_ = 0;
  QPoint lastGlobal_;
};

// Keeps a bar over a list at its placeholder's place, and at the top of the
// list once the placeholder has scrolled above it.
class PinnedBar : public QObject {
  Q_OBJECT
 public:
  PinnedBar(QWidget* bar, QWidget* placeholder, QScrollArea* area);
  void place();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> bar_;
  QPointer<QWidget> placeholder_;
  QPointer<QScrollArea> area_;
};

}  // namespace quorvex
