/*
 * Builds the cards, check rows and titles that lists and settings are made of. The card and row
 * classes paint their own rounded background from the current scheme on every paint, under child
 * widgets held in layouts, and run their tap callback on a left button release. With no callback
 * the event goes to QWidget's handler and so on to the parent. The two free functions instead
 * build plain widgets whose fonts and colours are read once, when they are made.
 */
#include "ui_common/views/cards.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

SelectableCard::SelectableCard(QWidget* child, Kind kind, bool selected, std::function<void()> onTap,
                               QWidget* header, int radius, QWidget* parent)
    : QWidget(parent), kind_(kind), selected_(selected), radius_(radius), onTap_(std::move(onTap)) {
  setAttribute(Qt::WA_Hover);
  if (onTap_) setCursor(Qt::PointingHandCursor);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (header) column->addWidget(header);
  if (child) column->addWidget(child);
}

void SelectableCard::setSelected(bool selected) {
  selected_ = selected;
  update();
}

// An outlined card takes the primary colour on hover even without a tap, whereas the hover tint of
// the fill in paintEvent needs one.
QColor SelectableCard::borderColor() const {
  const ColorScheme& s = Theme::current().scheme();
  if (kind_ == Kind::filled) return Qt::transparent;
  return selected_ || hovered_ ? s.primary : s.outlineVariant;
}

void SelectableCard::paintEvent(QPaintEvent*) {
  const ColorScheme& s = Theme::current().scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = kind_ == Kind::filled ? (selected_ ? s.secondaryContainer : s.surfaceContainerHigh)
                                      : (selected_ ? s.secondaryContainer : s.surfaceContainerLow);
  if (hovered_ && onTap_) fill = blend(fill, s.onSurface, 0.05);
  p.setBrush(fill);
  p.setPen(kind_ == Kind::filled ? QPen(Qt::NoPen) : QPen(borderColor(), 1));
  // The half pixel inset centres the 1 pixel border on whole pixels, so it stays sharp and is not
  // clipped: a card 200 wide is drawn from 0.5 to 199.5.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

// A card without a tap of its own lets the press and release through to
// the widget it sits in, which may have one.
void SelectableCard::mousePressEvent(QMouseEvent* event) {
  if (onTap_) event->accept();
  else QWidget::mousePressEvent(event);
}

void SelectableCard::mouseReleaseEvent(QMouseEvent* event) {
  if (!onTap_) return QWidget::mouseReleaseEvent(event);
  // Letting go outside the card calls the tap off. The callback comes last, with no member used
  // after it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
}

void SelectableCard::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void SelectableCard::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// The header is returned without a parent, so the caller must place it in a layout or own it. The
// layout makes the action widgets children of the header.
QWidget* cardHeader(std::optional<IconName> icon, const QString& title, const QList<QWidget*>& actions) {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 12, actions.isEmpty() ? 16 : 24, 4);
  row->setSpacing(8);
  if (icon) {
    auto* mark = plainLabel(header);
    mark->setPixmap(iconPixmap(*icon, Theme::current().scheme().primary, 22, header->devicePixelRatioF()));
    row->addWidget(mark);
  }
  auto* label = plainLabel(title, header);
  label->setFont(Theme::current().font(TextRole::titleSmall));
  label->setWordWrap(true);
  // Room for two lines of the title: a line spacing of 20 gives 42 pixels, and a longer title is
  // cut off there.
  label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * 2 + 2);
  row->addWidget(label, 1);
  for (QWidget* a : actions) row->addWidget(a);
  return header;
}

CheckboxCardRow::CheckboxCardRow(const QString& title, bool checked, std::function<void()> onTap,
                                 std::function<void(bool)> onChecked, QWidget* parent)
    : SelectableCard(nullptr, Kind::filled, checked, std::move(onTap), nullptr, 18, parent) {
  // The base gets neither child nor header, so its column is still empty and this row becomes its
  // content.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(16, 12, 12, 12);
  auto* label = plainLabel(title, this);
  label->setWordWrap(true);
  box_ = new QCheckBox(this);
  box_->setChecked(checked);
  box_->setFixedSize(24, 24);
  // clicked comes from the user's clicks and not from setChecked, so setting the box in code does
  // not call onChecked. A click on the box changes its tick but not selected_; the card's fill
  // follows only through setSelected.
  connect(box_, &QCheckBox::clicked, this, [onChecked](bool v) {
    if (onChecked) onChecked(v);
  });
  row->addWidget(label, 1);
  row->addWidget(box_);
  // The cast relies on the SelectableCard constructor having installed a QVBoxLayout.
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
  // These margins add to the row's own, so the title starts 32 pixels from the left edge. The
  // background is painted over rect() and still fills the whole widget.
  setContentsMargins(16, 4, 16, 4);
}

