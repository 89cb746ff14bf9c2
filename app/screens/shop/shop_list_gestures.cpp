/*
 * Turns mouse drags and touchpad scrolls over the shop's list into pull-to-refresh and tab swipes,
 * and keeps a bar pinned over a scroll area. An event filter on the whole application picks the
 * events that belong to the list, decides once per gesture whether it is a pull or a swipe, and
 * feeds the distance to the matching state object. Results go back to the page through the
 * callbacks in targets_, most of which are checked before use. A drag takes effect when the button
 * is released, a touchpad gesture as soon as it has gone far enough. After a refresh the page must
 * call refreshFinished, or no later pull fires.
 */
#include "screens/shop/shop_list_gestures.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

namespace quorvex {

// Passing false cancels a pull: the distance drops to 0 and later moves are ignored. A running
// refresh stays marked.
void PullToRefreshState::begin(bool atTop) {
  pulling_ = atTop;
  distance_ = 0;
}

void PullToRefreshState::moveTo(int distance) {
  if (pulling_) distance_ = std::max(0, distance);
}

// The clamp applies at each step, so scrolling back leaves no debt: from 10, a step of -30 gives
// 0, and a following +20 gives 20.
void PullToRefreshState::add(int step) {
  if (pulling_) distance_ = std::max(0, distance_ + step);
}

bool PullToRefreshState::release() {
  // Must be read before the distance is cleared, since armed() depends on it. A distance of 72
  // fires, 71 does not.
  const bool fire = pulling_ && armed() && !refreshing_;
  pulling_ = false;
  distance_ = 0;
  if (fire) refreshing_ = true;
  return fire;
}

void TabSwipeState::begin(int pageWidth) {
  // A page without width cannot be swiped; otherwise any small offset would count as more than
  // half.
  swiping_ = pageWidth > 0;
  moved_ = false;
  width_ = pageWidth;
  offset_ = 0;
}

void TabSwipeState::moveTo(int offset) {
  if (swiping_) offset_ = offset;
}

void TabSwipeState::add(int step) {
  if (swiping_) offset_ += step;
}

int TabSwipeState::target(int current, int count) const {
  // Exactly half is still too short: on a page 800 wide an offset of -400 stays and -401 goes on
  // to the next tab.
  if (!swiping_ || 2 * std::abs(offset_) <= width_) return current;
  // A leftward swipe brings the next page in from the right.
  const int next = offset_ < 0 ? current + 1 : current - 1;
  // At the ends the clamp gives back the current tab: a rightward swipe on tab 0 asks for -1 and
  // gets 0.
  return std::clamp(next, 0, std::max(0, count - 1));
}

int TabSwipeState::release(int current, int count) {
  // If passed() has already moved the tab, the offset is not counted a second time.
  const int to = moved_ ? current : target(current, count);
  swiping_ = false;
  moved_ = false;
  offset_ = 0;
  return to;
}

int TabSwipeState::passed(int current, int count) {
  if (moved_) return current;
  const int to = target(current, count);
  // Marked only on a real change, so a swipe against the first or last tab can still turn round
  // and move the other way.
  if (to != current) moved_ = true;
  return to;
}

ShopListGestures::ShopListGestures(QObject* parent, ShopGestureTargets targets)
    : QObject(parent), targets_(std::move(targets)) {
  wheelIdle_ = new QTimer(this);
  wheelIdle_->setSingleShot(true);
  wheelIdle_->setInterval(kIdleMs);
  connect(wheelIdle_, &QTimer::timeout, this, [this] { endWheel(); });
  // The filter sits on the application because child widgets receive the events first; eventFilter
  // sorts out those outside the list.
  qApp->installEventFilter(this);
}

ShopListGestures::~ShopListGestures() { qApp->removeEventFilter(this); }

void ShopListGestures::refreshFinished() {
  pull_.refreshFinished();
  showPull();
}

// The list is asked for on each call, since the page can swap its body. A popup over the list is a
// window of its own and does not count as inside.
bool ShopListGestures::inList(QWidget* target) const {
  QScrollArea* list = targets_.list ? targets_.list() : nullptr;
  return list && target && (target == list || list->isAncestorOf(target));
}

bool ShopListGestures::overPages(QWidget* target) const {
  QWidget* pages = targets_.pages ? targets_.pages() : nullptr;
  return pages && target && (target == pages || pages->isAncestorOf(target));
}

bool ShopListGestures::atTop() const {
  QScrollArea* list = targets_.list ? targets_.list() : nullptr;
  return list && list->verticalScrollBar()->value() <= list->verticalScrollBar()->minimum();
}

void ShopListGestures::showPull() {
  if (targets_.pullShown) targets_.pullShown(pull_);
}

bool ShopListGestures::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease &&
      type != QEvent::Wheel)
    return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return false;
  // Valid only after the type check above: mouse and wheel events both derive from
  // QSinglePointEvent.
  auto* input = static_cast<QSinglePointEvent*>(event);
  const QPoint global = input->globalPosition().toPoint();
  // The same event again, on its way to a parent.
  if (type == lastType_ && input->timestamp() == lastStamp_ && global == lastGlobal_ && type != QEvent::MouseMove)
    return false;
  if (type == QEvent::Wheel) {
    if (!inList(widget)) return false;
    lastType_ = type;
    lastStamp_ = input->timestamp();
    lastGlobal_ = global;
    auto* wheel = static_cast<QWheelEvent*>(event);
    return onWheel(widget, wheel->pixelDelta(), wheel->phase());
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  switch (type) {
    case QEvent::MouseButtonPress:
      if (mouse->button() != Qt::LeftButton || !inList(widget)) return false;
      lastType_ = type;
      lastStamp_ = input->timestamp();
      lastGlobal_ = global;
      return onPress(widget, global);
    case QEvent::MouseMove:
      // No check for the list here, so a drag goes on when the pointer leaves it. Repeated moves
      // do no harm, as distances are measured from the press point.
      if (drag_ == Drag::none || !(mouse->buttons() & Qt::LeftButton)) return false;
      return onMove(global);
    case QEvent::MouseButtonRelease:
      if (drag_ == Drag::none || mouse->button() != Qt::LeftButton) return false;
      lastType_ = type;
      lastStamp_ = input->timestamp();
      lastGlobal_ = global;
      onRelease();
      return false;
    default: return false;
  }
}

