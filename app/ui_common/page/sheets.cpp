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

namespace quorvex {

namespace {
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
  auto* label = new QLabel(title, this);
  label->setFont(Theme::current().font(TextRole::titleLarge));
  bar->addWidget(label, 1);
  for (QWidget* a : actions) bar->addWidget(a);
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

SheetRoute::SheetRoute(QWidget* window, SheetType type, QWidget* content) : QWidget(window), type_(type) {
  panel_ = new QWidget(this);
  panel_->setObjectName(QStringLiteral("sheetPanel"));
  panel_->setAttribute(Qt::WA_StyledBackground);
  if (type == SheetType::bottomSheet)
    panel_->setStyleSheet(QStringLiteral("QWidget#sheetPanel { border-top-left-radius: 28px; border-top-right-radius: 28px; }"));
  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(0, 0, 0, type == SheetType::bottomSheet ? 16 : 0);
  layout->addWidget(content);
  window->installEventFilter(this);
  setFocusPolicy(Qt::StrongFocus);
  place();
  show();
  raise();
  setFocus();
}

void SheetRoute::closeSheet() {
  if (closed_) return;
  closed_ = true;
  hide();
  emit closed();
  deleteLater();
}

void SheetRoute::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 82));
}

void SheetRoute::mousePressEvent(QMouseEvent* event) {
  if (!panel_->geometry().contains(event->position().toPoint())) closeSheet();
}

void SheetRoute::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) closeSheet();
  else QWidget::keyPressEvent(event);
}

bool SheetRoute::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

void SheetRoute::place() {
  QWidget* w = parentWidget();
  setGeometry(0, 0, w->width(), w->height());
  if (type_ == SheetType::sideSheet) {
    const int width = std::min(360, w->width());
    panel_->setGeometry(w->width() - width, 0, width, w->height());
  } else {
    const int width = std::min(640, w->width());
    const int height = std::min(panel_->sizeHint().height(), w->height() * 9 / 10);
    panel_->setGeometry((w->width() - width) / 2, w->height() - height, width, height);
  }
}

SheetRoute* openSheet(QWidget* context, SheetType type, const QString& title, QWidget* body,
                      const QList<QWidget*>& actions) {
  auto* header = new SheetHeader(type, title, actions, body);
  auto* route = new SheetRoute(context->window(), type, header);
  QObject::connect(header, &SheetHeader::closeRequested, route, &SheetRoute::closeSheet);
  return route;
}

}  // namespace quorvex
