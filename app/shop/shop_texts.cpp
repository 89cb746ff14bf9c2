#include "shop/shop_texts.h"

#include <QHash>

#include "l10n/localized_message.h"

namespace quorvex {
namespace {

// The English of each key, shown when a catalogue lacks it.
const QHash<QString, QString>& englishTexts() {
  static const QHash<QString, QString> texts = {
      {"shopCreatingOrder", "Creating the order..."},
      {"shopCreateOrderFailed", "Could not create the order"},
      {"shopCreateOrderFailedRetry", "Could not create the order, please try again later"},
      {"shopPayingWithBalance", "Paying from the balance..."},
      {"shopBalanceShort", "Not enough balance, please choose another way to pay"},
      {"shopPurchaseFailed", "Purchase failed"},
      {"shopPurchaseFailedRetry", "Purchase failed, please try again later"},
      {"shopResultUnknown", "The payment result is unknown; please do not buy again"},
      {"shopRuleRefused", "This account cannot buy or upgrade in the client; the account card on the home page says why."},
      {"shopGotIt", "Got it"},
      {"shopOk", "OK"},
      {"shopCancel", "Cancel"},
      {"shopPlanFallback", "Plan"},
      {"shopPurchaseDone", "Purchase complete"},
      {"shopUpgradeDone", "Upgrade complete"},
      {"shopPurchaseAccepted", "Purchase accepted"},
      {"shopUpgradeAccepted", "Upgrade accepted"},
      {"shopPlanActive", "%1 is active!"},
      {"shopPlanOpenedNotSynced", "%1 is open; the line configuration may not be synced yet."},
      {"shopStillInactiveHint", "Contact support if it is still not active."},
      {"shopFulfilFailedTitle", "Plan not opened"},
      {"shopFulfilFailed", "The payment arrived but opening the plan ran into a problem; please contact support and do not pay again"},
      {"shopPendingResultTitle", "Waiting for the payment"},
      {"shopPaymentDelayed", "The payment confirmation is a little late; the plan opens once it arrives. If you have paid, do not buy again; you can refresh the account card on the home page later"},
      {"shopCreatingSplit", "Creating the split order..."},
      {"shopSplitFailed", "Could not create the split order, please try again later or contact support"},
      {"shopSplitTitle", "The amount is above the single-payment limit"},
      {"shopSplitText", "The plan costs ¥%1, above the payment platform's single-payment limit."},
      {"shopSplitEstimate", "The system splits it into about %1 payments (as actually created)."},
      {"shopSplitTextAtLimit", "The plan costs ¥%1, above the payment platform's single-payment limit of ¥999."},
      {"shopSplitCount", "The system splits it into %1 payments."},
      {"shopSplitSteps", "Pay them one by one; the plan opens once all are paid."},
      {"shopSplitHint", "Note: paid amounts go into your account balance; do not spend them before the plan is paid off, or it cannot open automatically."},
      {"shopSplitStart", "Start split payment"},
      {"shopRecordCorrupt", "The local purchase record is damaged; a purchase cannot start now. Please ask support whether an order is unfinished"},
      {"shopUnresolvedPurchase", "A purchase has no confirmed result yet; please confirm it before starting a new one"},
      {"shopSplitLookupFailed", "Could not check for an open split order; please check the network and try again"},
      {"shopSplitOpen", "You have an open split order; please finish or cancel it before buying"},
      {"shopSplitOpenTitle", "A split order is in progress"},
      {"shopSplitPendingText", "Please finish or cancel the split order you already have"},
      {"shopSplitViewOrder", "View the split order"},
      {"shopSplitFailedRetry", "Could not create the split order, please try again later"},
      {"shopQuoteExpired", "The quote has expired, please get a new one"},
      {"shopUserNotLoaded", "The account is not loaded yet; refresh the account card on the home page, then try again"},
      {"shopSaveExisting", "A purchase has no confirmed result yet; return to the shop page to confirm it, then try again"},
      {"shopSaveIoError", "The local safety record could not be written, so this payment was cancelled; please check the storage space and try again"},
      {"shopSeatProcessing", "Your purchase is being processed; the shop page confirms the result later. Please do not buy again"},
      {"shopSeatUnknown", "The payment result is unknown; the shop page confirms it later. Please do not buy again"},
      {"shopSeatUnconfirmed", "The result is not confirmed; the shop page confirms it later. Please do not buy again"},
      {"shopSeatBalanceShort", "Not enough balance; top up or choose another way to pay"},
      {"shopQuoteUpdatedTitle", "The quote was updated"},
      {"shopQuoteUpdated", "The price or plan changed"},
      {"shopQuoteRefetch", "The latest quote is fetched for you; please confirm it before paying."},
      {"shopQuoteKeepsChanging", "The price or plan keeps changing; please refresh the shop and try again"},
      {"shopRecoveryCorrupt", "The local purchase record is damaged; ask support about any unfinished order"},
      {"shopRecoveryDoneTitle", "The last purchase is complete"},
      {"shopRecoveryDone", "%1 was bought. If the account is not updated yet, refresh the account card on the home page."},
      {"shopRecoveryDoneNoName", "Your last purchase is complete. If the account is not updated yet, refresh the account card on the home page."},
      {"shopRecoveryProcessing", "A purchase is being processed; the shop page confirms it later. Please do not buy again"},
      {"shopRecoveryClosed", "An unfinished purchase was closed; start a new one if you want to buy"},
      {"shopRecoveryCancelled", "An unfinished purchase was cancelled; start a new one if you want to buy"},
      {"shopResumeTitle", "An unfinished purchase"},
      {"shopResumeText", "Your last balance purchase (¥%1) has no confirmed result because the network dropped. Submit it again to complete it?"},
      {"shopResumeSameKey", "It is submitted with the same order credential, so nothing is charged twice."},
      {"shopResumeGiveUp", "Give it up"},
      {"shopResumeSubmit", "Submit again"},
      {"shopResumeProcessing", "The order is being processed; the shop page confirms the result later. Please do not buy again"},
      {"shopResumeUnknown", "The result is unknown; the shop page confirms it later. Please do not buy again"},
      {"shopResumeUnconfirmed", "The result is not confirmed; the shop page confirms it later. Please do not buy again"},
      {"shopResumeConditionsChanged", "The order's conditions changed; please start the purchase again"},
      {"shopPriceKeepsChanging", "The price keeps changing; please close and refresh the shop, then try again"},
      {"shopSeatsAdded", "The seats were added and are in effect"},
      {"shopSeatsAddedNotSynced", "The seats were added; do not buy again. If you cannot connect, disconnect, sync on the Proxies page and connect again."},
      {"shopSeatPriceUpdated", "The plan price was updated; please confirm and try again"},
      {"shopUpgradeFailed", "The upgrade failed, please try again later"},
      {"shopOrderFailed", "The order failed, please try again later"},
      {"shopSeatPlanName", "Team plan, %1 seats"},
      {"shopQuoteFailed", "The quote failed, please try again"},
      {"shopCreatingUpgrade", "Creating the upgrade order..."},
      {"shopCreateUpgradeFailed", "Could not create the upgrade order"},
      {"shopNewPriceTitle", "The upgrade amount has changed"},
      {"shopNewPriceText", "The upgrade now costs ¥%1. Continue at this price?"},
      {"shopNewPriceAccept", "Continue to pay"},
      {"shopOrderAmountTitle", "The order amount differs"},
      {"shopOrderAmountText", "You confirmed ¥%1, but the order asks for ¥%2.\nPay ¥%2?"},
      {"shopUpsizeTitle", "Change the number of seats"},
      {"shopUpsizeText", "Note: after the change the %1 days left on the current plan are not kept; the new plan runs from the day of payment."},
      {"shopUpsizeConfirm", "I understand, continue"},
      {"shopAdviceBack", "Go back and choose again"},
      {"shopDowngradeProceed", "I understand the risk, continue buying"},
      {"shopAdviceCurrent", "Your current choice: %1"},
      {"shopAdvicePriceDaily", "¥%1  (daily average %2 yuan/day)"},
      {"shopAdviceDaily", "%1 yuan/day"},
      {"shopAdviceExtra", "Only %1 yuan more a day"},
      {"shopAdviceCopied", "Coupon code copied"},
      {"shopAdviceCopy", "Copy the coupon code"},
      {"shopAdviceKeep", "Pay ¥%1 for the original plan"},
      {"shopTrafficUsage", "From last month's records, your monthly traffic is about"},
      {"shopTrafficTarget", "The plan you chose gives only %1 GB a month"},
      {"shopTrafficPause", "❌ The service pauses by itself once the traffic runs out"},
      {"shopTrafficWait", "❌ It comes back only at next month's reset"},
      {"shopTrafficNoNodes", "❌ No node can be used meanwhile"},
      {"shopTrafficProceed", "I understand, continue buying ¥%1"},
      {"shopTrafficBack", "Go back and choose a better plan"},
      {"shopPaymentPendingTitle", "Payment is being processed"},
      {"shopPaymentPendingText", "The order has been submitted, but its result is not confirmed yet. If you have paid, do not buy again.\n\nThe payment platform's callback may be late; the plan usually opens within a few minutes. Click the refresh icon on the account card of the home page (dashboard) later to check.\n\nIf it has not opened after 10 minutes, please contact online support."},
      {"shopFulfilAbnormalTitle", "Plan activation problem"},
      {"shopFulfilAbnormalText", "The payment has arrived, but opening the plan ran into a problem.\nYour balance is kept; please contact online support."},
      {"shopNewPriceQuoted", "Quoted ¥%1, now actually ¥%2.\nThe difference may come from the days left or a changed offer. Continue at the new price?"},
      {"shopDowngradeTitle", "Entitlement change reminder"},
      {"shopDowngradeText", "You are choosing a plan below your current level"},
      {"shopMidTierTitle", "A better plan recommended for you"},
      {"shopTrafficTitle", "Traffic usage reminder"},
      {"shopTrafficText", "At your rate, this plan's traffic is expected to run out within %1 days"},
      {"shopPayModeUnavailable", "This way of paying is not available; please choose another"},
  };
  return texts;
}

ShopDialogButton button(const char* id, const char* key) { return {QString::fromLatin1(id), shopText(key)}; }

}  // namespace

QString shopText(const char* key) {
  const QString k = QString::fromLatin1(key);
  return localizedMessage(englishTexts().value(k, k), k);
}

ShopDialog purchaseSuccessDialog(const QString& planName, bool synced, bool upgrade) {
  const QString name = planName.isEmpty() ? shopText("shopPlanFallback") : planName;
  ShopDialog d;
  d.kind = ShopDialogKind::success;
  d.title = synced ? shopText(upgrade ? "shopUpgradeDone" : "shopPurchaseDone")
                   : shopText(upgrade ? "shopUpgradeAccepted" : "shopPurchaseAccepted");
  d.text = shopText(synced ? "shopPlanActive" : "shopPlanOpenedNotSynced").arg(name);
  d.hint = shopText("shopStillInactiveHint");
  d.buttons = {button("ok", "shopOk")};
  d.synced = synced;
  return d;
}

ShopDialog withMemberManagement(ShopDialog result) {
  result.buttons.insert(0, {QString::fromLatin1(kManageMembersButton),
                            localizedMessage("Manage members on the website", "seatManageMembersWeb")});
  return result;
}

ShopDialog recoveryDoneDialog(const QString& planName) {
  ShopDialog d;
  d.kind = ShopDialogKind::done;
  d.title = shopText("shopRecoveryDoneTitle");
  d.text = planName.isEmpty() ? shopText("shopRecoveryDoneNoName") : shopText("shopRecoveryDone").arg(planName);
  d.buttons = {button("ok", "shopOk")};
  return d;
}

ShopDialog resumeDialog(qint64 expectedAmountFen) {
  ShopDialog d;
  d.kind = ShopDialogKind::resume;
  d.title = shopText("shopResumeTitle");
  d.text = shopText("shopResumeText").arg(formatYuan(expectedAmountFen)) + QStringLiteral("\n\n") +
           shopText("shopResumeSameKey");
  d.buttons = {button("giveUp", "shopResumeGiveUp"), button("resubmit", "shopResumeSubmit")};
  return d;
}

ShopDialog ruleRefusedDialog() {
  ShopDialog d;
  d.kind = ShopDialogKind::ruleRefused;
  d.text = shopText("shopRuleRefused");
  d.buttons = {button("ok", "shopGotIt")};
  return d;
}

ShopDialog pendingSplitDialog(const QString& serviceMessage, bool canView) {
  ShopDialog d;
  d.kind = ShopDialogKind::pendingSplit;
  d.title = shopText("shopSplitOpenTitle");
  d.text = serviceMessage.isEmpty() ? shopText("shopSplitPendingText") : serviceMessage;
  if (canView) d.buttons.append(button("view", "shopSplitViewOrder"));
  d.buttons.append(button("ok", "shopOk"));
  return d;
}

ShopDialog quoteUpdatedDialog(const QString& serviceMessage) {
  ShopDialog d;
  d.kind = ShopDialogKind::quoteUpdated;
  d.title = shopText("shopQuoteUpdatedTitle");
  d.text = (serviceMessage.isEmpty() ? shopText("shopQuoteUpdated") : serviceMessage) + QStringLiteral("\n\n") +
           shopText("shopQuoteRefetch");
  d.buttons = {button("ok", "shopOk")};
  return d;
}

ShopDialog shopSplitExplainDialog(qint64 amountFen) {
  // The shop's own plans split at the platform's fixed limit, so the count
  // is exact and always said.
  const qint64 count = (amountFen + kSinglePaymentLimitFen - 1) / kSinglePaymentLimitFen;
  ShopDialog d;
  d.kind = ShopDialogKind::splitExplain;
  d.title = shopText("shopSplitTitle");
  d.text = shopText("shopSplitTextAtLimit").arg(formatYuan(amountFen)) + QStringLiteral("\n\n") +
           shopText("shopSplitCount").arg(count) + QLatin1Char('\n') + shopText("shopSplitSteps") +
           QStringLiteral("\n\n") + shopText("shopSplitHint");
  d.buttons = {button("cancel", "shopCancel"), button("start", "shopSplitStart")};
  return d;
}

ShopDialog splitExplainDialog(qint64 amountFen, qint64 limitFen) {
  const qint64 estimate = chunkEstimate(amountFen, limitFen);
  QString text = shopText("shopSplitText").arg(formatYuan(amountFen)) + QStringLiteral("\n\n");
  if (estimate >= 2) text += shopText("shopSplitEstimate").arg(estimate) + QLatin1Char('\n');
  text += shopText("shopSplitSteps") + QStringLiteral("\n\n") + shopText("shopSplitHint");
  ShopDialog d;
  d.kind = ShopDialogKind::splitExplain;
  d.title = shopText("shopSplitTitle");
  d.text = text;
  d.buttons = {button("cancel", "shopCancel"), button("start", "shopSplitStart")};
  return d;
}

ShopDialog fulfilFailedDialog() {
  ShopDialog d;
  d.kind = ShopDialogKind::fulfilFailed;
  d.title = shopText("shopFulfilAbnormalTitle");
  d.text = shopText("shopFulfilAbnormalText");
  d.buttons = {button("ok", "shopGotIt")};
  return d;
}

ShopDialog pendingResultDialog() {
  ShopDialog d;
  d.kind = ShopDialogKind::pendingResult;
  d.title = shopText("shopPaymentPendingTitle");
  d.text = shopText("shopPaymentPendingText");
  d.buttons = {button("ok", "shopGotIt")};
  return d;
}

static ShopAdvicePlan advicePlan(const CatalogPlan& plan) {
  return {plan.id, plan.name, plan.priceFen, plan.durationDays};
}

ShopDialog adviceDialog(ShopDialogKind kind, const UpsellConfig& upsell, const CatalogPlan& chosen,
                        const QList<CatalogPlan>& recommended) {
  const bool downgrade = kind == ShopDialogKind::downgradeWarning;
  ShopPlanAdvice advice;
  advice.chosen = advicePlan(chosen);
  for (const CatalogPlan& plan : recommended) advice.recommended << advicePlan(plan);
  advice.planDays = upsell.planDays;
  advice.promo = upsell.promoEnabled && !upsell.promoCoupon.isEmpty();
  advice.promoName = upsell.promoName;
  advice.promoCoupon = upsell.promoCoupon;
  advice.promoCouponNote = upsell.promoCouponNote;
  ShopDialog d;
  d.kind = kind;
  d.title = shopText(downgrade ? "shopDowngradeTitle" : "shopMidTierTitle");
  if (downgrade) {
    d.text = shopText("shopDowngradeText");
    d.hint = upsell.downgradeText;
    d.buttons = {button("cancel", "shopAdviceBack"), button("proceed", "shopDowngradeProceed")};
  } else {
    d.text = upsell.midtierText;
    for (const CatalogPlan& plan : recommended) d.buttons << ShopDialogButton{QStringLiteral("switch:%1").arg(plan.id), plan.name};
    d.buttons << button("cancel", "shopAdviceBack");
    d.buttons << ShopDialogButton{QStringLiteral("proceed"), shopText("shopAdviceKeep").arg(formatYuan(chosen.priceFen))};
  }
  d.advice = advice;
  return d;
}

ShopDialog trafficWarningDialog(const CatalogPlan& plan, double usageGb, qint64 targetBandwidthGb,
                                qint64 estimatedDays) {
  ShopPlanAdvice advice;
  advice.chosen = advicePlan(plan);
  advice.usageGb = usageGb;
  advice.targetBandwidthGb = targetBandwidthGb;
  advice.estimatedDays = estimatedDays;
  ShopDialog d;
  d.kind = ShopDialogKind::trafficWarning;
  d.title = shopText("shopTrafficTitle");
  d.text = shopText("shopTrafficText").arg(estimatedDays);
  d.buttons = {ShopDialogButton{QStringLiteral("proceed"), shopText("shopTrafficProceed").arg(formatYuan(plan.priceFen))},
               button("cancel", "shopTrafficBack")};
  d.advice = advice;
  return d;
}

ShopDialog upsizeConfirmDialog(const QString& notice, qint64 forfeitedDays) {
  ShopDialog d;
  d.kind = ShopDialogKind::upsizeConfirm;
  d.title = shopText("shopUpsizeTitle");
  d.text = notice.isEmpty() ? shopText("shopUpsizeText").arg(forfeitedDays) : notice;
  d.buttons = {button("cancel", "shopCancel"), button("confirm", "shopUpsizeConfirm")};
  return d;
}

ShopDialog newPriceDialog(qint64 serverAmountFen, std::optional<qint64> quotedAmountFen) {
  ShopDialog d;
  d.kind = ShopDialogKind::newPrice;
  d.title = shopText("shopNewPriceTitle");
  d.text = quotedAmountFen ? shopText("shopNewPriceQuoted").arg(formatYuan(*quotedAmountFen), formatYuan(serverAmountFen))
                           : shopText("shopNewPriceText").arg(formatYuan(serverAmountFen));
  d.buttons = {button("cancel", "shopCancel"), button("accept", "shopNewPriceAccept")};
  return d;
}

ShopDialog orderAmountChangedDialog(qint64 orderAmountFen, qint64 confirmedFen) {
  ShopDialog d;
  d.kind = ShopDialogKind::newPrice;
  d.title = shopText("shopOrderAmountTitle");
  d.text = shopText("shopOrderAmountText").arg(formatYuan(confirmedFen), formatYuan(orderAmountFen));
  d.buttons = {button("cancel", "shopCancel"), button("accept", "shopNewPriceAccept")};
  return d;
}

}  // namespace quorvex
