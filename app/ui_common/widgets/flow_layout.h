/*
 * Declares a wrapping layout whose height depends on its width, so parents ask heightForWidth()
 * before they set the geometry.
 */
#pragma once
// Lays items left to right and wraps them onto new runs.
#include <QLayout>
#include <QList>

namespace quorvex {

class FlowLayout : public QLayout {
 public:
  FlowLayout(QWidget* parent, int spacing, int runSpacing);
  ~FlowLayout() override;
  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  // value() gives null for an index out of range, as QLayout requires.
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // A dry run: the items are measured but not moved.
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  QSize minimumSize() const override;
  QSize sizeHint() const override { return minimumSize(); }
  void setGeometry(const QRect& rect) override;

 private:
  // Returns the height used, margins included; moves the items when apply is true.
  int arrange(const QRect& rect, bool apply) const;
  // Owned; takeAt() passes ownership to the caller.
  QList<QLayoutItem*> items_;
  int spacing_, runSpacing_;
};

}  // namespace quorvex
