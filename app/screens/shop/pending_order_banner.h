#pragma once
// The cards of an unfinished split order and of an order that needs manual
// handling, fed by the split-payment intents; shown in the shop's header
// and on the dashboard. Each tap opens the order's page.
//
//   auto* banner = new PendingOrderBanner(intents, [](qint64 id, bool manual) { openSplitPage(id); });
#include <QWidget>
#include <functional>
#include <optional>

#include "shop/shop_records.h"

class QVBoxLayout;

namespace quorvex {

class PurchaseIntentService;

// A paid amount under one fen (0.005 yuan) counts as nothing paid.
inline constexpr qint64 kPaidThresholdFen = 1;

class PendingOrderBanner : public QWidget {
  Q_OBJECT
 public:
  PendingOrderBanner(PurchaseIntentService& intents, std::function<void(qint64 intentId, bool manual)> onOpen,
                     QWidget* parent = nullptr);
  // Without the service: the cards of these two orders (screenshots, tests).
  PendingOrderBanner(std::optional<PurchaseIntent> split, std::optional<PurchaseIntent> manual,
                     std::function<void(qint64 intentId, bool manual)> onOpen, QWidget* parent = nullptr);
  ~PendingOrderBanner() override;

  void showOrders(std::optional<PurchaseIntent> split, std::optional<PurchaseIntent> manual);
  bool splitCardShown() const { return splitShown_; }
  bool manualCardShown() const { return manualShown_; }

 private:
  void rebuild();
  PurchaseIntentService* intents_ = nullptr;
  std::function<void(qint64, bool)> onOpen_;
  std::optional<PurchaseIntent> split_;
  std::optional<PurchaseIntent> manual_;
  QVBoxLayout* column_;
  int pendingWatch_ = 0;
  int blockedWatch_ = 0;
  bool splitShown_ = false;
  bool manualShown_ = false;
};

}  // namespace quorvex
