#pragma once
// Looking into the dialogs a screen under test opened over its window, and
// letting the event loop finish their deferred work.
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QWidget>

#include "ui_common/dialogs/dialog_route.h"

namespace quorvex::test {

// A few turns of the event loop: zero-delay timers, deferred deletes and
// resumed coroutines.
inline void settleEvents() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The innermost dialog open over `window`, or null.
inline DialogRoute* topDialog(QWidget* window) {
  const QList<DialogRoute*> routes = DialogRoute::openRoutes(window);
  return routes.isEmpty() ? nullptr : routes.last();
}

// The visible button with this text on the innermost dialog, or null.
inline QPushButton* dialogButton(QWidget* window, const QString& text) {
  DialogRoute* route = topDialog(window);
  if (!route) return nullptr;
  for (QPushButton* b : route->findChildren<QPushButton*>())
    if (b->text() == text && b->isVisible()) return b;
  return nullptr;
}

}  // namespace quorvex::test
