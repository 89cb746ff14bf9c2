/*
 * Holds work in a list until the window decision, then posts each piece in order as a queued call
 * on the owner object; an empty function is dropped.
 */
#include "startup/after_first_window.h"

#include <QMetaObject>

namespace quorvex {

AfterFirstWindow::AfterFirstWindow() = default;
AfterFirstWindow::~AfterFirstWindow() = default;

void AfterFirstWindow::add(std::function<void()> work) {
  if (!work) return;
  if (decided_)
    queue(std::move(work));
  else
    waiting_.push_back(std::move(work));
}

void AfterFirstWindow::windowDecided() {
  if (decided_) return;
  // Set before the list is emptied, so later pieces go straight to the queue.
  decided_ = true;
  std::vector<std::function<void()>> work = std::move(waiting_);
  waiting_.clear();
  for (auto& piece : work) queue(std::move(piece));
}

void AfterFirstWindow::queue(std::function<void()> work) {
  QMetaObject::invokeMethod(&owner_, std::move(work), Qt::QueuedConnection);
}

}  // namespace quorvex
