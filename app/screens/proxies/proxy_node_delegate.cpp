/*
 * Draws node cards, turns clicks on their delay area into probe requests, and builds and sizes the
 * grid that shows them. makeNodeGrid wires view, model and delegate together; layoutNodeGrid then
 * derives one cell size from the card type, the theme's text heights and the viewport width, and
 * gives it to both delegate and view. Painting and hit testing share delayRect, so the clickable
 * area matches the drawn one. The card type has to be set before layoutNodeGrid, which must run
 * again when the type, the text heights or the column options change.
 */
#include "screens/proxies/proxy_node_delegate.h"

#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "screens/proxies/painted_text.h"
#include "screens/proxies/proxy_node_model.h"
#include "screens/proxies/proxy_view_options.h"
#include "state/group_rules.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/text_metrics.h"
#include "ui_common/theme/theme.h"

namespace quorvex {
namespace {

// Empty border on each side of a cell. The + 8 in layoutNodeGrid's cell height is twice this
// value, so the two must change together or the cards lose or gain height.
constexpr int kCardInset = 4;
constexpr int kPadding = 12;

}  // namespace

// For a card at x 4 and 192 wide the dot starts at 4 + 192 - 16 = 180 and ends at 188, 8 short of
// the card's edge at 196.
QPainterPath nodeMarkPath(const QRect& card) {
  QPainterPath path;
  path.addEllipse(QRectF(card.x() + card.width() - 8 - 8, card.y() + 8, 8, 8));
  return path;
}

ProxyNodeDelegate::ProxyNodeDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize ProxyNodeDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return cell_; }

// Takes the whole cell, not the card; passing a card would apply the inset twice. A 200 by 80 cell
// at the origin gives a card whose bottom() is 75, since QRect counts the last row inside; with h
// = 20 the box is x 16, y 47, 168 wide.
QRect ProxyNodeDelegate::delayRect(const QRect& cell) const {
  const QRect card = cell.adjusted(kCardInset, kCardInset, -kCardInset, -kCardInset);
  const int h = QFontMetrics(Theme::current().font(TextRole::labelSmall)).height() + 4;
  return {card.left() + kPadding, card.bottom() - 8 - h, card.width() - 2 * kPadding, h};
}

void ProxyNodeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const ColorScheme& scheme = Theme::current().scheme();
  const QRect card = option.rect.adjusted(kCardInset, kCardInset, -kCardInset, -kCardInset);
  const bool selected = index.data(ProxyNodeModel::SelectedRole).toBool();
  const bool hovered = option.state & QStyle::State_MouseOver;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(card), 12, 12);
  QColor fill = selected ? scheme.secondaryContainer : scheme.surfaceContainerLow;
  // Selection wins over hover, so a chosen card keeps its fill under the mouse.
  if (hovered && !selected) fill = scheme.surfaceContainerHigh;
  painter->fillPath(path, fill);
  // The chosen line stands out: a coloured edge and its name at full
  // strength, semi-bold (the container's own text tone reads paler).
  painter->setPen(selected ? QPen(scheme.primary, 1.5) : QPen(scheme.outlineVariant, 1));
  painter->drawPath(path);

  // Name.
  QFont nameFont = Theme::current().font(TextRole::bodyMedium);
  if (selected) nameFont.setWeight(QFont::DemiBold);
  painter->setFont(nameFont);
  painter->setPen(scheme.onSurface);
  const int lines = cardType_ == ProxyCardType::min ? 1 : 2;
  const int lineH = QFontMetrics(nameFont).height();
  // The extra 10 keeps the name clear of the corner dot: on a card 192 wide the box ends 170 from
  // the left edge and the dot starts at 176.
  const QRect nameBox(card.left() + kPadding, card.top() + 8, card.width() - 2 * kPadding - 10, lineH * lines);
  drawLines(painter, nameBox,
            nameLines_.lines(index.data(ProxyNodeModel::NameRole).toString(), nameFont, nameBox.width(), lines),
            nameFont);

  // Delay display.
  const QVariant delayValue = index.data(ProxyNodeModel::DelayRole);
  // An invalid variant must become nullopt first, because toInt() on it gives 0, which delayLook
  // reads as a running test.
  const DelayLook look = delayLook(delayValue.isValid() ? std::optional<int>(delayValue.toInt()) : std::nullopt);
  const QRect delayBox = delayRect(option.rect);
  // Expanded cards show the protocol at the right end of the same box, so their delay moves to the
  // left.
  const Qt::Alignment align = (cardType_ == ProxyCardType::expand ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
  const QString type = index.data(ProxyNodeModel::TypeRole).toString();
  if (cardType_ == ProxyCardType::expand && !type.isEmpty()) {
    // The node's protocol on the right, the delay on the left.
    painter->setFont(Theme::current().font(TextRole::labelSmall));
    painter->setPen(scheme.onSurfaceVariant);
    painter->drawText(delayBox, Qt::AlignRight | Qt::AlignVCenter, type);
  }
  switch (look.kind) {
    case DelayLook::Kind::probe: {
      const int s = delayBox.height();
      const int x = align & Qt::AlignLeft ? delayBox.left() : delayBox.right() - s;
      // Drawn once per look, not once per card and frame.
      const qreal ratio = painter->device()->devicePixelRatioF();
      // Size, colour and pixel ratio together form the cache key, so a theme change or a move to a
      // screen of another density redraws the icon.
      if (probe_.isNull() || probeSize_ != s || probeColor_ != scheme.onSurfaceVariant || probe_.devicePixelRatio() != ratio) {
        probe_ = iconPixmap(IconName::networkCheck, scheme.onSurfaceVariant, s, ratio);
        probeSize_ = s;
        probeColor_ = scheme.onSurfaceVariant;
      }
      painter->drawPixmap(QRect(x, delayBox.top(), s, s), probe_);
      break;
    }
    case DelayLook::Kind::running: {
      const int s = delayBox.height() - 4;
      const int x = align & Qt::AlignLeft ? delayBox.left() : delayBox.right() - s;
      painter->setPen(QPen(scheme.primary, 2, Qt::SolidLine, Qt::RoundCap));
      // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock. This
      // starts at twelve and runs clockwise through 270 degrees to nine, leaving the upper left
      // quarter open.
      painter->drawArc(QRect(x, delayBox.top() + 2, s, s), 90 * 16, -270 * 16);
      break;
    }
    case DelayLook::Kind::timeout:
    case DelayLook::Kind::value:
      painter->setFont(Theme::current().font(TextRole::labelSmall));
      painter->setPen(look.color);
      painter->drawText(delayBox, align, look.text);
      break;
  }

  if (index.data(ProxyNodeModel::MarkedRole).toBool()) painter->fillPath(nodeMarkPath(card), scheme.tertiary);
  painter->restore();
}

