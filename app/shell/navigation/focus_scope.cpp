/*
 * Keeps keyboard focus steady around a navigation rail and gives custom controls key activation.
 * An application-wide filter sees a key before the focused control: it notes a first activation
 * press inside the scope, and swallows releases and repeats inside the rail. The navigation set
 * off by that press takes the note and, a turn later, returns focus to the rail item. It has to
 * come in the same turn, as a timer then clears the note. Separate helpers draw a focus ring and
 * pass the Right key on from a card.
 */
#include "shell/navigation/focus_scope.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <stdexcept>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "ui_common/theme/theme.h"

namespace quorvex {
namespace {

const char kNoScope[] =
    "PageFocusPolicyScope.policyOf/keeperOf called with a context that does not contain a PageFocusPolicyScope.";

PageFocusPolicyScope& requireScope(const QWidget* context) {
  PageFocusPolicyScope* scope = PageFocusPolicyScope::nearest(context);
  if (!scope) throw std::logic_error(kNoScope);
  return *scope;
}

bool isInside(const QWidget* node, const QWidget* container) {
  return node && container && (node == container || container->isAncestorOf(node));
}

}  // namespace

bool isActivationKey(int key) {
  // Numpad Enter arrives as Key_Enter with the keypad modifier.
  return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Select;
}

QWidget* PageFocusTraversalPolicy::next(QWidget* from) const {
  if (!frame_ || !from) return nullptr;
  // The focus chain is a ring through the whole window, so the walk ends when it is back at
  // `from`; widgets outside the frame are passed over and do not end it.
  for (QWidget* w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain()) {
    if (!isInside(w, frame_)) continue;
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) return w;
  }
  return nullptr;
}

