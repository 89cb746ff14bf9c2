#pragma once
// The last step before money moves for a custom team plan: the quoted plan
// and amount, an enterprise coupon checked by the service, how to pay and
// the split notice; confirming answers the choice, the caller pays.
//
//   auto choice = co_await openSeatConfirmSheet(page, table, quote, balanceFen, checker);
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/async/shared_task.h"
#include "shop/shop_flow_host.h"
#include "shop/shop_services.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvex {

class PaymentMethodSelector;

// Sends one enterprise coupon check for a shop.
using CustomCouponChecker = std::function<QCoro::Task<ShopCallResult>(QString coupon, qint64 shopId)>;

class CustomPlanConfirmSheet : public QWidget {
  Q_OBJECT
 public:
  CustomPlanConfirmSheet(CustomPlanQuote quote, qint64 splitThresholdFen, qint64 balanceFen,
                         CustomCouponChecker checker, QWidget* parent = nullptr);
  ~CustomPlanConfirmSheet() override;

  qint64 amountFen() const;
  SeatPaymentLane route() const;
  // The estimated number of payments, 0 without a threshold.
  qint64 chunkCount() const;
  const QString& payType() const { return payType_; }
  const std::optional<CustomPlanCouponCheck>& appliedCoupon() const { return applied_; }
  void choosePayType(const QString& key);
  void openCouponEntry();
  void verify();
  void removeCoupon();
  void confirm();

  QLabel* priceLabel() const { return price_; }
  QLabel* couponNote() const { return couponNote_; }
  QLabel* couponError() const { return couponError_; }
  QLabel* splitNotice() const { return splitNotice_; }
  QLineEdit* couponField() const { return couponField_; }
  QPushButton* verifyButton() const { return verify_; }
  QPushButton* removeButton() const { return remove_; }
  QPushButton* confirmButton() const { return confirm_; }
  PaymentMethodSelector* selector() const { return selector_; }

 signals:
  void confirmed(SeatSelection selection);

 private:
  std::optional<PaymentOptions> effectiveOptions() const;
  QCoro::Task<> runCheck(QString coupon);
  void apply(const ShopCallResult& answer, const QString& coupon);
  void render();

  CustomPlanQuote quote_;
  qint64 thresholdFen_;
  qint64 balanceFen_;
  CustomCouponChecker checker_;
  bool entryOpen_ = false;
  bool checking_ = false;
  std::optional<CustomPlanCouponCheck> applied_;
  QString couponCode_;
  QString payType_;
  QLabel* price_;
  QLabel* couponNote_;
  QPushButton* openCoupon_;
  QWidget* couponRow_;
  QLineEdit* couponField_;
  QPushButton* verify_;
  QPushButton* remove_;
  QLabel* couponError_;
  PaymentMethodSelector* selector_;
  QLabel* splitNotice_;
  QPushButton* confirm_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Opens the sheet over `page`: the choice, none when it was closed.
QCoro::Task<std::optional<SeatSelection>> openSeatConfirmSheet(QPointer<QWidget> page, CustomPlanQuote quote,
                                                               qint64 splitThresholdFen, qint64 balanceFen,
                                                               CustomCouponChecker checker);

}  // namespace quorvex
