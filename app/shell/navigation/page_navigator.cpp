/*
 * Keeps a stack in which the widget order is the page order: index 0 is the root and the last
 * index is the top. Operations that change the stack make the top page current and then emit
 * depthChanged once. Removed pages are deleted later, except one handed out by take().
 */
#include "shell/navigation/page_navigator.h"

#include "ui_common/page/leave_guard.h"

namespace quorvex {
namespace {
// Stored on the page itself; a page without the property, such as a root, reads as false and so
// counts as dismissible.
constexpr const char* kNotDismissible = "quorvexNotDismissible";
}

PageNavigator::PageNavigator(QWidget* parent) : QStackedWidget(parent) {}

void PageNavigator::setRoot(QWidget* page) {
  while (count() > 0) {
    QWidget* old = widget(count() - 1);
    removeWidget(old);
    // The new root may already be in the stack, for instance as a sub-page, and must survive the
    // clearing.
    if (old != page) old->deleteLater();
  }
  addWidget(page);
  setCurrentWidget(page);
  emit depthChanged(count());
}

void PageNavigator::push(QWidget* page, bool dismissible) {
  page->setProperty(kNotDismissible, !dismissible);
  addWidget(page);
  setCurrentWidget(page);
  page->setFocus();
  emit depthChanged(count());
}

bool PageNavigator::canPop() const {
  return count() > 1 && !currentWidget()->property(kNotDismissible).toBool();
}

bool PageNavigator::pop() {
  if (!canPop()) return false;
  QWidget* old = currentWidget();
  removeWidget(old);
  old->deleteLater();
  setCurrentIndex(count() - 1);
  emit depthChanged(count());
  return true;
}

bool PageNavigator::back() {
  if (!canPop()) return false;
  // True although the page stays: the request was handled, and the caller must not pass it on.
  if (auto* guard = dynamic_cast<PageLeaveGuard*>(currentWidget()); guard && !guard->mayLeave()) return true;
  return pop();
}

// Asks neither the leave guard nor the dismissible mark, so pages that back() would keep are
// closed too.
void PageNavigator::popUntilRoot() {
  while (count() > 1) {
    QWidget* old = widget(count() - 1);
    removeWidget(old);
    old->deleteLater();
  }
  setCurrentIndex(0);
  emit depthChanged(count());
}

bool PageNavigator::take(QWidget* page) {
  const int at = indexOf(page);
  // Covers both -1, not in the stack, and 0, the root.
  if (at <= 0) return false;
  removeWidget(page);
  // Without a parent the page now belongs to the caller.
  page->setParent(nullptr);
  setCurrentIndex(count() - 1);
  emit depthChanged(count());
  return true;
}

PageNavigator* PageNavigator::of(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget())
    if (auto* navigator = qobject_cast<PageNavigator*>(w)) return navigator;
  return nullptr;
}

}  // namespace quorvex
