/*
 * Builds the small widgets and labels that lists and dialogs share, with fonts and colours taken
 * from the current theme. BadgeIcon and AdviceTile paint themselves, while the other items are put
 * together from plain labels and layouts. The rows hold no choice of their own: they report a
 * click through a callback given at construction. OverflowTooltipText keeps its full text apart
 * from the shown one and fits it again at each resize.
 */
#include "ui_common/views/small_items.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

// A negative count gives no text either; 9 gives "9" and 10 gives "9+".
std::optional<QString> badgeText(int count) {
  if (count <= 0) return std::nullopt;
  return count > 9 ? QStringLiteral("9+") : QString::number(count);
}

BadgeIcon::BadgeIcon(IconName icon, int count, QWidget* parent) : QWidget(parent), icon_(icon), count_(count) {
  setFixedSize(sizeHint());
}

BadgeIcon* noticeBadgeIcon(int unreadCount, const QColor& color, QWidget* parent) {
  auto* icon = new BadgeIcon(IconName::info, unreadCount, parent);
  icon->setIconColor(color);
  return icon;
}

void BadgeIcon::setCount(int count) {
  count_ = count;
  update();
}

void BadgeIcon::setIconColor(const QColor& color) {
  color_ = color;
  update();
}

// Used for both measuring and drawing the pill, so its width fits the text.
QFont BadgeIcon::badgeFont() const {
  QFont f = Theme::current().font(TextRole::labelSmall);
  f.setPixelSize(10);
  f.setBold(true);
  return f;
}

// The icon's area is the 28 × 28 square at the lower left; the pill's upper
// right corner sits 2 px beyond the area's.
QRectF BadgeIcon::badgeRect() const {
  const auto text = badgeText(count_);
  if (!text) return {};
  // At least 16 wide, which with the height of 16 and radius of 8 makes a circle for a narrow
  // digit. A wider text grows the pill to the left: an advance of 13 gives a width of 19, starting
  // at x = 11 in the 30 px widget.
  const qreal w = std::max(16, QFontMetrics(badgeFont()).horizontalAdvance(*text) + 6);
  return {qreal(width()) - w, 0, w, 16};
}

void BadgeIcon::paintEvent(QPaintEvent*) {
  const ColorScheme& s = Theme::current().scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // In the 30 px height the area starts at y = 2, and the 22 px icon sits 3 px inside it, at (3,
  // 5). Without a colour of its own, the icon takes the scheme's at each paint.
  const QRect area(0, height() - 28, 28, 28);
  p.drawPixmap(area.x() + 3, area.y() + 3, iconPixmap(icon_, color_.value_or(s.onSurfaceVariant), 22, devicePixelRatioF()));
  const auto text = badgeText(count_);
  if (!text) return;
  const QRectF pill = badgeRect();
  p.setPen(Qt::NoPen);
  p.setBrush(s.error);
  p.drawRoundedRect(pill, 8, 8);
  p.setPen(s.onError);
  p.setFont(badgeFont());
  p.drawText(pill, Qt::AlignCenter, *text);
}

// The label has no parent, so the caller places it or owns it. For a muted text only the property
// is set here, not a colour.
QLabel* roleLabel(const QString& text, TextRole role, const QString& objectName, bool muted) {
  auto* label = plainLabel(text);
  label->setFont(Theme::current().font(role));
  label->setWordWrap(true);
  if (!objectName.isEmpty()) label->setObjectName(objectName);
  if (muted) label->setProperty("textRole", QStringLiteral("muted"));
  return label;
}

QWidget* ruleModeLabel() {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto* text = plainLabel(localizedMessage(QStringLiteral("Rule mode"), QStringLiteral("uiRuleMode")), box);
  auto* badge = plainLabel(localizedMessage(QStringLiteral("Recommended"), QStringLiteral("uiRecommended")), box);
  badge->setObjectName(QString::fromLatin1(kRecommendedBadgeName));
  QFont f = Theme::current().font(TextRole::labelSmall);
  f.setPixelSize(10);
  f.setWeight(QFont::DemiBold);
  badge->setFont(f);
  const ColorScheme& s = Theme::current().scheme();
  // HexArgb writes the alpha into the style sheet; the plain name() would drop it and make the
  // pill opaque.
  badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 7px; padding: 1px 4px;")
                           .arg(withAlpha(s.tertiaryContainer, 199).name(QColor::HexArgb), s.onTertiaryContainer.name()));
  row->addWidget(text);
  row->addWidget(badge, 0, Qt::AlignTop);
  badge->setContentsMargins(0, 0, 0, 5);
  // Takes up the spare width, so the pill stays next to the text when the box is wider than both.
  row->addStretch(1);
  return box;
}

AdviceColors adviceColors(int rank) {
  const ColorScheme& s = Theme::current().scheme();
  if (rank >= 2) {
    // A scheme without a valid error container falls back to the error colour, thinned by the same
    // alpha.
    const QColor light = s.errorContainer.isValid() ? s.errorContainer : s.error;
    return {withAlpha(light, 89), withAlpha(s.error, 128), s.error};
  }
  if (rank == 1) return {withAlpha(s.tertiaryContainer, 89), withAlpha(s.tertiary, 102), s.tertiary};
  // Reached by 0 and by negative ranks.
  return {withAlpha(s.surfaceContainerHighest, 140), withAlpha(s.outline, 128), s.primary};
}

