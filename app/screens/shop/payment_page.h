#pragma once
// The checkout of one order: the browser opens the service's payment page
// while this page polls the order and closes with its final status. There is
// no browser inside the client: a launch that fails leaves the link to copy.
//
//   auto status = co_await showPaymentPage(page, order, ports);  // none: cancelled
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"
#include "shop/shop_flow_host.h"
#include "ui_common/dialogs/dialog_route.h"

class QLabel;
class QPushButton;

namespace quorvex {

class RotatingIcon;

struct PaymentPagePorts {
  // Polls the order (watchOrderFulfilment): every reading, until a final
  // status, "timeout" or no one listens.
  std::function<QCoro::Task<OrderStatus>(QString tradeno, std::function<void(OrderStatus)> onStatus,
                                         std::function<bool()> listening)>
      watch;
  // One reading of this order.
  std::function<QCoro::Task<OrderStatus>(QString tradeno)> checkOnce;
  // Opens an https address in the browser; false when it did not open.
  std::function<QCoro::Task<bool>(QString url)> launch;
  std::function<void(QString text)> copyToClipboard;
  // Calls back with each change of the foreground until the handle goes.
  std::function<std::shared_ptr<void>(std::function<void(bool foreground)>)> watchForeground;
  QV_PORTS(watch, checkOnce, launch, copyToClipboard, watchForeground)
};

class PaymentPage : public DialogCard {
  Q_OBJECT
 public:
  PaymentPage(DialogRoute& route, OrderPrepareResult order, PaymentPagePorts ports, QWidget* parent = nullptr);
  ~PaymentPage() override;

  // Starts the watch and the first launch.
  void start();
  QString message() const;
  bool finished() const { return finished_; }
  bool opening() const { return opening_; }
  std::optional<OrderStatus> lastStatus() const { return last_; }
  QPushButton* paidButton() const { return paid_; }
  QPushButton* reopenButton() const { return reopen_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* cancelButton() const { return cancel_; }
  // A tap on "我已支付" or a return to the foreground: one reading.
  void checkOnce();

 private:
  static QCoro::Task<> runWatch(QPointer<PaymentPage> self, QString tradeno, PaymentPagePorts ports);
  static QCoro::Task<> runLaunch(QPointer<PaymentPage> self, QString url, PaymentPagePorts ports);
  static QCoro::Task<> runCheck(QPointer<PaymentPage> self, QString tradeno, PaymentPagePorts ports);
  void handle(const OrderStatus& status);
  void watchEnded();
  void setMessage(const QString& text);
  void refresh();
  void finish(const OrderStatus& status);

  QPointer<DialogRoute> route_;
  OrderPrepareResult order_;
  PaymentPagePorts ports_;
  std::optional<OrderStatus> last_;
  bool finished_ = false;
  bool opening_ = true;
  bool checking_ = false;
  std::shared_ptr<void> foreground_;
  QLabel* plan_;
  QLabel* amount_;
  QLabel* message_;
  QLabel* icon_;
  RotatingIcon* spinner_;
  QPushButton* paid_;
  QPushButton* reopen_;
  QPushButton* copy_;
  QPushButton* cancel_;
};

// The ports the composition fills once, for every payment page.
class PaymentPageServices {
 public:
  using InstalledByComposition = void;
  PaymentPagePorts ports;
};

// Shows the page of `order` over `over` until it closes: its final status,
// none when cancelled. A second open of the same order raises the first and
// answers none.
QCoro::Task<std::optional<OrderStatus>> showPaymentPage(QPointer<QWidget> over, OrderPrepareResult order,
                                                        PaymentPagePorts ports);

}  // namespace quorvex
