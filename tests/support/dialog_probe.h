#pragma once
// Looking into the dialogs a screen under test opened over its window, and
// letting the event loop finish their deferred work.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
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

// The texts of labels and buttons under `root` that hold a Chinese
// character: what a screen in another language left untranslated.
inline QStringList chineseTexts(const QWidget* root) {
  const auto chinese = [](const QString& text) {
    for (const QChar c : text)
      if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return false;
  };
  QStringList found;
  for (const QLabel* label : root->findChildren<QLabel*>())
    if (chinese(label->text())) found << label->text();
  for (const QAbstractButton* button : root->findChildren<QAbstractButton*>())
    if (chinese(button->text())) found << button->text();
  return found;
}

}  // namespace quorvex::test
