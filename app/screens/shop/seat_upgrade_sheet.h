#pragma once
// Adding seats to a running team plan: the target size stepped by one, the
// prorated price, how to pay and the confirmation, which runs the seats
// upgrade flow. The sheet answers true after a finished or handed-over
// upgrade; the flow around it is `runSeatUpgrade` (shop/seat_upgrade.h).
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "foundation/port_audit.h"
#include "shop/shop_flow_host.h"
#include "shop/shop_services.h"

class QLabel;
class QPushButton;

namespace quorvex {

class PaymentMethodSelector;

struct SeatUpgradePorts {
  std::function<QCoro::Task<ShopCallResult>(qint64 seats)> fetchPreview;
  // The upgrade flow on a host, paying the offer shown.
  std::function<QCoro::Task<SeatUpgradeOutcome>(ShopFlowHost* host, SeatUpgradePreview shown, QString payType)>
      confirm;
  // The shop page the flow's dialogs and pages open from; held, so a flow
  // that outlives the page ends its effects rather than the process.
  std::shared_ptr<ShopFlowHost> pageHost;
  // The page's host is the view's own, not a join.
  QV_PORTS(fetchPreview, confirm)
};

class SeatUpgradeSheet : public QWidget {
  Q_OBJECT
 public:
  SeatUpgradeSheet(SeatUpgradePreview preview, qint64 balanceFen, SeatUpgradePorts ports, QWidget* parent = nullptr);
  ~SeatUpgradeSheet() override;

  void step(int by);
  void requestPreview(qint64 target, bool force = false);
  void confirm();
  void choosePayType(const QString& key);

  const SeatUpgradePreview& preview() const { return preview_; }
  const QString& payType() const { return payType_; }
  bool quoting() const { return quoting_; }
  bool submitting() const { return submitting_; }
  QString message() const;
  QPushButton* minusButton() const { return minus_; }
  QPushButton* plusButton() const { return plus_; }
  QPushButton* confirmButton() const { return confirm_; }
  QLabel* targetLabel() const { return target_; }
  QLabel* topupLabel() const { return topup_; }

  // The flow's messages land in the sheet's line.
  void setMessage(const QString& text);

 signals:
  void done(bool upgraded);

 private:
  QCoro::Task<> runPreview(qint64 target);
  QCoro::Task<> runConfirm();
  void render();

  SeatUpgradePreview preview_;
  qint64 balanceFen_;
  SeatUpgradePorts ports_;
  QString payType_;
  bool quoting_ = false;
  bool submitting_ = false;
  int generation_ = 0;
  QLabel* current_;
  QLabel* target_;
  QLabel* tierName_;
  QLabel* tierPrice_;
  QLabel* credit_;
  QLabel* topup_;
  QLabel* message_;
  QPushButton* minus_;
  QPushButton* plus_;
  QPushButton* confirm_;
  PaymentMethodSelector* selector_;
  std::shared_ptr<ShopFlowHost> flowHost_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Opens the sheet over `page`: true when seats were added (or the order
// went on to its split page).
QCoro::Task<bool> openSeatUpgradeSheet(QPointer<QWidget> page, SeatUpgradePreview preview, qint64 balanceFen,
                                       SeatUpgradePorts ports);

}  // namespace quorvex