GroupedCheckRow::GroupedCheckRow(const QString& title, const QString& subtitle, bool checked, bool first, bool last,
                                 std::function<void()> onTap, bool disabled, QWidget* parent)
    : QWidget(parent), checked_(checked), first_(first), last_(last), onTap_(disabled ? nullptr : std::move(onTap)) {
  auto* row = new QHBoxLayout(this);
  // An unchecked row that is not the last gets 14 below instead of 12, as paintEvent draws a
  // divider there.
  row->setContentsMargins(16, 12, 16, 12 + (!checked && !last ? 14 - 12 : 0));
  row->setSpacing(12);
  box_ = new QCheckBox(this);
  box_->setChecked(checked);
  box_->setFixedSize(24, 24);
  box_->setEnabled(!disabled);
  // Clicks on the box fall through to the row, so the box only displays the state and onTap_ is
  // the one way to change it. The row does not toggle itself.
  box_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  auto* t = plainLabel(title, this);
  QFont f = Theme::current().font(TextRole::bodyMedium);
  f.setPixelSize(14);
  t->setFont(f);
  auto* sub = plainLabel(subtitle, this);
  sub->setFont(Theme::current().font(TextRole::bodySmall));
  sub->setProperty("textRole", QStringLiteral("muted"));
  sub->setVisible(!subtitle.isEmpty());
  text->addWidget(t);
  text->addWidget(sub);
  row->addWidget(box_);
  row->addLayout(text, 1);
  if (onTap_) setCursor(Qt::PointingHandCursor);
}

void GroupedCheckRow::paintEvent(QPaintEvent*) {
  const ColorScheme& s = Theme::current().scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  // Only the outer corners of a group are round: the first row at the top, the last at the bottom,
  // a lone row at both. The path runs clockwise from the left edge; where a radius is 0 the arc
  // rectangles are empty and straight lines remain.
  const double top = first_ ? 24 : 0, bottom = last_ ? 24 : 0;
  QPainterPath path;
  path.moveTo(r.left(), r.top() + top);
  path.arcTo(QRectF(r.left(), r.top(), 2 * top, 2 * top), 180, -90);
  path.lineTo(r.right() - top, r.top());
  path.arcTo(QRectF(r.right() - 2 * top, r.top(), 2 * top, 2 * top), 90, -90);
  path.lineTo(r.right(), r.bottom() - bottom);
  path.arcTo(QRectF(r.right() - 2 * bottom, r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
  path.lineTo(r.left() + bottom, r.bottom());
  path.arcTo(QRectF(r.left(), r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
  path.closeSubpath();
  p.fillPath(path, checked_ ? s.secondaryContainer : s.surfaceContainerHigh);
  // A checked row has a fill of its own and the last row has nothing below it, so neither draws a
  // divider. In a row 400 wide the line runs from 16 to 384.
  if (!checked_ && !last_) p.fillRect(QRectF(16, r.bottom() - 1, r.width() - 32, 1), s.outlineVariant);
}

void GroupedCheckRow::mouseReleaseEvent(QMouseEvent* event) {
  if (!onTap_) return QWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) onTap_();
}

QWidget* sectionTitle(const QString& title, const QList<QWidget*>& actions) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(16, 16, 16, 8);
  auto* label = plainLabel(title, box);
  QFont f = Theme::current().font(TextRole::titleSmall);
  f.setWeight(QFont::DemiBold);
  label->setFont(f);
  // The colour is written into the style sheet as text, so a later change of scheme does not reach
  // a title already built.
  label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::current().scheme().primary.name()));
  row->addWidget(label, 1);
  for (QWidget* a : actions) row->addWidget(a);
  return box;
}

SharedCard::SharedCard(QWidget* child, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(0, 0, 0, 0);
  if (child) column_->addWidget(child);
  if (onTap_) setCursor(Qt::PointingHandCursor);
}

void SharedCard::setBackground(const QColor& color) {
  background_ = color;
  update();
}

QColor SharedCard::background() const {
  // Without a valid colour of its own the card reads the scheme at each call, and so follows it;
  // setBackground with an invalid QColor returns to that.
  return background_.isValid() ? background_ : Theme::current().scheme().surfaceContainer;
}

void SharedCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(background());
  // No half pixel inset is needed here, since no border is drawn.
  p.drawRoundedRect(QRectF(rect()), radius::lg, radius::lg);
}

void SharedCard::mouseReleaseEvent(QMouseEvent* event) {
  // Without a tap of its own the release goes on to the widget around it.
  if (!onTap_) return QWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
}

}  // namespace quorvex