// The mouse position and option.rect are both in viewport coordinates, so they compare directly. A
// delay of 0 means a test is running and such a click is not consumed; an untested, timed out or
// measured node starts a probe. Returning true marks the event as handled.
bool ProxyNodeDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
  if (event->type() == QEvent::MouseButtonRelease && onProbe_) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QVariant delay = index.data(ProxyNodeModel::DelayRole);
    // The probe button, or a shown delay text; not while a test runs.
    if ((!delay.isValid() || delay.toInt() != 0) && delayRect(option.rect).contains(mouse->position().toPoint())) {
      onProbe_(index.data(ProxyNodeModel::NameRole).toString());
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// The view takes ownership of neither model nor delegate, so both must be kept alive by someone
// else. The grid itself is created without a parent and belongs to the caller until it is placed
// in a widget or layout.
QListView* makeNodeGrid(QObject* owner, ProxyNodeModel* model, ProxyNodeDelegate* delegate) {
  auto* grid = new QListView;
  grid->setObjectName(QStringLiteral("proxyNodeGrid"));
  grid->setViewMode(QListView::IconMode);
  grid->setMovement(QListView::Static);
  grid->setResizeMode(QListView::Adjust);
  grid->setUniformItemSizes(true);
  grid->setSpacing(0);
  grid->setSelectionMode(QAbstractItemView::NoSelection);
  grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  grid->setFrameShape(QFrame::NoFrame);
  // Without tracking, the view gets mouse moves only while a button is held.
  grid->setMouseTracking(true);
  // The cards paint their own fills; the list itself shows the page.
  grid->setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
  grid->viewport()->installEventFilter(owner);
  grid->setModel(model);
  grid->setItemDelegate(delegate);
  return grid;
}

void layoutNodeGrid(QListView* grid, ProxyNodeDelegate* delegate, ProxiesLayout layout) {
  TextHeightCache heights(Theme::current());
  const int cardHeight = int(std::ceil(proxyCardHeight(delegate->cardType(), heights)));
  // The floor of 200 keeps the cell width usable while the viewport is still tiny, as it can be
  // before the first show.
  const int width = std::max(200, grid->viewport()->width());
  const int columns = std::max(1, proxiesColumns(width, layout));
  // Room for the scroll bar, or the last column wraps once it shows.
  const int room = width - grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 2;
  // Integer division rounds down, so the columns always fit the room: a width of 800 with a 16
  // wide scroll bar leaves 782, and three columns get 260 each, 780 in total.
  const QSize cell(room / columns, cardHeight + 8);
  // The delegate gets the size before the view lays out, so sizeHint and the grid size agree.
  delegate->setCellSize(cell);
  grid->setGridSize(cell);
  grid->setProperty("columns", columns);
  grid->doItemsLayout();
}

}  // namespace quorvex
