/*
 * Delays a callback until a widget's first show event through a one-use event filter, and reports
 * after an awaited task whether the widget still exists.
 */
#include "ui_common/page/view_start.h"

#include <QEvent>

namespace quorvex {

namespace {

class FirstShow : public QObject {
 public:
  // As a child of the view, the filter dies with it and the callback then never runs.
  FirstShow(QWidget* view, std::function<void()> start) : QObject(view), start_(std::move(start)) {
    view->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched == parent()) {
      watched->removeEventFilter(this);
      std::function<void()> start = std::move(start_);
      // The filter is still inside its own eventFilter call, so deletion has to wait for the event
      // loop.
      deleteLater();
      if (start) start();
    }
    return false;
  }

 private:
  std::function<void()> start_;
};

}  // namespace

void runOnFirstShow(QWidget* view, std::function<void()> start) {
  if (!view || !start) return;
  if (view->isVisible()) {
    start();
    return;
  }
  new FirstShow(view, std::move(start));
}

QCoro::Task<bool> whileShown(QPointer<QWidget> view, QCoro::Task<> task) {
  co_await std::move(task);
  co_return !view.isNull();
}

}  // namespace quorvex
