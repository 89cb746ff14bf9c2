/*
 * Fills the enterprise slots of the shop page's views with factories and openers over the shop,
 * seat and intent services. Three port builders, for the seat purchase, the seat upgrade and the
 * split order, make a fresh set of ports for each view that opens, bound to the shop page's host
 * it runs on. The openers take a page and a host, build the ports and push the page or run the
 * sheet. Prices and balance come from the shop's state at the time of the call, so what opens
 * reflects the last data loaded. The callbacks hold raw service pointers, so the services must
 * outlive the views.
 */
#include "root/compose_shop_seats.h"

#include <QPointer>
#include <memory>

#include "account/auth_service.h"
#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "api/endpoint_service.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/port_audit.h"
#include "screens/shop/apply_progress_view.h"
#include "screens/shop/custom_plan_confirm_sheet.h"
#include "screens/shop/seat_entry_cards.h"
#include "screens/shop/seat_purchase_page.h"
#include "screens/shop/seat_upgrade_sheet.h"
#include "screens/shop/seat_view_kit.h"
#include "screens/shop/split_order_page.h"
#include "shop/seat_upgrade.h"
#include "shop/shop_flows.h"
#include "shop/shop_services.h"
#include "shop/shop_texts.h"

namespace quorvex {

namespace {

// The balance comes from the loaded catalog; before a catalog is there it reads as 0, which looks
// the same as an empty balance.
qint64 balanceFenOf(const ShopData& shop) {
  const auto& catalog = shop.state.value().catalog;
  return catalog ? catalog->userSummary.balanceFen : 0;
}

}  // namespace

void fillSeatViews(AppContext& context, ShopPageViews& views, std::function<void()> openMembers) {
  ApiClient* api = &context.service<ApiClient>();
  Clock* clock = &context.service<ClockService>().clock();
  ShopData* shop = &context.service<ShopData>();
  ShopFlows* flows = &context.service<ShopFlows>();
  PurchaseIntentService* intents = &context.service<PurchaseIntentService>();
  EndpointService* endpoints = &context.service<EndpointService>();
  AuthService* auth = &context.service<AuthService>();
  // Shared by the show and close callbacks at the end, so that closing acts on the same dialogs
  // that showing opened. The two callbacks keep it alive.
  auto progress = std::make_shared<ApplyProgressDialogs>(*clock);
  const ApiEndpointSettings* settings = &context.service<ApiEndpointSettings>();
  // Must be settled before the lambdas below, because they copy `openMembers` as it is at that
  // moment.
  if (!openMembers) openMembers = [flows, settings] { openMemberPage(flows, settings); };

  views.customPlanEntry = [openMembers](QWidget* parent, const SeatPriceTable& table, bool planTypeES,
                                        std::function<void()> onTap) -> QWidget* {
    return new CustomPlanEntryCard(table, planTypeES, std::move(onTap), openMembers, parent);
  };
  views.seatUpgradeEntry = [](QWidget* parent, const SeatUpgradePreview& preview,
                              std::function<void()> onTap) -> QWidget* {
    return new SeatUpgradeEntryCard(preview, std::move(onTap), parent);
  };
  views.confirmSheet = [api, shop](QWidget* page, CustomPlanQuote quote) {
    const auto& table = shop->state.value().seatPriceTable;
    // Until a price table is loaded, the split threshold falls back to the single payment limit.
    const qint64 threshold = table ? table->splitThresholdFen : kSinglePaymentLimitFen;
    return openSeatConfirmSheet(page, std::move(quote), threshold, balanceFenOf(*shop),
                                [api](QString coupon, qint64 shopId) {
                                  return checkCustomPlanCoupon(*api, std::move(coupon), shopId);
                                });
  };
  PortAudit& audit = context.require<PortAudit>();
  // Each view's ports, for the shop page's host it runs on; the audit sees
  // them as the first view would get them.
  auto seatPorts = [api, clock, flows, intents, auth, openMembers](std::shared_ptr<ShopFlowHost> host,
                                                                   std::optional<qint64> presetShopId) {
    SeatPurchasePorts ports;
    ports.api = api;
    ports.clock = clock;
    ports.intents = intents;
    // Copied and not moved, because `openSplit` below captures the same host.
    ports.pageHost = host;
    ports.purchase = [flows](ShopFlowHost* on, CustomPlanQuote quote) {
      return flows->startSeatPurchase(on, std::move(quote));
    };
    // Dereferences the host without a test, so these ports may run it only when they were built
    // with a real host. The openers below check that before they build them.
    ports.openSplit = [host](qint64 intentId) { return host->splitPage(intentId); };
    ports.openMembers = openMembers;
    // Empty for the custom plan; an id when the page is opened for one enterprise item.
    ports.presetShopId = presetShopId;
    // Read at each call, so a change of account shows; with nobody signed in the plan type is an
    // empty string.
    ports.accountPlanType = [auth] {
      const auto user = auth->currentUser();
      return user ? user->planType : QString();
    };
    return ports;
  };
  auto upgradePorts = [flows](std::shared_ptr<ShopFlowHost> host) {
    SeatUpgradePorts ports;
    ports.fetchPreview = [flows](qint64 seats) { return flows->fetchUpgradePreview(seats); };
    ports.confirm = [flows](ShopFlowHost* on, SeatUpgradePreview shown, QString payType) {
      return flows->confirmSeatUpgrade(on, std::move(shown), std::move(payType));
    };
    ports.pageHost = std::move(host);
    return ports;
  };
  auto splitPorts = [clock, flows, intents, endpoints, auth, openMembers](std::shared_ptr<ShopFlowHost> host) {
    SplitOrderPorts ports;
    ports.intents = intents;
    ports.clock = clock;
    ports.webHost = [flows]() -> QCoro::Task<std::optional<QString>> {
      // The flows' port may be unset. The caller then gets a finished task with no host, which it
      // handles like any answer, instead of a call on an empty function.
      if (!flows->ports().webHost) return SharedTask<std::optional<QString>>::ready(std::nullopt).wait();
      return flows->ports().webHost();
    };
    ports.openExternal = [endpoints](QString url) { return endpoints->launchExternal(url, true); };
    ShopFlows::MemberPage members;
    members.planType = [auth] {
      const auto user = auth->currentUser();
      return user ? user->planType : QString();
    };
    members.open = openMembers;
    // The host is captured by value, so it stays alive until the completion has run, even if the
    // split page has gone by then.
    ports.completed = [flows, host, members](QString planName) {
      return flows->completeSplitOrder(host, std::move(planName), members);
    };
    ports.afterClose = [host](QString text) {
      // The shop page may have closed while the split page was open; the text is then dropped.
      if (host && host->mounted()) host->message(text, 4);
    };
    return ports;
  };
  // A null host will do here, since building the ports only stores it.
  audit.check(QStringLiteral("SeatPurchasePorts"), seatPorts(nullptr, std::nullopt));
  audit.check(QStringLiteral("SeatUpgradePorts"), upgradePorts(nullptr));
  audit.check(QStringLiteral("SplitOrderPorts"), splitPorts(nullptr));

  // The seat page, for the custom plan or for a preset enterprise item.
  auto openSeatPage = [shop, seatPorts](QWidget* page, std::shared_ptr<ShopFlowHost> host,
                                        std::optional<qint64> presetShopId) {
    const auto& table = shop->state.value().seatPriceTable;
    // Nothing opens without a price table, because the seat page is built from it. A tap before
    // the shop's data has loaded therefore has no effect.
    if (!page || !host || !table) return;
    pushShopSubPage(page, new SeatPurchasePage(*table, seatPorts(host, presetShopId)));
  };
  views.openCustomPlan = [openSeatPage](QWidget* page, std::shared_ptr<ShopFlowHost> host) {
    openSeatPage(page, std::move(host), std::nullopt);
  };
  views.openEnterprisePlan = [openSeatPage](QWidget* page, std::shared_ptr<ShopFlowHost> host, qint64 shopId) {
    openSeatPage(page, std::move(host), shopId);
  };
  views.openSeatUpgrade = [shop, upgradePorts](QWidget* page, std::shared_ptr<ShopFlowHost> host,
                                               SeatUpgradePreview preview) {
    if (!host) return;
    // The upgrade run can outlast the page, so the page is held through a guarded pointer that
    // turns null when the widget is destroyed.
    QPointer<QWidget> guard = page;
    SeatUpgradePorts ports = upgradePorts(std::move(host));
    // The sheet is opened from a callback that receives the balance, so the amount shown is the
    // one this run supplies. The last callback lets the run ask whether the page still exists
    // before going on.
    runSeatUpgrade(
        shop,
        [guard, ports, preview](qint64 balanceFen) { return openSeatUpgradeSheet(guard, preview, balanceFen, ports); },
        [guard] { return !guard.isNull(); });
  };
  views.splitPage = [splitPorts](QWidget* page, std::shared_ptr<ShopFlowHost> host, qint64 intentId) {
    // The task is handed back to the caller, who waits on it for the split page's result.
    return runSplitOrderPage(page, intentId, splitPorts(std::move(host)));
  };
  views.showSyncProgress = [progress](QWidget* page) { progress->show(page); };
  views.closeSyncProgress = [progress](QWidget* page) { progress->close(page); };
}

}  // namespace quorvex
