#pragma once
// The views that open from the shop page or from a purchase flow it runs,
// each built in a file of its own. The root fills what it has; the page
// calls only what is set.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"
#include "foundation/async/shared_task.h"
#include "shop/shop_flow_host.h"
#include "shop/shop_records.h"

namespace quorvex {

struct ShopPageViews {
  // The checkout page of an order, over the page: its final status, none
  // when the user left it.
  std::function<QCoro::Task<std::optional<OrderStatus>>(QWidget* page, OrderPrepareResult order)> paymentPage;

  // A custom plan's confirmation: how to pay, none when closed.
  std::function<QCoro::Task<std::optional<SeatSelection>>(QWidget* page, CustomPlanQuote quote)> confirmSheet;
  // The split-payment page of an intent, until it closes; what follows its
  // payment runs on the page's host, which outlives the page.
  std::function<QCoro::Task<>(QWidget* page, std::shared_ptr<ShopFlowHost> host, qint64 intentId)> splitPage;
  // The blocking progress of a purchase sync; the sync closes it itself.
  std::function<void(QWidget* page)> showSyncProgress;
  std::function<void(QWidget* page)> closeSyncProgress;

  // Head items of the enterprise_custom tab; an empty onTap draws the card
  // without a tap action.
  std::function<QWidget*(QWidget* parent, const SeatPriceTable& table, bool planTypeES, std::function<void()> onTap)>
      customPlanEntry;
  std::function<QWidget*(QWidget* parent, const SeatUpgradePreview& preview, std::function<void()> onTap)>
      seatUpgradeEntry;
  // What those entries open: the custom enterprise plan (seat purchase)
  // and the seats upgrade sheet; their flows run on the page's host.
  std::function<void(QWidget* page, std::shared_ptr<ShopFlowHost> host)> openCustomPlan;
  std::function<void(QWidget* page, std::shared_ptr<ShopFlowHost> host, SeatUpgradePreview preview)> openSeatUpgrade;
  // The seat purchase page of a preset enterprise item, quoted by its id.
  std::function<void(QWidget* page, std::shared_ptr<ShopFlowHost> host, qint64 shopId)> openEnterprisePlan;
  QV_PORTS(paymentPage, confirmSheet, splitPage, showSyncProgress, closeSyncProgress, customPlanEntry,
           seatUpgradeEntry, openCustomPlan, openSeatUpgrade, openEnterprisePlan)
};

}  // namespace quorvex
