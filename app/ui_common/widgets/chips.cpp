/*
 * Provides two self-painted chips and two compact buttons. The chips are push buttons that keep
 * Qt's click handling but replace the whole painting, so their size figures and their paint
 * offsets have to agree. Their state is fixed at construction: a tap just calls the callback, and
 * showing another choice takes a new chip. The compact buttons start from the general button
 * makers and then change font, icon or properties.
 */
#include "ui_common/widgets/chips.h"

#include <QPainter>
#include <QPainterPath>

#include "ui_common/theme/theme.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

// A tap does not change selected_; the owner learns of it through onTap, which may be empty.
OptionChip::OptionChip(const QString& label, bool selected, std::function<void()> onTap,
                       std::optional<IconName> icon, QWidget* parent)
    : QPushButton(label, parent), selected_(selected), icon_(icon) {
  setCursor(Qt::PointingHandCursor);
  setFont(Theme::current().font(TextRole::bodyMedium));
  const QFontMetrics fm(font());
  setFixedHeight(fm.height() + 24);
  // Measured in the chosen chip's heavier weight, so choosing never clips it.
  QFont heavier = font();
  heavier.setWeight(QFont::DemiBold);
  // 24 is the padding of 12 on each side, and 28 is the 20 wide icon with a gap of 8, as in
  // paintEvent(). A label 60 wide with an icon needs 60 + 24 + 28 = 112.
  setMinimumWidth(QFontMetrics(heavier).horizontalAdvance(label) + 24 + (icon ? 28 : 0));
  connect(this, &QPushButton::clicked, this, [onTap] {
    if (onTap) onTap();
  });
}

void OptionChip::paintEvent(QPaintEvent*) {
  const ColorScheme& s = Theme::current().scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A pen of width 1 is centred on its path, so half a pixel of inset keeps the edge inside the
  // widget and sharp.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // The chosen chip reads stronger than the others: a tinted fill under a
  // coloured edge and the full-strength text, never a paler label.
  p.setPen(selected_ ? QPen(s.secondary, 1) : QPen(s.outlineVariant, 1));
  // Hover tints just an unselected chip; the selected one keeps its fill.
  p.setBrush(selected_ ? s.secondaryContainer : (underMouse() ? withAlpha(s.onSurface, 14) : QColor(Qt::transparent)));
  p.drawRoundedRect(r, 12, 12);
  const QColor fg = s.onSurface;
  int x = 12;
  if (icon_) {
    p.drawPixmap(x, (height() - 20) / 2, iconPixmap(*icon_, fg, 20, devicePixelRatioF()));
    x += 28;
  }
  p.setPen(fg);
  QFont label = font();
  // Must match the weight measured in the constructor, or the label could outgrow the minimum
  // width.
  if (selected_) label.setWeight(QFont::DemiBold);
  p.setFont(label);
  p.drawText(QRect(x, 0, width() - x - 12, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

Chip::Chip(const QString& label, Kind kind, std::function<void()> onPressed, std::optional<IconName> icon,
           QWidget* parent)
    : QPushButton(label, parent), kind_(kind), icon_(icon) {
  setCursor(Qt::PointingHandCursor);
  setFont(Theme::current().font(TextRole::labelLarge));
  connect(this, &QPushButton::clicked, this, [onPressed] {
    if (onPressed) onPressed();
  });
}

// Counts the padding of 12 on each side, 22 for an icon and 22 for the cross. A label 50 wide with
// both gives 50 + 24 + 22 + 22 = 118, at a fixed height of 32.
QSize Chip::sizeHint() const {
  const QFontMetrics fm(font());
  const int iconWidth = icon_ ? 22 : 0;
  const int removeWidth = kind_ == Kind::remove ? 22 : 0;
  return {fm.horizontalAdvance(text()) + 24 + iconWidth + removeWidth, 32};
}

void Chip::paintEvent(QPaintEvent*) {
  const ColorScheme& s = Theme::current().scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(s.outlineVariant, 1));
  p.setBrush(underMouse() ? withAlpha(s.onSurface, 14) : s.surfaceContainerLow);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  int x = 12;
  if (icon_) {
    // The icon is 18 high, so a top of 7 centres it in 32. It spans 8 to 26, and the text starts
    // at 30, a gap of 4.
    p.drawPixmap(x - 4, 7, iconPixmap(*icon_, s.primary, 18, devicePixelRatioF()));
    x += 18;
  }
  p.setPen(s.onSurfaceVariant);
  p.setFont(font());
  const int removeWidth = kind_ == Kind::remove ? 22 : 0;
  // The room for the cross is taken off the text, so a long label stops before it.
  p.drawText(QRect(x, 0, width() - x - 12 - removeWidth, height()), Qt::AlignVCenter, text());
  // The cross is painted, not a button of its own: a click anywhere on the chip calls onPressed.
  // It is 16 wide and ends 12 from the right edge.
  if (kind_ == Kind::remove)
    p.drawPixmap(width() - 28, 8, iconPixmap(IconName::close, s.onSurfaceVariant, 16, devicePixelRatioF()));
}

QPushButton* compactActionButton(const QString& label, std::function<void()> onPressed, bool filled) {
  QPushButton* button = makeButton(filled ? ButtonKind::filled : ButtonKind::tonal, label, {}, std::move(onPressed));
  button->setFont(Theme::current().font(TextRole::labelLarge));
  // A style sheet reads dynamic properties when the widget is polished, so they are set here,
  // before the button is shown; a later change would need a new polish.
  button->setProperty("compact", true);
  return button;
}

QToolButton* compactIconButton(IconName icon, const QString& tooltip, std::function<void()> onPressed) {
  // Rounded to whole pixels, so 22.6 becomes 23; icon and icon size must use the same value.
  const int size = int(std::lround(Theme::current().scaledSize(20)));
  QToolButton* button = iconButton(icon, tooltip, std::move(onPressed), size);
  // Replaces the icon iconButton() has just set, because the tonal background calls for a
  // different foreground colour.
  button->setIcon(quorvex::icon(icon, Theme::current().scheme().onSecondaryContainer, size));
  button->setProperty("kind", QStringLiteral("tonal"));
  button->setProperty("compact", true);
  return button;
}

}  // namespace quorvex
