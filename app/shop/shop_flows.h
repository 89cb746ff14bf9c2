#pragma once
// The purchase flows: a standard plan by checkout, by balance and in split
// payments; a custom team plan by balance (with its pending record and the
// recovery check), by checkout and split; a seats upgrade; and the purchase
// sync after each. One flow runs per page at a time; a flow stops, keeping
// every record, once the sign-in generation it started under has changed.
//
//   ShopFlows& flows = context.service<ShopFlows>();   // ports set by the root
//   co_await flows.buyWithBalance(page, planId, coupon);
#include <QSet>
#include <memory>

#include "account/account_refresh.h"
#include "shop/pending_purchase.h"
#include "shop/shop_flow_host.h"
#include "shop/shop_services.h"

namespace quorvex {

class ApiEndpointSettings;
class AppContext;
class PreferencesStore;

// "https://<web host>[:port]<checkout_path>" built by the endpoints' one
// address builder (which keeps a local run's port), or empty unless it
// parses back as an https address on that host and port.
QString checkoutUrlFor(const Json& answer, const QString& webHost, const ApiEndpointSettings& endpoints);
// An address as it may be logged: no query, fragment or user information.
QString loggableUrl(const QString& url);
bool isSafeTradeno(const QString& tradeno);

class ShopFlows;
// The probed web host; none before the flows' port is joined or when the
// probe found none.
QCoro::Task<std::optional<QString>> probedWebHost(ShopFlows* flows);
// The member management page: the probed web host's "/user", built as every
// service link is (a local run's port kept); nothing without a host.
QCoro::Task<> openMemberPage(ShopFlows* flows, const ApiEndpointSettings* settings);

class ShopFlows {
 public:
  explicit ShopFlows(AppContext& context);
  ~ShopFlows();

  ShopFlowPorts& ports() { return ports_; }

  // --- standard plans ---
  // `confirmedFen`: the amount the user confirmed; an order for another
  // amount is paid only after they agree to it.
  QCoro::Task<> buyWithCheckout(ShopFlowHost* hostPtr, qint64 shopId, QString payType, QString coupon,
                                std::optional<qint64> confirmedFen = std::nullopt);
  QCoro::Task<> buyWithBalance(ShopFlowHost* hostPtr, qint64 shopId, QString coupon);
  // An upgrade of the current plan at checkout; a price change is asked
  // about once, a second one stops.
  QCoro::Task<> buyUpgrade(ShopFlowHost* hostPtr, QString targetKey, QString payType, QString coupon,
                           std::optional<qint64> quotedAmountFen);
  QCoro::Task<> buySplit(ShopFlowHost* hostPtr, qint64 shopId, QString payType, QString coupon);
  // The advice before a plan is bought: a downgrade warning or a mid-tier
  // suggestion from the upsell rules, then the traffic warning (5 s at most).
  // The plan to go on with, none when the user stopped.
  QCoro::Task<std::optional<qint64>> adviseBeforeBuying(ShopFlowHost* hostPtr, qint64 planId);
  QCoro::Task<OrderPrepareResult> prepareOrder(qint64 shopId, QString payType, QString coupon);
  // A coupon for a plan; an answer without the final price is not a valid
  // check (the sheet would show a price the service never gave).
  struct CouponCheck {
    bool ok = false;
    QString message;
    qint64 discountPercent = 0;
    qint64 finalPriceFen = 0;
  };
  QCoro::Task<CouponCheck> checkCoupon(QString coupon, qint64 shopId);
  QCoro::Task<OrderStatus> queryOrderStatus(QString tradeno);
  // Polls the order until it is final or 120 s passed ("timeout"), or
  // until `listening` says no one waits any more. A final status clears the
  // stored order only when it is this one.
  QCoro::Task<OrderStatus> watchOrderFulfilment(QString tradeno, std::function<void(OrderStatus)> onStatus = {},
                                                std::function<bool()> listening = {});
  // One reading of this order; a final one clears the stored order when it
  // is this one.
  QCoro::Task<OrderStatus> checkOrderOnce(QString tradeno);
  // The stored order, checked once: a final status or an order older than
  // 30 minutes clears it; an order without a creation time is cleared.
  QCoro::Task<std::optional<OrderStatus>> checkPendingOrderOnce();
  std::optional<QString> pendingOrderTradeno() const;

