#pragma once
// A dialog of the purchase flows (ShopDialog) as a card over the window:
// its title, text and hint, one button per choice; the answer is the chosen
// button's id, none when it was dismissed.
#include <QPointer>
#include <QWidget>
#include <optional>

#include "foundation/async/shared_task.h"
#include "shop/shop_flow_host.h"

namespace quorvex {

class DialogCard;
class DialogRoute;

// The card for a route. A dialog with advice (downgrade, comparison,
// traffic) shows its boxes and cards and closes only through its buttons
// (Escape answers "cancel"); any other closes on an outside click too, and
// its last button is the filled one.
DialogCard* buildShopDialogCard(DialogRoute& route, const ShopDialog& dialog);
bool shopDialogDismissible(ShopDialogKind kind);

// A plan's price per day of the upsell's plan days, two decimals; "0.00"
// when days < 1.
QString dailyCostText(qint64 priceFen, qint64 days);
// What a recommended plan costs more per day than the chosen one, two
// decimals; none unless above 0.
std::optional<QString> extraDailyCostText(qint64 priceFen, qint64 days, qint64 chosenPriceFen, qint64 chosenDays);
QCoro::Task<std::optional<QString>> showShopDialog(QPointer<QWidget> context, ShopDialog dialog);

// The notice after a payment went through, so that nobody pays twice: the
// given body, or prefix + the standard advice + suffix.
QString paidNoticeBody(const QString& prefix = {}, const QString& suffix = {});
ShopDialog paidNoticeDialog(std::optional<QString> body = std::nullopt, const QString& prefix = {},
                            const QString& suffix = {});

}  // namespace quorvex
