/*
 * Puts a check box in front of the owner's content and routes clicks to the owner. A click on the
 * box calls onToggle in either mode, also on a disabled row, while a click elsewhere goes through
 * tap().
 */
#include "ui_common/rows/selectable_row.h"

#include <QHBoxLayout>
#include <QMouseEvent>

namespace quorvex {

SelectableRow::SelectableRow(Spec spec, QWidget* content, QWidget* parent) : QWidget(parent), spec_(std::move(spec)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(12);
  box_ = new QCheckBox(this);
  box_->setFixedSize(24, 24);
  box_->setChecked(spec_.selected);
  // The box shows the owner's state; the owner rebuilds the row after a toggle.
  connect(box_, &QCheckBox::clicked, this, [this] {
    // The box has already flipped itself, so the owner's value is restored before the owner hears
    // of the click.
    box_->setChecked(spec_.selected);
    if (spec_.onToggle) spec_.onToggle();
  });
  row->addWidget(box_);
  if (content) row->addWidget(content, 1);
  if (!spec_.disabled) setCursor(Qt::PointingHandCursor);
}

void SelectableRow::tap() {
  if (spec_.disabled) return;
  const auto& action = spec_.selectionMode ? spec_.onToggle : spec_.onOpen;
  if (action) action();
}

// Accepting the press makes the release arrive here and not at the parent.
void SelectableRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void SelectableRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

}  // namespace quorvex