  // --- custom team plans ---
  QCoro::Task<> startSeatPurchase(ShopFlowHost* hostPtr, CustomPlanQuote quote);
  QCoro::Task<> runRecoveryCheck(ShopFlowHost* hostPtr);
  // The shop page became visible: the open split payment, then the
  // recovery check.
  QCoro::Task<> afterShopVisible(ShopFlowHost* hostPtr);
  // The shop page became visible (its first frame, the shell's shop tab,
  // the foreground while shown): the account refresh with the shop, a
  // direct load when that left the shop never loaded, then afterShopVisible.
  // Without an account refresh only the direct load runs.
  QCoro::Task<> refreshOnShopVisible(std::shared_ptr<ShopFlowHost> host, AccountRefresh* refresh);
  // An account boundary: what the flows learnt once per account goes.
  void resetForAccount();

  // --- seats upgrade ---
  QCoro::Task<std::optional<SeatUpgradePreview>> previewUpgrade(qint64 targetSeats);
  // The service's whole answer, for a sheet that shows its message.
  QCoro::Task<ShopCallResult> fetchUpgradePreview(qint64 targetSeats);
  // Pays the offer the sheet shows. `closes` after a paid (or handed-over)
  // upgrade; `priceChanged` when the service priced it anew, so the sheet
  // fetches the fresh offer and waits for the user to confirm that one.
  QCoro::Task<SeatUpgradeOutcome> confirmSeatUpgrade(ShopFlowHost* hostPtr, SeatUpgradePreview shown, QString payType);

  // A split order paid in full: the account refresh, then the result
  // dialog on the host, which the caller's hold keeps alive meanwhile. A
  // synced ES team is offered its member page there.
  struct MemberPage {
    std::function<QString()> planType;
    std::function<void()> open;
  };
  QCoro::Task<> completeSplitOrder(std::shared_ptr<ShopFlowHost> host, QString planName, MemberPage members = {});

  // Waits for the account refresh after a paid purchase, at most 60 s.
  QCoro::Task<bool> syncAfterPurchase(ShopFlowHost* hostPtr);
  bool purchaseRuleAllows(ShopFlowHost* host, const QString& label, bool quiet = false);

 private:
  struct Core;
  QCoro::Task<> seatBalance(ShopFlowHost* hostPtr, CustomPlanQuote quote, SeatSelection selection, quint64 generation);
  QCoro::Task<> seatDirect(ShopFlowHost* hostPtr, CustomPlanQuote quote, SeatSelection selection, quint64 generation);
  QCoro::Task<> seatSplit(ShopFlowHost* hostPtr, CustomPlanQuote quote, SeatSelection selection, quint64 generation);
  QCoro::Task<> cancelPendingPurchase(ShopFlowHost* hostPtr, QString idemKey, quint64 generation, bool notify);
  QCoro::Task<> payStandardOrder(ShopFlowHost* hostPtr, OrderPrepareResult order, bool upgrade);
  QCoro::Task<> completeStandard(ShopFlowHost* hostPtr, QString planName, bool upgrade);
  QCoro::Task<> completeSeat(ShopFlowHost* hostPtr, QString planName);
  QCoro::Task<> savePendingOrder(QString tradeno, quint64 generation);
  QCoro::Task<> clearPendingOrder();
  // Another order stored since is left for its own check.
  QCoro::Task<> clearPendingOrderIf(QString tradeno);
  bool flowAborted(quint64 generation, const QString& label, const char* tag = "[SeatPurchase]");
  // One flow at a time per page: none while one runs there; the page's turn
  // ends with the flow (after the flows are gone, nothing is given back).
  struct Turn {
    ~Turn();
    ShopFlows* flows;
    std::weak_ptr<Core> alive;
    ShopFlowHost* page;
  };
  std::unique_ptr<Turn> takeTurn(ShopFlowHost* host);
  // An unknown outcome of a keyless balance payment: said, and no second
  // balance payment until the account refresh it starts has answered.
  void holdBalanceUntilRefreshed(ShopFlowHost& host);

  std::shared_ptr<Core> core_;
  ShopFlowPorts ports_;
  ApiClient* api_;
  const ApiEndpointSettings* endpoints_;
  ShopData* shop_;
  PendingPurchaseStore* store_;
  PurchaseIntentService* intents_;
  PreferencesStore* prefs_;
  Clock* clock_;
  QSet<const ShopFlowHost*> busy_;
  bool recovering_ = false;
  // An unknown outcome of a keyless balance payment holds the next one back
  // until the account refresh it started has answered.
  bool balanceUnknown_ = false;
  bool storedOrderChecked_ = false;
};

}  // namespace quorvex
