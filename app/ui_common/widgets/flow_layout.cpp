/*
 * Places items from left to right and starts a new run when the next one does not fit. One routine
 * serves both measuring and placing, so the height reported for a width is the height used.
 */
#include "ui_common/widgets/flow_layout.h"

#include <QWidget>

namespace quorvex {

FlowLayout::FlowLayout(QWidget* parent, int spacing, int runSpacing)
    : QLayout(parent), spacing_(spacing), runSpacing_(runSpacing) {}

// A layout owns its items, and QLayout does not delete them for a subclass. takeAt() returns null
// once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  // The widest and the tallest item count, not the sum, since items can wrap.
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
  int x = area.x(), y = area.y(), runHeight = 0;
  for (QLayoutItem* item : items_) {
    if (item->widget() && item->widget()->isHidden()) continue;
    const QSize hint = item->sizeHint();
    // The first item of a run stays even when too wide, which avoids an empty run. QRect::right()
    // is x + width - 1, hence + 1: in a width of 100, items of 40 and 50 with spacing 10 just fit.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += runHeight + runSpacing_;
      runHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + spacing_;
    runHeight = std::max(runHeight, hint.height());
  }
  return y + runHeight - rect.y() + m.bottom();
}

}  // namespace quorvex
