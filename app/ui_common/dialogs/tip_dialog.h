#pragma once
// The modal question: true for Confirm, false for Cancel, none when the
// barrier or Escape closed it.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <optional>

#include "ui_common/dialogs/dialog_route.h"

namespace quorvex {

// The tip dialog's card: the title (the localized "tip" when none), the
// message as selectable text in a box 300 wide and at most 200 high that
// scrolls, Cancel (when asked) and Confirm (or the given label).
QWidget* buildTipDialog(DialogRoute& route, const std::optional<QString>& title, const QString& message,
                        bool showCancel = true, const std::optional<QString>& confirmLabel = std::nullopt,
                        const std::optional<QString>& cancelLabel = std::nullopt);

QCoro::Task<std::optional<bool>> showTipDialog(QPointer<QWidget> context, QString message,
                                               QPointer<QWidget> routeContext = nullptr,
                                               std::optional<QString> title = std::nullopt,
                                               bool showCancel = true,
                                               std::optional<QString> confirmLabel = std::nullopt,
                                               std::optional<QString> cancelLabel = std::nullopt);

}  // namespace quorvex
