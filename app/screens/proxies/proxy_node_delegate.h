#pragma once
// Paints one node card from the model's roles and the theme: the name in one
// or two lines, the delay look under it, the selected fill and the mark of
// the group's stored choice. A tap on the delay area asks for a single-node
// probe.
#include <QColor>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <functional>

#include "models/enums/settings_enums.h"
#include "screens/proxies/painted_text.h"

class QListView;
class QPainterPath;

namespace quorvex {

class ProxyNodeModel;

class ProxyNodeDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ProxyNodeDelegate(QObject* parent = nullptr);

  void setCardType(ProxyCardType type) { cardType_ = type; }
  ProxyCardType cardType() const { return cardType_; }
  // The whole grid cell; the card leaves 4 on each side (8 between cards).
  void setCellSize(QSize size) { cell_ = size; }
  void setOnProbe(std::function<void(const QString& name)> onProbe) { onProbe_ = std::move(onProbe); }
  // The area of the delay display inside a cell.
  QRect delayRect(const QRect& cell) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  ProxyCardType cardType_ = ProxyCardType::expand;
  QSize cell_{200, 80};
  std::function<void(const QString&)> onProbe_;
  mutable ElidedLinesCache nameLines_;
  mutable QPixmap probe_;
  mutable int probeSize_ = 0;
  mutable QColor probeColor_;
};

// The mark of the node a group uses: a dot 8 across, 8 in from the card's
// top-right corner.
QPainterPath nodeMarkPath(const QRect& card);

// The grid of node cards over `model`, drawn by `delegate`: static icon
// cells, no selection, per-pixel scrolling; `owner` watches its viewport
// (for the resizes that lay the cells out again).
QListView* makeNodeGrid(QObject* owner, ProxyNodeModel* model, ProxyNodeDelegate* delegate);

// Sizes the grid's cells for the card type and the columns that `layout`
// gives at the viewport's width (the scroll bar's room left aside).
void layoutNodeGrid(QListView* grid, ProxyNodeDelegate* delegate, ProxiesLayout layout);

}  // namespace quorvex
