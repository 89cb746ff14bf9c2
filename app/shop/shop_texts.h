#pragma once
// The shop's messages and dialogs as pure functions of their inputs, in the
// interface language.
#include <QString>
#include <optional>

#include "shop/shop_flow_host.h"

namespace quorvex {

// A catalogue text of the shop by its key.
QString shopText(const char* key);

ShopDialog purchaseSuccessDialog(const QString& planName, bool synced, bool upgrade);
// A purchase result for an ES team, whose members are managed on the web
// site: the way there comes before the plain close.
inline constexpr const char* kManageMembersButton = "manageMembers";
ShopDialog withMemberManagement(ShopDialog result);
ShopDialog recoveryDoneDialog(const QString& planName);
ShopDialog resumeDialog(qint64 expectedAmountFen);
ShopDialog ruleRefusedDialog();
ShopDialog quoteUpdatedDialog(const QString& serviceMessage);
// An open split order stands in the way; "view" (offered with its id)
// opens it, "ok" closes.
ShopDialog pendingSplitDialog(const QString& serviceMessage, bool canView);
// A shop plan above the single-payment limit (the exact count of payments).
ShopDialog shopSplitExplainDialog(qint64 amountFen);
// A seat order above the service's split threshold (an estimate).
ShopDialog splitExplainDialog(qint64 amountFen, qint64 limitFen);
ShopDialog fulfilFailedDialog();
ShopDialog pendingResultDialog();
// The upgrade's new amount, with the quoted one it replaces when known.
ShopDialog newPriceDialog(qint64 serverAmountFen, std::optional<qint64> quotedAmountFen = std::nullopt);
// The order the service made asks for another amount than the one confirmed.
ShopDialog orderAmountChangedDialog(qint64 orderAmountFen, qint64 confirmedFen);
ShopDialog upsizeConfirmDialog(const QString& notice, qint64 forfeitedDays);
// The downgrade warning or the comparison before buying `chosen`: the
// service's own text when it gave one; each recommended plan a choice
// "switch:<id>" beside "proceed" and "cancel".
ShopDialog adviceDialog(ShopDialogKind kind, const UpsellConfig& upsell, const CatalogPlan& chosen,
                        const QList<CatalogPlan>& recommended);
ShopDialog trafficWarningDialog(const CatalogPlan& plan, double usageGb, qint64 targetBandwidthGb,
                                qint64 estimatedDays);

}  // namespace quorvex
