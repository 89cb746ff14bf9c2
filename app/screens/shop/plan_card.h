#pragma once
// One plan of the shop: its name, price and features with the buy and
// upgrade buttons its actions allow; and the section at the end of a tab
// that points to the other tabs.
//
//   auto* card = new PlanCard(plan, PlanCardActions::all, [=] { buy(plan); },
//                             info.findByShopId(plan.id), [=] { upgrade(plan); });
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/enums/service_enums.h"
#include "screens/shop/shop_page_model.h"
#include "shop/shop_records.h"
#include "ui_common/theme/tokens.h"

class QPushButton;

namespace quorvex {

// The colours of a plan's category: orange for enterprise traffic, purple
// for enterprise custom, green for personal and any other.
StatusColor planAccent(const QString& category);

class PlanCard : public QWidget {
  Q_OBJECT
 public:
  PlanCard(CatalogPlan plan, PlanCardActions actions, std::function<void()> buy,
           std::optional<UpgradePlan> upgradeOption, std::function<void()> upgrade, QWidget* parent = nullptr);

  const CatalogPlan& plan() const { return plan_; }
  QPushButton* buyButton() const { return buy_; }
  QPushButton* upgradeButton() const { return upgrade_; }
  // The upgrade-only view disables its cards while the offer reloads.
  void setUpgradeEnabled(bool enabled);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CatalogPlan plan_;
  StatusColor accent_;
  QPushButton* buy_ = nullptr;
  QPushButton* upgrade_ = nullptr;
};

class MorePlansSection : public QWidget {
  Q_OBJECT
 public:
  MorePlansSection(const QString& key, const QList<MorePlansEntry>& entries,
                   std::function<void(const QString&)> onSelect, QWidget* parent = nullptr);
};

}  // namespace quorvex
