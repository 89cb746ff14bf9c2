/*
 * Shows a page as a sheet over a dimmed window, either rising from the bottom or standing at the
 * right edge. openSheet wraps the body in a SheetHeader, hands that to a SheetRoute as its
 * content, and ties the header's close request to the route. The sheet type picks the decoration
 * in the header and the geometry in the route.
 */
#include "ui_common/page/sheets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {
// Draws the small centred grip of a bottom sheet. Its height is 16 above the bar, 4 for the bar
// and 8 below, so the y of 16 in the painting must match the first term.
class DragHandle : public QWidget {
 public:
  explicit DragHandle(QWidget* parent) : QWidget(parent) { setFixedHeight(16 + 4 + 8); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::current().scheme().onSurfaceVariant);
    p.drawRoundedRect(QRectF((width() - 32) / 2.0, 16, 32, 4), 2, 2);
  }
};
}  // namespace

SheetHeader::SheetHeader(SheetType type, const QString& title, const QList<QWidget*>& actions, QWidget* body,
                         QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (type == SheetType::bottomSheet) column->addWidget(new DragHandle(this));
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(type == SheetType::bottomSheet ? 8 + 16 : 24, 8, 8 + 8, 8);
  auto* label = plainLabel(title, this);
  label->setFont(Theme::current().font(TextRole::titleLarge));
  bar->addWidget(label, 1);
  for (QWidget* a : actions) bar->addWidget(a);
  // The button exists only in a side sheet without actions; in other cases closeButton() stays
  // null and closeRequested is not emitted from here.
  if (type == SheetType::sideSheet && actions.isEmpty()) {
    auto* close = new QToolButton(this);
    close->setIcon(icon(IconName::close, Theme::current().scheme().onSurfaceVariant, 24));
    close->setIconSize(QSize(24, 24));
    connect(close, &QToolButton::clicked, this, &SheetHeader::closeRequested);
    close_ = close;
    bar->addWidget(close);
  }
  column->addLayout(bar);
  if (body) column->addWidget(body, 1);
}

SheetRoute::SheetRoute(QWidget* window, SheetType type, QWidget* content) : OverlayRoute(window), type_(type) {
  panel_ = new QWidget;
  panel_->setObjectName(QStringLiteral("sheetPanel"));
  panel_->setAttribute(Qt::WA_StyledBackground);
  // The selector names the panel itself, so the rounded corners are not inherited by the widgets
  // inside it.
  if (type == SheetType::bottomSheet)
    panel_->setStyleSheet(QStringLiteral("QWidget#sheetPanel { border-top-left-radius: 28px; border-top-right-radius: 28px; }"));
  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(0, 0, 0, type == SheetType::bottomSheet ? 16 : 0);
  layout->addWidget(content);
  setContent(panel_);
  // Placing needs panel_ and type_ set, since placeContent() reads both.
  place();
  show();
  raise();
  setFocus();
}

int SheetRoute::topInset() const {
  return type_ == SheetType::sideSheet ? windowCaptionHeight(parentWidget()) : 0;
}

void SheetRoute::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 82));
}

// A side sheet in a route 1000 wide gets x = 640 and a width of 360; at 300 wide it fills the
// width. A bottom sheet takes its preferred height up to nine tenths of the route: at a height of
// 800, a hint of 500 puts its top at 300, and a hint of 900 is cut to 720.
void SheetRoute::placeContent() {
  if (type_ == SheetType::sideSheet) {
    const int w = std::min(360, width());
    panel_->setGeometry(width() - w, 0, w, height());
  } else {
    const int w = std::min(640, width());
    const int h = std::min(panel_->sizeHint().height(), height() * 9 / 10);
    panel_->setGeometry((width() - w) / 2, height() - h, w, h);
  }
}

// `context` only serves to find the window, so any widget inside it will do, but it must not be
// null.
SheetRoute* openSheet(QWidget* context, SheetType type, const QString& title, QWidget* body,
                      const QList<QWidget*>& actions) {
  auto* header = new SheetHeader(type, title, actions, body);
  auto* route = new SheetRoute(context->window(), type, header);
  QObject::connect(header, &SheetHeader::closeRequested, route, &SheetRoute::closeSheet);
  return route;
}

}  // namespace quorvex
