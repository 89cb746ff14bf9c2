/*
 * Turns a page label into a visible widget and keeps index_ in step with it. jump() takes a ticket
 * and goes through showIndex(), which gets the navigator from navigatorFor() and makes it current;
 * endJump() then clears the ticket and lets synchronise() correct the index. prepare() fills
 * prepared_ over several event-loop turns, and navigatorFor() takes from it whatever is ready.
 * Deferred steps hold a QPointer and check the state again when they run, because a tap or a
 * rebuild may come in between.
 */
#include "shell/navigation/page_host.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>

#include "foundation/async/budget.h"
#include "foundation/async/failure.h"
#include "foundation/async/turn_watch.h"
#include "foundation/logging/app_log.h"
#include "foundation/resident_pages.h"
#include "shell/navigation/page_navigator.h"

namespace quorvex {

QString joinLabels(const QList<PageLabel>& labels) {
  QStringList names;
  for (PageLabel label : labels) names << memberName(label);
  return u'[' + names.join(QStringLiteral(", ")) + u']';
}

PageHost::PageHost(PageFactory factory, QWidget* parent)
    : QStackedWidget(parent), factory_(std::move(factory)) {
  setObjectName(QStringLiteral("pageHost"));
}

// The clamp covers an index left over from a longer list: index 4 with three items gives the label
// at 2. An empty list has no label.
std::optional<PageLabel> PageHost::labelValue() const {
  if (items_.isEmpty()) return std::nullopt;
  return items_[std::clamp(index_, 0, int(items_.size()) - 1)];
}

void PageHost::start(const QList<PageLabel>& items, PageLabel current) {
  items_ = items;
  const int index = int(items.indexOf(current));
  if (index < 0)
    appLog(QStringLiteral("[focus-nav] retained initial page ") + memberName(current) +
               QStringLiteral(" is absent; falling back to page zero (available=") +
               joinLabels(items) + u')',
           LogLevel::warning);
  // indexOf gives -1 for an absent label, which becomes page 0.
  showIndex(std::max(index, 0));
}

void PageHost::setItems(const QList<PageLabel>& items, PageLabel current) {
  if (items == items_) return;
  // Read before items_ is replaced, since index_ has a meaning only in the list it was set for.
  const std::optional<PageLabel> shown = labelValue();
  items_ = items;
  // Moves the index to where the shown page now sits, so that jump() records the right origin.
  // With C shown, going from [A, B, C] to [A, C] turns index 2 into 1; a page that has gone gives
  // 0.
  if (!items.isEmpty()) showIndex(std::max(shown ? int(items.indexOf(*shown)) : -1, 0));
  jump(current, true);
  QPointer<PageHost> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->synchronise();
  });
}

bool PageHost::isAnimating() const {
  return animation_ && animation_->state() == QAbstractAnimation::Running;
}

void PageHost::jump(PageLabel target, bool immediate) {
  const int p = int(items_.indexOf(target));
  // Counted up even when the target turns out to be absent, so a restore still queued from an
  // earlier jump no longer matches and does nothing.
  const int ticket = ++ticketCounter_;
  if (p < 0) {
    // origin_ holds a label only while a jump is active, because endJump() clears it. An absent
    // target asked for when idle therefore has no origin, and restore() goes to page 0.
    const std::optional<PageLabel> origin = std::exchange(origin_, std::nullopt);
    activeTicket_.reset();
    appLog(QStringLiteral("[focus-nav] toPage target ") + memberName(target) +
               QStringLiteral(" is absent from current navigation items; restoring origin when "
                              "available, otherwise converging to the first available page (origin=") +
               (origin ? memberName(*origin) : QStringLiteral("null")) + u')',
           LogLevel::warning);
    QPointer<PageHost> self(this);
    QTimer::singleShot(0, this, [self, origin, ticket] {
      if (self) self->restore(origin, ticket);
    });
    return;
  }
  activeTicket_ = ticket;
  const int previous = index_;
  // Taken before showIndex() moves index_. During a fade index_ already points at the page fading
  // in, so that page becomes the origin of the next jump.
  origin_ = labelValue();
  bool animated = false;
  try {
    // Nothing to watch while the host is hidden.
    animated = !immediate && isVisible() && animationGate_ && animationGate_();
    if (animated)
      fadeIn(p, ticket);
    else
      showIndex(p);
  } catch (...) {
    animated = false;
    appLog(QStringLiteral("[focus-nav] page jump failed (target=%1 index=%2 ticket=%3): ")
                   .arg(memberName(target))
                   .arg(p)
                   .arg(ticket) +
               describeException(std::current_exception()),
           LogLevel::warning);
    // showIndex() sets index_ before it builds the page, so a factory that throws leaves it on a
    // page that is not shown. A nested jump, started from an indexChanged handler, has its own
    // ticket and keeps its index.
    if (activeTicket_ == ticket) index_ = previous;
  }
  // An animated jump stays active here; the fade's finished handler ends it.
  if (!animated) endJump(ticket);
}