void NavigationFocusKeeper::runNavigation(const std::function<void()>& callback) {
  const int ticket = ++navigationTicket_;
  // Guarded, as the callback may delete the focused widget; the restore then finds null and does
  // nothing.
  QPointer<QWidget> focused = QApplication::focusWidget();
  // Taken before the callback, whatever comes of it, so one key press backs one navigation at
  // most. A navigation that finds no note moves no focus.
  const std::optional<PendingActivation> pending = takePendingActivation();
  const bool keyboard = pending && pending->node && pending->node == focused && belongsToScope(focused) &&
                        scope_.insideRail(focused);
  try {
    callback();
  } catch (...) {
    appLog(QStringLiteral("[focus-nav] navigation callback failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
    throw;
  }
  if (!keyboard) return;
  QPointer<PageFocusPolicyScope> scope(&scope_);
  // Runs after the current event is done, and checks everything again because the rail may have
  // changed by then. A later navigation voids an earlier restore: with tickets 4 and 5 drawn in
  // one turn, the first finds 5 and returns.
  QTimer::singleShot(0, &scope_, [scope, focused, ticket] {
    try {
      if (!scope || ticket != scope->keeper_.navigationTicket() || !focused) return;
      if (!focused->isVisible() || !focused->isEnabled() || focused->focusPolicy() == Qt::NoFocus) return;
      if (!scope->keeper_.belongsToScope(focused) || !scope->insideRail(focused)) return;
      focused->setFocus(Qt::OtherFocusReason);
    } catch (...) {
      appLog(QStringLiteral("[focus-nav] rail focus restore failed open: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  });
}

std::optional<PendingActivation> NavigationFocusKeeper::takePendingActivation() {
  return std::exchange(scope_.pending_, std::nullopt);
}

// The nearest scope must be this one: a widget under a nested frame with its own scope belongs to
// that inner scope.
bool NavigationFocusKeeper::belongsToScope(const QWidget* node) const {
  return node && PageFocusPolicyScope::nearest(node) == &scope_;
}

PageFocusPolicyScope::PageFocusPolicyScope(QWidget* frame, QWidget* rail)
    : QObject(frame), frame_(frame), rail_(rail), policy_(frame), keeper_(*this) {
  setObjectName(QStringLiteral("pageFocusPolicyScope"));
  qApp->installEventFilter(this);
}

PageFocusPolicyScope::~PageFocusPolicyScope() { qApp->removeEventFilter(this); }

PageFocusTraversalPolicy& PageFocusPolicyScope::policyOf(const QWidget* context) {
  return requireScope(context).policy_;
}

NavigationFocusKeeper& PageFocusPolicyScope::keeperOf(const QWidget* context) {
  return requireScope(context).keeper_;
}

PageFocusPolicyScope* PageFocusPolicyScope::nearest(const QWidget* node) {
  for (const QWidget* w = node; w; w = w->parentWidget())
    if (auto* scope = w->findChild<PageFocusPolicyScope*>(QString(), Qt::FindDirectChildrenOnly)) return scope;
  return nullptr;
}

bool PageFocusPolicyScope::insideRail(const QWidget* node) const { return isInside(node, rail_); }

bool PageFocusPolicyScope::handleEarlyKey(QWidget* focused, const QKeyEvent& event) {
  try {
    if (!isActivationKey(event.key()) || !focused || !keeper_.belongsToScope(focused)) return false;
    // The release and the auto-repeat are the second kind: the rail acts
    // on the first key-down alone.
    const bool second = event.type() == QEvent::KeyRelease || event.isAutoRepeat();
    // True stops the event in the filter, so a rail control does not get it; outside the rail it
    // goes on to the control.
    if (second) return insideRail(focused);
    if (event.type() != QEvent::KeyPress) return false;
    const int ticket = ++activationTicket_;
    pending_ = PendingActivation{focused, ticket};
    QPointer<PageFocusPolicyScope> self(this);
    // A press that started no navigation must not be credited to a later one. The ticket protects
    // a newer note from an older timer: if presses 7 and 8 fall in one turn, timer 7 sees 8 and
    // leaves it.
    QTimer::singleShot(0, this, [self, ticket] {
      if (self && self->pending_ && self->pending_->ticket == ticket) self->pending_.reset();
    });
    return false;
  } catch (...) {
    appLog(QStringLiteral("[focus-nav] early key handler failed open: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    return false;
  }
}

bool PageFocusPolicyScope::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  // Once per event: as it reaches the focused control, before the control.
  QWidget* focused = QApplication::focusWidget();
  if (!focused || watched != focused) return false;
  return handleEarlyKey(focused, *static_cast<QKeyEvent*>(event));
}

KeyboardActivatable::KeyboardActivatable(QWidget* control, std::function<void()> action)
    : QObject(control), control_(control), action_(std::move(action)) {
  setObjectName(QStringLiteral("KeyboardActivatable"));
  control->setFocusPolicy(Qt::StrongFocus);
  control->installEventFilter(this);
}

void KeyboardActivatable::activate() {
  try {
    if (action_) action_();
  } catch (...) {
    appLog(QStringLiteral("[focus-nav] keyboard/semantics activation failed open: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

bool KeyboardActivatable::ringShown() const { return control_ && control_->hasFocus() && keyboardMode_; }

void KeyboardActivatable::paintRing(QPainter& painter, const QRectF& shape) {
  // The pen is centred on its path, so half its width is added to keep the full gap: a gap of 2
  // and a width of 4 would put the path 4 out and the stroke from 2 to 6.
  const double out = kRingGap + kRingWidth / 2.0;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Theme::current().scheme().primary, kRingWidth));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(shape.adjusted(-out, -out, out, out));
  painter.restore();
}

void KeyboardActivatable::setKeyboardMode(bool on) {
  if (keyboardMode_ == on) return;
  keyboardMode_ = on;
  if (control_) control_->update();
}

bool KeyboardActivatable::eventFilter(QObject* watched, QEvent* event) {
  if (watched != control_) return false;
  switch (event->type()) {
    case QEvent::FocusIn: {
      // Reasons not listed here keep the last mode, so focus set by code, such as the restore in
      // runNavigation, neither shows nor hides the ring by itself.
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
        setKeyboardMode(true);
      else if (reason == Qt::MouseFocusReason)
        setKeyboardMode(false);
      return false;
    }
    case QEvent::FocusOut:
      // The mode stays as it was; ringShown also needs focus, so a repaint is enough to remove the
      // ring.
      if (control_) control_->update();
      return false;
    case QEvent::MouseButtonPress:
      setKeyboardMode(false);
      return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      const auto* key = static_cast<QKeyEvent*>(event);
      // Any key counts, not just the activation keys, so a control focused by mouse gets its ring
      // at the first key.
      setKeyboardMode(true);
      if (!isActivationKey(key->key())) return false;
      // Key-down alone activates; the release and the repeats are swallowed.
      if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) activate();
      return true;
    }
    default:
      return false;
  }
}

CardArrowHandoff::CardArrowHandoff(QWidget* card) : QObject(card), card_(card) {
  setObjectName(QStringLiteral("cardArrowHandoff"));
  qApp->installEventFilter(this);
}

CardArrowHandoff::~CardArrowHandoff() { qApp->removeEventFilter(this); }

bool CardArrowHandoff::handleKey(QWidget* focused, const QKeyEvent& event) {
  try {
    if (event.type() != QEvent::KeyPress || event.key() != Qt::Key_Right || !isInside(focused, card_)) return false;
    // With focus on a tool button in the card, or on something inside one, the Right key is left
    // alone. The walk stops before the card itself.
    for (QWidget* w = focused; w && w != card_; w = w->parentWidget())
      if (qobject_cast<QToolButton*>(w)) return false;
    // policyOf throws when the card has no scope above it; the catch below logs that and lets the
    // key go on.
    QWidget* next = PageFocusPolicyScope::policyOf(card_).next(focused);
    if (!next) return false;
    next->setFocus(Qt::TabFocusReason);
    // setFocus may not take effect, for example in an inactive window; the key is swallowed only
    // if focus really moved.
    return next->hasFocus();
  } catch (...) {
    appLog(QStringLiteral("[focus-nav] card action focus handoff failed open: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    return false;
  }
}

bool CardArrowHandoff::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  QWidget* focused = QApplication::focusWidget();
  if (!focused || watched != focused) return false;
  return handleKey(focused, *static_cast<QKeyEvent*>(event));
}

}  // namespace quorvex