// Only notes where the press happened and whether the list stood at its top; the press itself
// passes on, so clicks still work.
bool ShopListGestures::onPress(QWidget* target, QPoint global) {
  drag_ = Drag::undecided;
  pressAt_ = global;
  pressOverPages_ = overPages(target);
  pressAtTop_ = atTop();
  return false;
}

bool ShopListGestures::onMove(QPoint global) {
  const QPoint d = global - pressAt_;
  if (drag_ == Drag::undecided) {
    // The stronger direction wins once it exceeds the slop: (13, 5) is a swipe, (5, 13) a pull if
    // the press was at the top, and (13, 13) stays undecided.
    if (pressOverPages_ && std::abs(d.x()) > kSlop && std::abs(d.x()) > std::abs(d.y())) {
      QWidget* pages = targets_.pages ? targets_.pages() : nullptr;
      swipe_.begin(pages ? pages->width() : 0);
      drag_ = swipe_.swiping() ? Drag::swipe : Drag::none;
    } else if (pressAtTop_ && d.y() > kSlop && d.y() > std::abs(d.x())) {
      pull_.begin(true);
      drag_ = Drag::pull;
    } else {
      return false;
    }
  }
  if (drag_ == Drag::swipe) {
    swipe_.moveTo(d.x());
    if (targets_.swipeFollow) targets_.swipeFollow(d.x());
    return true;
  }
  if (drag_ == Drag::pull) {
    // The slop is taken off, so the pull starts from 0 and arms at 84 pixels of movement (84 - 12
    // = 72).
    pull_.moveTo(d.y() - kSlop);
    showPull();
    return true;
  }
  return false;
}

void ShopListGestures::onRelease() {
  const Drag drag = drag_;
  drag_ = Drag::none;
  if (drag == Drag::swipe) {
    // Read before release() sets it to 0. The page gets it even when the tab stays the same, so it
    // can slide back from there.
    const int from = swipe_.offset();
    const int current = targets_.currentTab ? targets_.currentTab() : 0;
    const int to = swipe_.release(current, targets_.tabCount ? targets_.tabCount() : 0);
    if (targets_.swipeTo) targets_.swipeTo(to, from);
  } else if (drag == Drag::pull) {
    const bool fire = pull_.release();
    // Shown after release(), so the feedback already sees distance 0 and, if it fired, the
    // refreshing state.
    showPull();
    if (fire && targets_.refresh) targets_.refresh();
  }
}