void PageHost::fadeIn(int index, int ticket) {
  stopAnimation();
  showIndex(index);
  // This is the page's navigator, so open sub-pages fade together with the root page.
  QWidget* page = currentWidget();
  auto* effect = new QGraphicsOpacityEffect(page);
  effect->setOpacity(0.0);
  page->setGraphicsEffect(effect);
  auto* animation = new QPropertyAnimation(effect, "opacity", this);
  animation->setDuration(int(kPageChangeDuration.count()));
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  QEasingCurve easeOut(QEasingCurve::BezierSpline);
  easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  animation->setEasingCurve(easeOut);
  QPointer<QWidget> faded(page);
  connect(animation, &QPropertyAnimation::finished, this, [this, faded, ticket] {
    // Removing the effect also deletes it, and the page paints directly again instead of through
    // an off-screen pixmap.
    if (faded) faded->setGraphicsEffect(nullptr);
    endJump(ticket);
  });
  animation_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PageHost::stopAnimation() {
  if (!animation_) return;
  QPropertyAnimation* animation = animation_;
  // Cleared before stop(), so a handler that runs during the stop already sees no animation.
  animation_.clear();
  // A stopped fade never finishes: its jump ends with the one that replaced it.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(animation->targetObject());
  animation->stop();
  if (effect && effect->parent())
    if (auto* page = qobject_cast<QWidget*>(effect->parent())) page->setGraphicsEffect(nullptr);
}

void PageHost::endJump(int ticket) {
  // A late end from an older jump is ignored: once ticket 5 is active, endJump(4) leaves it and
  // its origin alone.
  if (activeTicket_ != ticket) return;
  // Has to come before synchronise(), which returns at once while a ticket is active.
  activeTicket_.reset();
  origin_.reset();
  synchronise();
}

// Corrects the index from the stack, never the stack from the index. If index_ is 0 while the
// navigator of the third item is current, index_ becomes 2 and the change is announced. A shown
// page that is no longer among the items leaves the index as it was.
void PageHost::synchronise() {
  if (activeTicket_ || items_.isEmpty() || !currentWidget()) return;
  for (int i = 0; i < items_.size(); ++i) {
    const auto it = navigators_.constFind(items_[i]);
    if (it != navigators_.cend() && *it == currentWidget()) {
      if (index_ != i) {
        index_ = i;
        emit indexChanged(index_);
      }
      return;
    }
  }
}

void PageHost::restore(std::optional<PageLabel> origin, int ticket) {
  // Runs a turn after the failed jump; a newer jump has raised the counter by then and wins.
  if (ticket != ticketCounter_ || activeTicket_ || items_.isEmpty()) return;
  const int originIndex = origin ? int(items_.indexOf(*origin)) : -1;
  const int restoreIndex = std::max(originIndex, 0);
  try {
    showIndex(restoreIndex);
  } catch (...) {
    appLog(QStringLiteral("[focus-nav] failed to restore origin page after invalidating a stale jump or removing "
                          "the current label (origin=%1 originIndex=%2 restoreIndex=%3 ticket=%4): ")
                   .arg(origin ? memberName(*origin) : QStringLiteral("null"))
                   .arg(originIndex)
                   .arg(restoreIndex)
                   .arg(ticket) +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  synchronise();
}

QWidget* PageHost::buildPage(PageLabel label, QWidget* parent) {
  const TurnWatch::Span span("page built");
  QWidget* page = factory_ ? factory_(label, parent) : nullptr;
  // Callers get a widget even without a factory or when it returns null, so setRoot() has
  // something to add.
  if (!page) page = new QWidget(parent);
  page->setObjectName(page->objectName().isEmpty() ? memberName(label) + QStringLiteral("_page")
                                                   : page->objectName());
  return page;
}

PageNavigator* PageHost::navigatorFor(PageLabel label) {
  QPointer<PageNavigator>& slot = navigators_[label];
  // The slot is empty on first use and also after its navigator was destroyed, since QPointer
  // resets itself; both cases build again.
  if (!slot) {
    // take() removes the entry, which also tells a pending continuePreparing() turn that nothing
    // is left to do.
    const Prepared ahead = prepared_.take(label);
    slot = ahead.navigator ? ahead.navigator.data() : newNavigator(label);
    const bool adopted = ahead.navigator && ahead.page;
    // Asked for before its parts were all built: the rest now.
    if (adopted && ahead.parts) finishParts(*ahead.parts, label);
    // A navigator whose prepared page has died in the meantime is kept and gets a new page.
    slot->setRoot(adopted ? ahead.page.data() : buildPage(label, slot));
    addWidget(slot);
  }
  return slot;
}

PageNavigator* PageHost::newNavigator(PageLabel label) {
  // Hidden until the stack takes it; the page is built inside it, so it is
  // styled once, for where it stays.
  auto* navigator = new PageNavigator(this);
  navigator->setObjectName(memberName(label) + QStringLiteral("_navigator"));
  return navigator;
}

void PageHost::prepare(PageLabel label) {
  // Covers pages already in the stack, built ahead or waiting for their files, so repeated
  // hovering starts one build.
  if (navigators_.value(label) || prepared_.contains(label) || warming_.contains(label) || !items_.contains(label))
    return;
  QPointer<PageHost> self(this);
  warming_.insert(label);
  // Late in a run the code and fonts a first build touches may have left
  // the page cache (the system drops unmapped pages it finds unused): they
  // are read back on a worker first, so the build's faults do not wait on
  // the disk. The build comes after the turn that brought the pointer (its
  // hover paints first); the build and the page's first styling and layout
  // take a turn each.
  warmFilePagesInBackground([self, label] {
    if (!self) return;
    // Removed before the checks below, so a later prepare() can try again even if this one stops
    // there.
    self->warming_.remove(label);
    // Asked again because a tap may have built the page, or the items may have changed, while the
    // files were being read.
    if (self->navigators_.value(label) || self->prepared_.contains(label) || !self->items_.contains(label)) return;
    const TurnWatch::Span span("page prepared");
    PageNavigator* navigator = self->newNavigator(label);
    // A page built in parts takes only its frame on this turn.
    PartwiseBuild::Deferral later;
    QWidget* page = self->buildPage(label, navigator);
    PartwiseBuild* parts = later.held();
    if (parts && parts != dynamic_cast<PartwiseBuild*>(page)) {
      // Held by a widget inside the page: no turn of ours would reach it.
      self->finishParts(*parts, label);
      // Prepared keeps a raw pointer that is valid only as long as the page lives, so it may point
      // at nothing but the page itself.
      parts = nullptr;
    }
    self->prepared_.insert(label, {navigator, page, parts});
    self->continuePreparing(label);
  });
}

// Handles one step per turn and queues the next. A page with three parts takes three turns for
// them and a fourth to enter the stack, so input is handled in between.
void PageHost::continuePreparing(PageLabel label) {
  QPointer<PageHost> self(this);
  QTimer::singleShot(0, this, [self, label] {
    if (!self || !self->prepared_.contains(label)) return;
    const Prepared ahead = self->prepared_.value(label);
    // The page is checked before parts is touched, because parts is the same object and dies with
    // it.
    if (ahead.page && ahead.parts && !ahead.parts->isWhole()) {
      {
        const TurnWatch::Span span("page part built");
        buildNextPartOf(*ahead.parts, memberName(label));
      }
      self->continuePreparing(label);
      return;
    }
    const TurnWatch::Span span("page laid out");
    // Adds the navigator to the stack without making it current; the shown page does not change.
    self->navigatorFor(label);
  });
}

void buildNextPartOf(PartwiseBuild& parts, const QString& page) {
  try {
    parts.buildNextPart();
  } catch (...) {
    // The page shows without that part rather than never.
    appLog(QStringLiteral("[focus-nav] a part of page %1 failed to build: ").arg(page) +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

// Ends only when isWhole() holds. buildNextPartOf() swallows exceptions, so a part that throws
// must still count as done for the loop to move on.
void PageHost::finishParts(PartwiseBuild& parts, PageLabel label) {
  while (!parts.isWhole()) buildNextPartOf(parts, memberName(label));
}

void PageHost::closeSubPages() {
  for (const QPointer<PageNavigator>& navigator : std::as_const(navigators_))
    if (navigator && navigator->depth() > 1) navigator->popUntilRoot();
}

void PageHost::rebuildPages() {
  stopAnimation();
  // Pages built ahead already carry the old texts, so they are dropped as well.
  for (const Prepared& ahead : std::as_const(prepared_)) {
    if (ahead.navigator) ahead.navigator->deleteLater();
    if (ahead.page) ahead.page->deleteLater();
  }
  prepared_.clear();
  const std::optional<PageLabel> shown = labelValue();
  for (auto it = navigators_.begin(); it != navigators_.end();) {
    if (shown && it.key() == *shown && it.value()) {
      // The shown page's navigator stays in the stack and only gets a new root below, which also
      // removes its sub-pages.
      ++it;
      continue;
    }
    if (PageNavigator* navigator = it.value()) {
      // removeWidget() takes the widget out of the stack but does not delete it, hence the
      // deleteLater().
      removeWidget(navigator);
      navigator->deleteLater();
    }
    it = navigators_.erase(it);
  }
  if (!shown) return;
  // The old views go on the loop's next turn: a tap inside one may be what
  // changed the language.
  PageNavigator* navigator = navigatorFor(*shown);
  navigator->setRoot(buildPage(*shown, navigator));
}

// Unlike navigatorFor(), this never builds anything.
QWidget* PageHost::pageFor(PageLabel label) const {
  const auto it = navigators_.constFind(label);
  return it != navigators_.cend() && *it ? (*it)->root() : nullptr;
}

PageNavigator* PageHost::currentNavigator() const {
  return qobject_cast<PageNavigator*>(currentWidget());
}

void PageHost::showIndex(int index) {
  if (items_.isEmpty()) return;
  stopAnimation();
  index_ = std::clamp(index, 0, int(items_.size()) - 1);
  setCurrentWidget(navigatorFor(items_[index_]));
  // Sent even when the index is the same as before, so listeners must accept repeats.
  emit indexChanged(index_);
}

}  // namespace quorvex
