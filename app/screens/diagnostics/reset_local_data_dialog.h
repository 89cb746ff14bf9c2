#pragma once
// The question before the local data is reset: only "确认重置" answers
// true; cancel, the barrier and Escape answer false.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>

namespace quorvex {

class DialogRoute;

QWidget* buildResetLocalDataDialog(DialogRoute& route);
QCoro::Task<bool> showResetLocalDataDialog(QPointer<QWidget> context);
// The attach's question over a corrupt cache; a closed dialog is a no.
QCoro::Task<bool> askToClearCorruptCache(QPointer<QWidget> context);

}  // namespace quorvex
