#include "root/compose_first_window.h"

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
  decided_ = true;
  std::vector<std::function<void()>> work = std::move(waiting_);
  waiting_.clear();
  for (auto& piece : work) queue(std::move(piece));
}

void AfterFirstWindow::queue(std::function<void()> work) {
  queued_.push_back(std::move(work));
  if (queued_.size() == 1) runNextLater();
}

// One piece per pass of the loop: pieces queued together would otherwise
// run back to back in one pass and hold the frames after the window.
void AfterFirstWindow::runNextLater() {
  QMetaObject::invokeMethod(
      &owner_,
      [this] {
        if (queued_.empty()) return;
        std::function<void()> piece = std::move(queued_.front());
        queued_.pop_front();
        if (!queued_.empty()) runNextLater();
        piece();
      },
      Qt::QueuedConnection);
}

}  // namespace quorvex