bool ShopListGestures::onWheel(QWidget* target, QPoint pixels, Qt::ScrollPhase phase) {
  // Only a touchpad gives pixel steps; a mouse wheel's notches never pull
  // or swipe.
  if (pixels.isNull()) {
    if (phase == Qt::ScrollEnd) endWheel();
    return false;
  }
  const bool horizontal = std::abs(pixels.x()) > std::abs(pixels.y());
  // Once chosen, the kind holds until endWheel. While none is chosen each step is tested again, so
  // a scroll that reaches the top midway can become a pull.
  if (wheel_ == Wheel::none) {
    if (horizontal && overPages(target)) {
      QWidget* pages = targets_.pages ? targets_.pages() : nullptr;
      swipe_.begin(pages ? pages->width() : 0);
      if (swipe_.swiping()) wheel_ = Wheel::swipe;
    } else if (!horizontal && pixels.y() > 0 && atTop()) {
      pull_.begin(true);
      wheel_ = Wheel::pull;
    }
  }
  // Each pixel step restarts the idle time, which ends gestures that bring no ScrollEnd.
  wheelIdle_->start();
  if (wheel_ == Wheel::swipe) {
    swipe_.add(pixels.x());
    const int current = targets_.currentTab ? targets_.currentTab() : 0;
    // Moves the tab in mid-swipe: at a width of 600, steps of -200 and -101 give -301, just past
    // half. Later steps of the same swipe change nothing.
    const int to = swipe_.passed(current, targets_.tabCount ? targets_.tabCount() : 0);
    if (to != current && targets_.swipeTo) targets_.swipeTo(to, 0);
    if (phase == Qt::ScrollEnd) endWheel();
    return true;
  }
  if (wheel_ == Wheel::pull) {
    pull_.add(pixels.y());
    // Fires without waiting for the fingers to lift. While a refresh runs, the distance is still
    // shown but nothing starts.
    if (pull_.armed() && !pull_.refreshing()) {
      wheel_ = Wheel::none;
      const bool fire = pull_.release();
      showPull();
      if (fire && targets_.refresh) targets_.refresh();
      // The rest of this scroll is spent.
      wheel_ = Wheel::pull;
      // Staying in the pull state with pulling off makes the remaining steps count for nothing, so
      // one long scroll cannot refresh twice.
      pull_.begin(false);
    } else {
      showPull();
    }
    if (phase == Qt::ScrollEnd) endWheel();
    return false;
  }
  return false;
}

void ShopListGestures::endWheel() {
  wheelIdle_->stop();
  if (wheel_ == Wheel::swipe) {
    // Called only to reset the swipe; the result is ignored because passed() has already moved the
    // tab.
    swipe_.release(0, 0);
  } else if (wheel_ == Wheel::pull) {
    pull_.begin(false);
    showPull();
  }
  wheel_ = Wheel::none;
}

// The bar is the parent, so this object goes away with it. The bar moves to the viewport rather
// than the scrolled content, and setParent hides it, hence the show().
PinnedBar::PinnedBar(QWidget* bar, QWidget* placeholder, QScrollArea* area)
    : QObject(bar), bar_(bar), placeholder_(placeholder), area_(area) {
  bar->setParent(area->viewport());
  bar->raise();
  bar->show();
  placeholder->installEventFilter(this);
  area->viewport()->installEventFilter(this);
  connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
  place();
}

void PinnedBar::place() {
  if (!bar_ || !placeholder_ || !area_) return;
  const QPoint at = placeholder_->mapTo(area_->viewport(), QPoint(0, 0));
  // With the placeholder 120 below the top, scrolling by 50 puts the bar at 70; scrolling by 200
  // gives -80, which is held at 0.
  bar_->setGeometry(at.x(), std::max(0, at.y()), placeholder_->width(), placeholder_->height());
  bar_->raise();
}

bool PinnedBar::eventFilter(QObject* watched, QEvent* event) {
  Q_UNUSED(watched);
  // Placing waits for the next turn of the event loop, when the layout pass that sent the event
  // has finished and the placeholder's geometry is settled.
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
    QTimer::singleShot(0, this, [this] { place(); });
  return false;
}

}  // namespace quorvex
