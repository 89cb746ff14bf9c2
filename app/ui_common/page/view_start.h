#pragma once
// A view's start: what a view loads or subscribes to the first time it is
// shown, and the results of those loads kept only while the view stands.
//
//   runOnFirstShow(page, [page] { load(page); });
//   auto probing = whileShown(QPointer<QWidget>(page), service->probe());
//   if (std::optional<Probe> p = co_await std::move(probing)) page->take(*p);
//
// A result that arrives after the view was removed (destroyed) is dropped,
// so a slow load never writes into a page the user already left.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/async/shared_task.h"

namespace quorvex {

// Runs `start` once, when `view` is first shown (at once when it already
// is). Nothing runs for a view removed before it was shown.
void runOnFirstShow(QWidget* view, std::function<void()> start);

// The task's result while `view` still stands; none once it was removed.
template <class T>
QCoro::Task<std::optional<T>> whileShown(QPointer<QWidget> view, QCoro::Task<T> task) {
  T value = co_await std::move(task);
  if (!view) co_return std::nullopt;
  co_return std::optional<T>(std::move(value));
}

template <class T>
QCoro::Task<std::optional<T>> whileShown(QPointer<QWidget> view, SharedTask<T> task) {
  T value = co_await std::move(task);
  if (!view) co_return std::nullopt;
  co_return std::optional<T>(std::move(value));
}

// For a task without a result: true while `view` still stands.
QCoro::Task<bool> whileShown(QPointer<QWidget> view, QCoro::Task<> task);

}  // namespace quorvex
