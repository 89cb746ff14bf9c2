/*
 * Holds animated and image helpers for settings pages: a button that folds to its icon, a label
 * made from image bytes, and a container that swaps its child with a transition. Both animations
 * pair a size change with a fade, run them in one group, and remove the opacity effect when the
 * group finishes. The animation objects delete themselves once stopped.
 */
#include "ui_common/widgets/settings_extras.h"

#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPixmap>
#include <QPropertyAnimation>

#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

// extended_ starts as the opposite of the wanted state, so that the setExtended() call at the end
// does not return early and really applies the text and width.
ExtendingActionButton::ExtendingActionButton(IconName icon, const QString& label, bool extended, QWidget* parent)
    : QPushButton(parent), label_(label), extended_(!extended) {
  setProperty("kind", QStringLiteral("tonal"));
  setIcon(quorvex::icon(icon, Theme::current().scheme().onSecondaryContainer, 20));
  setIconSize(QSize(20, 20));
  setFont(Theme::current().font(TextRole::labelLarge));
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(56);
  setStyleSheet(QStringLiteral("QPushButton { border-radius: 16px; padding: 0 16px; }"));
  // Comes last because the target width is taken from sizeHint(), which depends on the icon, font
  // and style sheet set above.
  setExtended(extended);
}

void ExtendingActionButton::setExtended(bool extended) {
  if (extended == extended_) return;
  extended_ = extended;
  // The text must change before sizeHint() is asked, or the animation would aim at the old width.
  setText(extended ? label_ : QString());
  const int target = sizeHint().width();
  // With no start value the animation begins at the current minimum width. The OutBack curve
  // overshoots the target a little before it settles.
  auto* width = new QPropertyAnimation(this, "minimumWidth", this);
  width->setDuration(200);
  width->setEndValue(target);
  width->setEasingCurve(QEasingCurve::OutBack);
  auto* fade = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(fade);
  auto* opacity = new QPropertyAnimation(fade, "opacity", this);
  opacity->setDuration(200);
  opacity->setStartValue(0.4);
  opacity->setEndValue(1.0);
  auto* group = new QParallelAnimationGroup(this);
  group->addAnimation(width);
  group->addAnimation(opacity);
  // Setting null also deletes the effect, so the button is painted directly again after the fade.
  connect(group, &QParallelAnimationGroup::finished, this, [this] { setGraphicsEffect(nullptr); });
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

QLabel* iconFromBytes(const QByteArray& data, int size) {
  auto* label = plainLabel();
  label->setFixedSize(size, size);
  QPixmap pixmap;
  // Empty data and data Qt cannot decode both end in the broken-image icon, so the label is not
  // left blank.
  if (data.isEmpty() || !pixmap.loadFromData(data))
    pixmap = iconPixmap(IconName::brokenImage, Theme::current().scheme().onSurfaceVariant, size);
  // Keeps the proportions: a 40 × 20 image at size 20 becomes 20 × 10 inside the square label.
  label->setPixmap(pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  return label;
}

FadeScaleSwitcher::FadeScaleSwitcher(QWidget* parent) : QWidget(parent) {}

// Takes over the child and deletes the one before it, so a caller must not keep using the old
// widget. Null empties the container; passing the current child again changes nothing and starts
// no animation.
void FadeScaleSwitcher::setChild(QWidget* child) {
  if (child_ == child) return;
  QPointer<QWidget> outgoing = child_;
  child_ = child;
  // Deferred, so a child may ask for its own replacement from one of its signal handlers.
  if (outgoing) outgoing->deleteLater();
  if (!child) return;
  child->setParent(this);
  child->show();
  const QRect full = rect();
  // Four fifths of the size, roughly centred: in a 100 × 100 container the centre is (49, 49), so
  // the start is 80 × 80 at (9, 9).
  const QRect small(full.center() - QPoint(full.width() * 2 / 5, full.height() * 2 / 5),
                    QSize(full.width() * 4 / 5, full.height() * 4 / 5));
  auto* fade = new QGraphicsOpacityEffect(child);
  child->setGraphicsEffect(fade);
  // Owned by the child, so a child deleted in the middle of the transition takes its animations
  // with it.
  auto* group = new QParallelAnimationGroup(child);
  auto* grow = new QPropertyAnimation(child, "geometry", group);
  grow->setDuration(300);
  grow->setStartValue(small);
  grow->setEndValue(full);
  auto* opacity = new QPropertyAnimation(fade, "opacity", group);
  opacity->setDuration(300);
  opacity->setStartValue(0.6);
  opacity->setEndValue(1.0);
  group->addAnimation(grow);
  group->addAnimation(opacity);
  QPointer<QWidget> incoming(child);
  connect(group, &QParallelAnimationGroup::finished, child, [incoming] {
    if (incoming) incoming->setGraphicsEffect(nullptr);
  });
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

void FadeScaleSwitcher::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // There is no layout here, so the child has to be given the new size by hand.
  if (child_) child_->setGeometry(rect());
}

}  // namespace quorvex
