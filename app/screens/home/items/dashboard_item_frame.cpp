/*
 * Builds the card that a dashboard item fills, and derives the colours and font its figures use.
 * The constructor stacks the optional title line over an empty body layout, which subclasses fill
 * through body(). Painting draws only the background, so a subclass calls this paintEvent first
 * and then draws on top.
 */
#include "screens/home/items/dashboard_item_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui_common/theme/text_metrics.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

QColor mixTowardsContrast(const QColor& color, double fraction, bool dark) {
  const QColor target = dark ? QColor(Qt::white) : QColor(Qt::black);
  // Works per channel and rounds to the nearest step: 200 mixed by 0.2 gives 211 towards 255 and
  // 160 towards 0. Alpha is carried over unmixed.
  auto mix = [fraction](int from, int to) { return int(std::lround(from + (to - from) * fraction)); };
  return QColor(mix(color.red(), target.red()), mix(color.green(), target.green()),
                mix(color.blue(), target.blue()), color.alpha());
}

namespace {
bool isDark(const Theme& theme) { return theme.scheme().brightness == Brightness::dark; }
}  // namespace

QColor darken3PrimaryContainer(const Theme& theme) {
  return mixTowardsContrast(theme.scheme().primaryContainer, 0.3, isDark(theme));
}

QColor darken2SecondaryContainer(const Theme& theme) {
  return mixTowardsContrast(theme.scheme().secondaryContainer, 0.2, isDark(theme));
}

QFont itemValueFont() { return withLargerFontSize(Theme::current().font(TextRole::bodyMedium), 1); }
QColor itemValueColor() { return dimColor(Theme::current().scheme().onSurface); }

DashboardItemFrame::DashboardItemFrame(int rows, std::optional<Title> title, std::function<void()> onTap,
                                       QWidget* parent)
    : QWidget(parent), title_(std::move(title)), onTap_(std::move(onTap)) {
  // The row count goes through the column width function, so a one-row tile is as high as one
  // column module is wide.
  setFixedHeight(int(std::lround(widthForColumns(rows))));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (onTap_) setCursor(Qt::PointingHandCursor);
  const int pad = int(std::lround(dashboardItemPadding()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Without a title no header is made and the body starts at the tile's top edge. The body has no
  // margins of its own, so the item sets its padding.
  if (title_) {
    const ColorScheme& s = Theme::current().scheme();
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("itemHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(pad, pad, pad, 0);
    row->setSpacing(space::sm);
    auto* mark = plainLabel(header);
    mark->setPixmap(iconPixmap(title_->icon, s.primary, 20, devicePixelRatioF()));
    row->addWidget(mark);
    auto* label = plainLabel(title_->label, header);
    label->setObjectName(QStringLiteral("itemTitle"));
    label->setFont(Theme::current().font(TextRole::titleSmall));
    label->setProperty("textRole", QStringLiteral("muted"));
    row->addWidget(label, 1);
    column->addWidget(header);
  }
  body_ = new QVBoxLayout;
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(0);
  column->addLayout(body_, 1);
}

void DashboardItemFrame::tap() {
  if (onTap_) onTap_();
}

void DashboardItemFrame::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the widget that took the press even when the pointer has left it; the
  // rect test lets a user drag off the tile to cancel.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
  QWidget::mouseReleaseEvent(event);
}

// The painter ends with this function, so a subclass may then open its own on the same widget.
void paintItemBackground(QWidget* item) {
  QPainter p(item);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::current().scheme().surfaceContainer);
  p.drawRoundedRect(QRectF(item->rect()), radius::lg, radius::lg);
}

void DashboardItemFrame::paintEvent(QPaintEvent*) { paintItemBackground(this); }

}  // namespace quorvex
