#pragma once
// What a purchase flow asks of the screen it runs on, and of the rest of the
// client. The shop holds no widget: a page implements ShopFlowHost (a test
// scripts one), the composition fills ShopFlowPorts.
//
//   ShopFlows flows(context, ports);
//   co_await flows.buyWithBalance(host, plan, coupon);
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "foundation/port_audit.h"
#include "foundation/async/shared_task.h"
#include "models/enums/service_enums.h"
#include "shop/shop_records.h"

namespace quorvex {

// The dialogs the flows open; each answers the chosen button's id.
enum class ShopDialogKind {
  splitConfirm,
  newPrice,
  fulfilFailed,
  pendingResult,
  quoteUpdated,
  pendingSplit,
  splitExplain,
  success,
  upsizeConfirm,
  resume,
  done,
  ruleRefused,
  resultUnknown,
  downgradeWarning,
  midTierSuggestion,
  trafficWarning,
};

struct ShopDialogButton {
  QString id;
  QString text;
};

// A plan as the advice dialogs before a purchase show it.
struct ShopAdvicePlan {
  qint64 id = 0;
  QString name;
  qint64 priceFen = 0;
  // How long the plan lasts; 0 when the catalogue does not say.
  qint64 days = 0;
  bool operator==(const ShopAdvicePlan&) const = default;
};

// What the downgrade, comparison and traffic dialogs show beside their text.
// A recommended plan answers "switch:<id>".
struct ShopPlanAdvice {
  ShopAdvicePlan chosen;
  QList<ShopAdvicePlan> recommended;
  // The days of a plan whose own duration is unknown.
  qint64 planDays = 365;
  bool promo = false;
  QString promoName;
  QString promoCoupon;
  QString promoCouponNote;
  double usageGb = 0;
  qint64 targetBandwidthGb = 0;
  qint64 estimatedDays = 30;
  bool operator==(const ShopPlanAdvice&) const = default;
};

struct ShopDialog {
  ShopDialogKind kind = ShopDialogKind::done;
  QString title;
  QString text;
  QString hint;
  QList<ShopDialogButton> buttons;
  // A success whose account refresh has not synced yet shows as pending.
  bool synced = true;
  std::optional<ShopPlanAdvice> advice;
};

// An order to pay on the service's checkout page.
struct OrderPrepareResult {
  bool ok = false;
  QString message;
  QString tradeno;
  QString checkoutUrl;
  qint64 amountFen = 0;
  QString planName;
  QString errorCode;
  std::optional<qint64> serverAmountFen;
};

struct OrderStatus {
  QString status = QStringLiteral("pending_payment");
  QString planName;
  bool operator==(const OrderStatus&) const = default;
};

// What the confirmation sheet of a custom plan answers.
struct SeatSelection {
  SeatPaymentLane lane = SeatPaymentLane::none;
  QString payType;
  QString coupon;
  qint64 expectedAmountFen = 0;
};

class ShopFlowHost {
 public:
  virtual ~ShopFlowHost();
  // False once the page is gone: a flow then ends without another step.
  virtual bool mounted() const = 0;
  // The page's message bar; a progress text stays until hidden.
  virtual void message(const QString& text, int seconds = 4) = 0;
  virtual void hideMessage() = 0;
  // The chosen button's id; none when the dialog was dismissed.
  virtual QCoro::Task<std::optional<QString>> dialog(ShopDialog dialog) = 0;
  virtual QCoro::Task<std::optional<SeatSelection>> confirmSheet(CustomPlanQuote quote) = 0;
  // The checkout page: its final status, none when the user left it.
  virtual QCoro::Task<std::optional<OrderStatus>> paymentPage(OrderPrepareResult order) = 0;
  // The split-payment page for an intent, until it closes.
  virtual QCoro::Task<> splitPage(qint64 intentId) = 0;
  // The purchase sync's blocking progress; the sync closes it itself.
  virtual void showSyncProgress() = 0;
  virtual void closeSyncProgress() = 0;
  // Whether the quote the host shows has run out; a host that shows none
  // has none to run out.
  virtual bool quoteExpired() const { return false; }
  virtual void refetchQuote() {}
};

// How a seats upgrade's confirmation ended, for the sheet it came from.
enum class SeatUpgradeOutcome { stays, closes, priceChanged };

struct ShopFlowPorts {
  // The account refresh after a paid purchase (forced, with the
  // configuration and the shop); true when it synced.
  std::function<QCoro::Task<bool>()> refreshAfterPurchase;
  std::function<void()> purchaseSynced;
  // The status card's purchase rule now.
  std::function<PaymentConfirmSurface()> purchaseSurface;
  // The probed web host (host, or host:port), none when unknown.
  std::function<QCoro::Task<std::optional<QString>>()> webHost;
  std::function<qint64()> cachedUserId;
  std::function<quint64()> authGeneration;
  std::function<bool(quint64 generation)> generationActive;
  std::function<void(QString url)> openUrl;
  QV_PORTS(refreshAfterPurchase, purchaseSynced, purchaseSurface, webHost, cachedUserId, authGeneration,
           generationActive, openUrl)
};

}  // namespace quorvex
