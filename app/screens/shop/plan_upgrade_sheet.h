#pragma once
// The upgrade of the current plan to one target: what the user has, what
// the upgrade costs (the service's amounts), how to pay, and the confirm
// button. It computes nothing; on confirm it hands the method back.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/async/shared_task.h"
#include "shop/shop_records.h"

class QPushButton;

namespace quorvex {

class PaymentMethodSelector;

// The struck original price: as the service says, or, when it said
// nothing, when the original exceeds the amount by more than 0.01.
bool showsStruckPrice(const UpgradePlan& target);

class PlanUpgradeSheet : public QWidget {
  Q_OBJECT
 public:
  PlanUpgradeSheet(UpgradePlan target, QString currentPlanName, qint64 creditFen,
                   std::function<void(QString payType)> onConfirm, QWidget* parent = nullptr);
  QString payType() const { return payType_; }
  QPushButton* confirmButton() const { return confirm_; }
  PaymentMethodSelector* selector() const { return selector_; }
  void confirm();

 private:
  UpgradePlan target_;
  QString payType_;
  bool confirmed_ = false;
  std::function<void(QString)> onConfirm_;
  PaymentMethodSelector* selector_;
  QPushButton* confirm_;
};

// The chosen method, none when the sheet was closed.
QCoro::Task<std::optional<QString>> openPlanUpgradeSheet(QPointer<QWidget> context, UpgradePlan target,
                                                         QString currentPlanName, qint64 creditFen);

}  // namespace quorvex
