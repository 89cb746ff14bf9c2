#pragma once
// How to pay, chosen in the purchase sheets and the seat pages: the account
// balance, Alipay or WeChat Pay, each a row that is enabled by the order's
// payment options. Without options nothing can be chosen.
//
//   auto* selector = new PaymentMethodSelector(quote.paymentOptions, balanceFen,
//                                              [this](const QString& key) { payType_ = key; });
//   selector->setSelected(defaultPaymentMethod(quote.paymentOptions, balanceFen, quote.priceFen));
#include <QHash>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "shop/shop_records.h"

class QVBoxLayout;

namespace quorvex {

class SelectableCard;

// The values sent as the payment method.
inline const QString kPayBalance = QStringLiteral("balance");
inline const QString kPayAlipay = QStringLiteral("alipay");
inline const QString kPayWxpay = QStringLiteral("wxpay");

// The balance pays only an amount above 0 that it covers, and only where
// the service allows it.
bool balanceCovers(bool allowed, qint64 balanceFen, qint64 amountFen);
// The method a sheet opens on: the balance when it may pay (and, when the
// price is known, covers it), else Alipay.
QString defaultPaymentMethod(const std::optional<PaymentOptions>& options, qint64 balanceFen,
                             std::optional<qint64> priceFen = std::nullopt);

class PaymentMethodSelector : public QWidget {
  Q_OBJECT
 public:
  PaymentMethodSelector(std::optional<PaymentOptions> options, qint64 balanceFen,
                        std::function<void(const QString&)> onSelect, QWidget* parent = nullptr);

  // Rebuilds the rows; the selection stays when its row is still enabled.
  void setOptions(std::optional<PaymentOptions> options, qint64 balanceFen);
  void setSelected(const QString& key);
  // The chosen key when its row is shown and enabled, else empty.
  QString selected() const;

  bool isShown(const QString& key) const;
  bool isRowEnabled(const QString& key) const;
  bool isAvailable() const { return options_.has_value(); }

 private:
  void rebuild();
  void choose(const QString& key);

  std::optional<PaymentOptions> options_;
  qint64 balanceFen_ = 0;
  QString selected_;
  std::function<void(const QString&)> onSelect_;
  QVBoxLayout* column_;
  QHash<QString, SelectableCard*> rows_;
};

}  // namespace quorvex
