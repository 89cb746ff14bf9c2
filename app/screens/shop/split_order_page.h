#pragma once
// One split-payment order: what is bought, how much is paid, what comes
// next and the buttons to pay the next chunk, look again or cancel. A
// blocked intent the service publishes for this order replaces an open one.
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"
#include "foundation/async/shared_task.h"
#include "foundation/observable_value.h"
#include "shop/shop_records.h"
#include "ui_common/page/page_scaffold.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvex {

class Clock;
class PageMessageBar;
class PurchaseIntentService;

struct SplitOrderPorts {
  PurchaseIntentService* intents = nullptr;
  Clock* clock = nullptr;
  // The probed web host the chunk checkouts open on.
  std::function<QCoro::Task<std::optional<QString>>()> webHost;
  // Opens an address in the browser; false when that failed.
  std::function<bool(QString url)> openExternal;
  // The paid order: the account refresh and the result dialog.
  std::function<QCoro::Task<>(QString planName)> completed;
  // A notice for the page underneath once this one closed.
  std::function<void(QString text)> afterClose;
  QV_PORTS(intents, clock, webHost, openExternal, completed, afterClose)
};

// The order's display state in the action area.
// figuresWrong: the record's amounts do not add up; only the service can help.
enum class SplitOrderView { completed, cancelled, figuresWrong, manual, paying, terminal };
SplitOrderView splitOrderView(const PurchaseIntent& intent);
bool canPayNextChunk(const PurchaseIntent& intent);
// The pay button's text; `enabled` tells whether it may be pressed.
QString nextChunkLabel(const PurchaseIntent& intent);

class SplitOrderPage : public PageScaffold {
  Q_OBJECT
 public:
  SplitOrderPage(qint64 intentId, SplitOrderPorts ports, QWidget* parent = nullptr);
  ~SplitOrderPage() override;

  void load(bool silent = false);
  void payNext();
  void cancelSplitOrder();
  // The application came back to the foreground.
  void resumed() { load(true); }

  const std::optional<PurchaseIntent>& record() const { return record_; }
  bool paying() const { return paying_; }
  PageMessageBar* messages() const { return bar_; }
  QWidget* actionArea() const { return action_; }
  QPushButton* payButton() const { return pay_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* explanation() const { return explain_; }

 signals:
  void finished();

 private:
  QCoro::Task<> runLoad(bool silent);
  QCoro::Task<> runPay();
  QCoro::Task<> runCancel();
  void take(const PurchaseIntent& intent);
  void render();
  void finish();

  qint64 intentId_;
  SplitOrderPorts ports_;
  std::optional<PurchaseIntent> record_;
  bool loading_ = false;
  bool paying_ = false;
  bool completionShown_ = false;
  bool finishedSent_ = false;
  std::optional<QString> error_;
  QVBoxLayout* column_;
  QWidget* action_ = nullptr;
  QPushButton* pay_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* explain_ = nullptr;
  PageMessageBar* bar_;
  int blockedWatch_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Pushes the page for an intent and answers when it closes.
QCoro::Task<> runSplitOrderPage(QPointer<QWidget> from, qint64 intentId, SplitOrderPorts ports);

}  // namespace quorvex
