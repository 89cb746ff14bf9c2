#pragma once
// The last step before a personal plan is paid: its price, a coupon to
// check, how to pay, and the confirm button. The sheet sends nothing; it
// closes and hands the choice to the page.
//
//   auto choice = co_await openPurchaseConfirmSheet(page, plan, balanceFen, allowed, check);
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/async/shared_task.h"
#include "shop/shop_flows.h"
#include "shop/shop_records.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvex {

class PaymentMethodSelector;

struct PurchaseChoice {
  QString payType;
  QString coupon;  // trimmed, also when never verified
  qint64 amountFen = 0;
  bool operator==(const PurchaseChoice&) const = default;
};

using CouponChecker = std::function<QCoro::Task<ShopFlows::CouponCheck>(QString coupon, qint64 planId)>;

class PurchaseConfirmSheet : public QWidget {
  Q_OBJECT
 public:
  PurchaseConfirmSheet(CatalogPlan plan, qint64 balanceFen, bool balanceAllowed, CouponChecker check,
                       std::function<void(PurchaseChoice)> onConfirm, QWidget* parent = nullptr);
  ~PurchaseConfirmSheet() override;

  QString payType() const { return payType_; }
  qint64 amountFen() const { return couponPriceFen_.value_or(plan_.priceFen); }
  bool balanceUsable() const;
  bool couponOpen() const { return couponOpen_; }
  bool checking() const { return checking_; }
  std::optional<QString> couponError() const { return couponError_; }

  void toggleCoupon();
  void setCouponText(const QString& text);
  // The "verify" button: a running check answers into the sheet while it
  // is shown.
  void verify();
  void confirm();
  void choosePayType(const QString& key);
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* verifyButton() const { return verify_; }
  PaymentMethodSelector* selector() const { return selector_; }

 private:
  static QCoro::Task<> runCheck(QPointer<PurchaseConfirmSheet> self, CouponChecker check, QString coupon,
                                qint64 planId, int round);
  void applyCheck(const ShopFlows::CouponCheck& check);
  void refresh();

  CatalogPlan plan_;
  qint64 balanceFen_;
  bool balanceAllowed_;
  CouponChecker check_;
  std::function<void(PurchaseChoice)> onConfirm_;
  QString payType_;
  bool couponOpen_ = false;
  bool checking_ = false;
  bool confirmed_ = false;
  int round_ = 0;
  std::optional<qint64> couponPriceFen_;
  std::optional<qint64> couponPercent_;
  std::optional<QString> couponError_;

  QLabel* price_;
  QLabel* percent_;
  QWidget* couponRow_;
  QLabel* couponArrow_;
  QLineEdit* couponField_;
  QLabel* couponErrorLabel_;
  QPushButton* verify_;
  PaymentMethodSelector* selector_;
  QPushButton* confirm_;
};

// Opens the sheet over the page; none when it was closed without confirming.
QCoro::Task<std::optional<PurchaseChoice>> openPurchaseConfirmSheet(QPointer<QWidget> context, CatalogPlan plan,
                                                                     qint64 balanceFen, bool balanceAllowed,
                                                                     CouponChecker check);

}  // namespace quorvex
