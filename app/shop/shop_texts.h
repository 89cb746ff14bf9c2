#pragma once
// The shop's messages and dialogs as pure functions of their inputs, in the
// interface language.
#include <QString>

#include "shop/shop_flow_host.h"

namespace quorvex {

// A catalogue text of the shop by its key.
QString shopText(const char* key);

ShopDialog purchaseSuccessDialog(const QString& planName, bool synced, bool upgrade);
ShopDialog recoveryDoneDialog(const QString& planName);
ShopDialog resumeDialog(qint64 expectedAmountFen);
ShopDialog ruleRefusedDialog();
ShopDialog quoteUpdatedDialog(const QString& serviceMessage);
ShopDialog splitExplainDialog(qint64 amountFen, qint64 limitFen);
ShopDialog fulfilFailedDialog();
ShopDialog pendingResultDialog();
ShopDialog newPriceDialog(qint64 serverAmountFen);
ShopDialog upsizeConfirmDialog(const QString& notice, qint64 forfeitedDays);
// The service's own text when it gave one; choices beside "proceed" and "cancel".
ShopDialog adviceDialog(ShopDialogKind kind, const QString& serviceText, const QList<ShopDialogButton>& choices);
ShopDialog trafficWarningDialog(qint64 targetBandwidthGb, qint64 estimatedDays);

}  // namespace quorvex
