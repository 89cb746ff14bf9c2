#pragma once
// The question before the system DNS switch turns on: what changes, the
// warning for home and ordinary Wi-Fi networks and when to use it.
//
//   const bool enable = co_await confirmSystemDns(row);
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>

namespace quorvex {

class DialogRoute;

// The dialog's card; "取消" closes the route with false, "我知道了，启用"
// with true.
QWidget* buildSystemDnsDialog(DialogRoute& route);

// True only for "我知道了，启用"; cancel, the barrier and Escape answer false.
QCoro::Task<bool> confirmSystemDns(QPointer<QWidget> context = nullptr);

}  // namespace quorvex