AdviceTile::AdviceTile(int rank, IconName icon, const QString& title, const QString& body, QWidget* parent)
    : QWidget(parent), colors_(adviceColors(rank)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(space::snug);
  auto* mark = plainLabel(this);
  mark->setPixmap(iconPixmap(icon, colors_.foreground, 20, devicePixelRatioF()));
  // Kept at the top, so the icon stays level with the title when the body wraps over several
  // lines.
  row->addWidget(mark, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  auto* t = plainLabel(title, this);
  QFont f = Theme::current().font(TextRole::bodyMedium);
  f.setWeight(QFont::DemiBold);
  t->setFont(f);
  t->setStyleSheet(QStringLiteral("color: %1;").arg(colors_.foreground.name()));
  t->setWordWrap(true);
  auto* b = plainLabel(body, this);
  b->setWordWrap(true);
  b->setFont(Theme::current().font(TextRole::bodySmall));
  b->setStyleSheet(QStringLiteral("color: %1;")
                       .arg(withAlpha(Theme::current().scheme().onSurfaceVariant, 217).name(QColor::HexArgb)));
  column->addWidget(t);
  column->addWidget(b);
  row->addLayout(column, 1);
}

void AdviceTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colors_.border, 1));
  p.setBrush(colors_.background);
  // A 1 px pen is centred on its path, so the half-pixel inset keeps the border inside the widget:
  // at a width of 100 the path runs from 0.5 to 99.5 and the stroke from 0 to 100.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

ChoiceRadioRow::ChoiceRadioRow(const QString& label, QVariant value, QVariant groupValue,
                               std::function<void(QVariant)> onChanged, QWidget* parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 4, 4, 4);
  auto* radio = new QRadioButton(this);
  radio->setAutoExclusive(false);
  radio->setChecked(value == groupValue);
  connect(radio, &QRadioButton::clicked, this, [this, radio, groupValue] {
    // The click has already toggled the button, so the mark is put back to match the group value
    // given at construction. Choosing is left to onChanged_, and another selection is shown by
    // building the row anew. setChecked() does not emit clicked, so this does not call itself.
    radio->setChecked(value_ == groupValue);
    if (onChanged_) onChanged_(value_);
  });
  label_ = plainLabel(label, this);
  QFont f = Theme::current().font(TextRole::bodyMedium);
  f.setWeight(value == groupValue ? QFont::DemiBold : QFont::Normal);
  label_->setFont(f);
  row->addWidget(radio);
  row->addWidget(label_, 1);
  setCursor(Qt::PointingHandCursor);
}

// QWidget ignores a press by default, which would pass it on to the parent along with the release.
// Accepting it brings the release here, also for a press on the label; the radio button handles
// its own clicks.
void ChoiceRadioRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void ChoiceRadioRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onChanged_) onChanged_(value_);
}

AddedRuleRow::AddedRuleRow(bool selected, AddedRule rule, std::function<void()> onToggle,
                           std::function<void(const AddedRule&)> onOpen, QWidget* parent)
    : CheckboxCardRow(
          rule.text, selected, [onOpen, rule] { if (onOpen) onOpen(rule); },
          [onToggle](bool) {
            if (onToggle) onToggle();
          },
          parent) {
  // Runs after the base constructor has made its labels, and reaches nested ones too.
  for (QLabel* label : findChildren<QLabel*>()) {
    QFont f(QString::fromLatin1(kMonoFontFamily));
    // Pixel sizes are whole numbers: a text scale of 1.25 gives 16.25, rounded to 16.
    f.setPixelSize(int(std::lround(13 * Theme::current().textScale())));
    label->setFont(f);
  }
}

bool isUndismissableFinding(const QString& id, const FindingEntry& entry) {
  return entry.id == id && entry.code == QLatin1String("windows_core_missing");
}

OverflowTooltipText::OverflowTooltipText(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setMinimumWidth(0);
  // The Ignored policy keeps the text's own width out of the layout. Otherwise a long text would
  // ask for its full width, and each elided text set by refit() would change the size wanted.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setFullText(text);
}

void OverflowTooltipText::setFullText(const QString& text) {
  // Kept because text() may hold only the elided form, from which a wider label could not restore
  // the rest.
  full_ = text;
  refit();
}

void OverflowTooltipText::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refit();
}

void OverflowTooltipText::refit() {
  const QFontMetrics fm(font());
  // A text exactly as wide as the label is not cut. When it fits again after a resize, the empty
  // tooltip removes the earlier one.
  cut_ = fm.horizontalAdvance(full_) > width();
  setText(cut_ ? fm.elidedText(full_, Qt::ElideRight, width()) : full_);
  setToolTip(cut_ ? plainToolTip(full_) : QString());
}

}  // namespace quorvex
