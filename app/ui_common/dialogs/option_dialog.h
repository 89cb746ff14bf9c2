#pragma once
// A single choice among options, one radio row each; the current option is
// marked and scrolled into view. Tapping a row closes with that option.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QVariant>
#include <functional>
#include <optional>

#include "ui_common/dialogs/dialog_route.h"

namespace quorvex {

struct OptionDialogSpec {
  QString title;
  QVariantList options;
  std::function<QString(const QVariant&)> textOf;
  QVariant current;
};

QWidget* buildOptionDialog(DialogRoute& route, const OptionDialogSpec& spec);

QCoro::Task<std::optional<QVariant>> showOptionDialog(OptionDialogSpec spec, QPointer<QWidget> routeContext = nullptr);

// Awaits a task and hands its result to a callback, without tying the
// callback to the widget that started it.
template <class T, class F>
QCoro::Task<> deliverResult(QCoro::Task<T> task, F callback) {
  auto result = co_await task;
  callback(std::move(result));
}

// The scrollable dialog frame's content bounds for a window size: at most
// 300 wide and 500 high, 40 less than the window, never below 0.
QSize scrollableDialogContentBounds(QSize window);
// A dialog whose content scrolls inside those bounds.
class DialogCard;
DialogCard* buildScrollableDialogShell(const QString& title, QWidget* content, QSize window);

}  // namespace quorvex
