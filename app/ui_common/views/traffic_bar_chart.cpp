/*
 * Draws the column chart inside a scroll area and turns a release on a column into a callback with
 * its index. The free functions hold the arithmetic; the column widget uses them to paint and to
 * size itself, and the scroll area uses them to choose between two layouts. On a resize the area
 * compares its viewport with the width the columns need, then either stretches the columns to fit
 * or fixes them at 8 pixels each and lets them scroll. Painting and hit testing share one column
 * width, so a tap lands on the column drawn there.
 */
#include "ui_common/views/traffic_bar_chart.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>

#include "ui_common/theme/theme.h"

namespace quorvex {

namespace {
constexpr int kScrollColumnWidth = 8;
constexpr int kLabelGap = 4;
constexpr int kLabelHeight = 12;
}  // namespace

// Compact wins when both flags are set. The label strip is not part of this height; sizeHint()
// adds it.
int trafficChartHeight(const TrafficBarChartSpec& spec) { return spec.compact ? 26 : spec.medium ? 56 : 110; }

qint64 trafficChartMaximum(const QList<TrafficBarItem>& items) {
  // Starting at 1 keeps the division in trafficSegmentHeight() valid for an empty list or all-zero
  // items.
  qint64 maximum = 1;
  for (const auto& item : items) maximum = std::max(maximum, item.first + item.second);
  return maximum;
}

double trafficSegmentHeight(qint64 amount, qint64 maximum, int chartHeight) {
  if (amount <= 0) return 0;
  // The tallest stack stays 14 below the top edge: at height 110 and maximum 1000, an amount of
  // 500 gives 96 × 0.5 = 48. The floor of 2 keeps a tiny amount visible, so such a segment is not
  // to scale.
  return std::max(2.0, (chartHeight - 14) * double(amount) / double(maximum));
}

bool trafficChartScrolls(const TrafficBarChartSpec& spec, int availableWidth) {
  // 30 items need 240, so they scroll in a width of 200 and stretch in a width of 300.
  return !spec.compact && spec.items.size() * kScrollColumnWidth > availableWidth;
}

TrafficBarColumns::TrafficBarColumns(TrafficBarChartSpec spec, QWidget* parent)
    : QWidget(parent), spec_(std::move(spec)) {
  setFixedHeight(sizeHint().height());
}

void TrafficBarColumns::setScrolling(bool scrolling) {
  scrolling_ = scrolling;
  if (scrolling) setFixedWidth(int(spec_.items.size()) * kScrollColumnWidth);
  else {
    // setFixedWidth() sets both the minimum and the maximum, so both must be released before the
    // scroll area can stretch the columns again.
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
  }
  update();
}

bool TrafficBarColumns::hasLabels() const {
  for (const auto& item : spec_.items)
    if (!item.label.isEmpty()) return true;
  return false;
}

// With no selection no column is dimmed; with one, all the others are.
bool TrafficBarColumns::isDimmed(int index) const { return spec_.selectedIndex && *spec_.selectedIndex != index; }

QSize TrafficBarColumns::sizeHint() const {
  return {int(spec_.items.size()) * kScrollColumnWidth,
          trafficChartHeight(spec_) + (hasLabels() ? kLabelGap + kLabelHeight : 0)};
}

double TrafficBarColumns::columnWidth() const {
  // Guards the division below; columnAt() and the paint loops treat an empty chart as having no
  // columns.
  if (spec_.items.isEmpty()) return 0;
  return scrolling_ ? kScrollColumnWidth : double(width()) / spec_.items.size();
}

int TrafficBarColumns::columnAt(int x) const {
  const double w = columnWidth();
  // A zero width means no items or no room, and dividing by it would be meaningless. Otherwise 30
  // columns over 300 pixels are 10 wide, so x = 25 gives index 2 and x = 300 falls past the last
  // column and gives -1.
  if (w <= 0 || x < 0) return -1;
  const int index = int(x / w);
  return index < spec_.items.size() ? index : -1;
}

void TrafficBarColumns::mouseReleaseEvent(QMouseEvent* event) {
  const int index = columnAt(int(event->position().x()));
  // The whole height of a column counts, label strip included, because just x is looked at. The
  // callback may be empty, and calling an empty std::function throws.
  if (index >= 0 && spec_.onTap) spec_.onTap(index);
}

void TrafficBarColumns::paintEvent(QPaintEvent*) {
  const ColorScheme& s = Theme::current().scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int h = trafficChartHeight(spec_);
  const qint64 maximum = trafficChartMaximum(spec_.items);
  const double w = columnWidth();
  for (int i = 0; i < spec_.items.size(); ++i) {
    const TrafficBarItem& item = spec_.items[i];
    // One pixel is left free on each side, so neighbours stand 2 apart and an 8 wide column paints
    // 6. The floor of 1 keeps very narrow columns visible.
    const QRectF column(i * w + 1, 0, std::max(1.0, w - 2), h);
    p.setPen(Qt::NoPen);
    if (item.notRecorded) {
      p.setBrush(withAlpha(s.outlineVariant, 200));
      p.drawRoundedRect(QRectF(column.left(), h - 3, column.width(), 3), 2, 2);
      // An unrecorded period shows the flat bar alone; its amounts are not drawn, though they
      // still count in the maximum.
      continue;
    }
    const int alpha = isDimmed(i) ? 90 : 255;
    // The stack is built upwards: the second amount stands on the base line, then bottom moves up
    // by its height and the first amount stands on top. A zero amount draws nothing and leaves
    // bottom where it is.
    double bottom = h;
    const double secondHeight = trafficSegmentHeight(item.second, maximum, h);
    if (secondHeight > 0) {
      p.setBrush(withAlpha(s.tertiary, alpha));
      p.drawRoundedRect(QRectF(column.left(), bottom - secondHeight, column.width(), secondHeight), 2, 2);
      bottom -= secondHeight;
    }
    const double firstHeight = trafficSegmentHeight(item.first, maximum, h);
    if (firstHeight > 0) {
      p.setBrush(withAlpha(s.primary, alpha));
      p.drawRoundedRect(QRectF(column.left(), bottom - firstHeight, column.width(), firstHeight), 2, 2);
    }
  }
  if (!hasLabels()) return;
  QFont f = Theme::current().font(TextRole::labelSmall);
  f.setPixelSize(9);
  p.setFont(f);
  p.setPen(s.onSurfaceVariant);
  for (int i = 0; i < spec_.items.size(); ++i)
    // Centred on its column, wider than a narrow one: labels stand apart.
    p.drawText(QRectF(std::clamp(i * w + w / 2 - 24, 0.0, std::max(0.0, width() - 48.0)), h + kLabelGap, 48,
                      kLabelHeight),
               Qt::AlignCenter | Qt::TextSingleLine, spec_.items[i].label);
}

TrafficBarChart::TrafficBarChart(TrafficBarChartSpec spec, QWidget* parent) : QScrollArea(parent), spec_(spec) {
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  // spec_ was copied from spec in the initialiser list, so the parameter can be moved from here.
  // Both widgets keep their own copy, and setWidget() hands the columns to the scroll area to
  // delete.
  columns_ = new TrafficBarColumns(std::move(spec));
  setWidget(columns_);
  setFixedHeight(columns_->sizeHint().height() + 8);
  setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
}

void TrafficBarChart::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  const bool scrolls = trafficChartScrolls(spec_, viewport()->width());
  // The mode is applied when it changes, and also while the columns are not yet visible, so the
  // first layout sets the scroll bar policy even when the mode is still the initial false.
  if (scrolls != scrolling_ || !columns_->isVisible()) {
    scrolling_ = scrolls;
    // A resizable widget follows the viewport, which suits the stretched mode; in scrolling mode
    // the columns must keep their own fixed width instead.
    setWidgetResizable(!scrolls);
    columns_->setScrolling(scrolls);
    setHorizontalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  }
}

}  // namespace quorvex
