/*
 * Lays one content widget over a window, below topInset(), and keeps it fitted by filtering the
 * window's events. setContent() puts the content in, and place() sizes the overlay before the
 * subclass's placeContent(). Presses outside and Escape lead to closeRoute(), which ends the
 * overlay once.
 */
#include "ui_common/page/overlay_route.h"

#include <algorithm>

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace quorvex {

// Virtual calls from a constructor do not reach a subclass, so the whole window is covered until
// setContent() calls place() with the real topInset().
OverlayRoute::OverlayRoute(QWidget* window) : QWidget(window) {
  setFocusPolicy(Qt::StrongFocus);
  window->installEventFilter(this);
  setGeometry(0, 0, window->width(), window->height());
}

void OverlayRoute::setContent(QWidget* content) {
  content_ = content;
  content->setParent(this);
  // A card whose contents change (an error line appears) is placed again.
  content->installEventFilter(this);
  content->show();
  place();
}

namespace {
constexpr const char* kCaptionHeightProperty = "quorvexCaptionHeight";
}

void setWindowCaptionHeight(QWidget* window, int height) {
  if (window) window->setProperty(kCaptionHeightProperty, height);
}

int windowCaptionHeight(const QWidget* window) {
  return window ? std::max(0, window->property(kCaptionHeightProperty).toInt()) : 0;
}

void OverlayRoute::place() {
  if (QWidget* w = parentWidget()) {
    // Capped so the height never turns negative: an inset of 40 in a window 30 high gives 0.
    const int top = std::min(topInset(), w->height());
    setGeometry(0, top, w->width(), w->height() - top);
  }
  if (content_) placeContent();
}

void OverlayRoute::closeRoute() {
  if (closed_) return;
  // Set first, so a close from aboutToClose() or a closed() handler returns at once.
  closed_ = true;
  hide();
  aboutToClose();
  emit closed();
  deleteLater();
}

void OverlayRoute::mousePressEvent(QMouseEvent* event) {
  if (content_ && content_->geometry().contains(event->position().toPoint())) return;
  if (isBarrierDismissible()) closeRoute();
}

void OverlayRoute::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // A refused Escape is still consumed and does not reach the window.
    if (dismissible_) closeRoute();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool OverlayRoute::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
    place();
  else if (watched == content_ && event->type() == QEvent::LayoutRequest)
    QMetaObject::invokeMethod(this, [this] { if (content_) placeContent(); }, Qt::QueuedConnection);
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorvex
