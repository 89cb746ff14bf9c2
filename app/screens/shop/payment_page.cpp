/*
 * Runs the checkout dialog of one order, from opening the browser to the final status.
 * showPaymentPage() allows one page per trade number and waits for its route to close; start()
 * then runs the order watch and the browser launch side by side. Readings from the watch and from
 * single checks meet in handle(), which closes the route on a final status. The flags opening_,
 * checking_ and finished_ hold the state, and refresh() turns them into what is visible and
 * enabled. The run methods are static and own copies of their arguments, so they can resume after
 * the page is gone and must test self after each wait.
 */
#include "screens/shop/payment_page.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/views/rotating_icon.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// A failed fulfilment ends the page just as a successful one does. "payment_received" is not
// final, because the plan still has to be activated.
bool isFinal(const QString& status) {
  return status == QLatin1String("fulfilled") || status == QLatin1String("fulfill_failed");
}

// The route closes with a QVariant, so the status travels as a map. fromVariant() must read the
// same keys; a missing one comes out as an empty string.
QVariant toVariant(const OrderStatus& s) {
  return QVariantMap{{QStringLiteral("status"), s.status}, {QStringLiteral("planName"), s.planName}};
}

OrderStatus fromVariant(const QVariant& v) {
  const QVariantMap m = v.toMap();
  return OrderStatus{m.value(QStringLiteral("status")).toString(), m.value(QStringLiteral("planName")).toString()};
}

// One page per order.
QHash<QString, QPointer<DialogRoute>>& openPages() {
  // The QPointer turns null when its route is destroyed, so a leftover entry does not count as an
  // open page.
  static QHash<QString, QPointer<DialogRoute>> pages;
  return pages;
}

}  // namespace

// Only builds the widgets. opening_ is true from the beginning, so the spinner shows and the two
// link buttons stay hidden until the launch begun by start() has ended.
PaymentPage::PaymentPage(DialogRoute& route, OrderPrepareResult order, PaymentPagePorts ports, QWidget* parent)
    : DialogCard(localizedMessage("Payment", "payTitle"), new QWidget, parent),
      route_(&route),
      order_(std::move(order)),
      ports_(std::move(ports)) {
  setProperty("dialogKind", QStringLiteral("paymentPage"));
  auto* body = content();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::sm);
  const ColorScheme& s = Theme::current().scheme();
  icon_ = plainLabel(body);
  icon_->setPixmap(iconPixmap(IconName::cart, s.primary, space::xxxl + space::lg, devicePixelRatioF()));
  spinner_ = new RotatingIcon(IconName::refresh, space::xxxl + space::lg, body);
  spinner_->setObjectName(QStringLiteral("paymentBusy"));
  auto* iconRow = new QHBoxLayout;
  iconRow->addStretch(1);
  iconRow->addWidget(icon_);
  iconRow->addWidget(spinner_);
  iconRow->addStretch(1);
  column->addLayout(iconRow);
  plan_ = plainLabel(order_.planName, body);
  plan_->setObjectName(QStringLiteral("paymentPlan"));
  plan_->setAlignment(Qt::AlignHCenter);
  plan_->setWordWrap(true);
  plan_->setFont(Theme::current().font(TextRole::titleMedium));
  column->addWidget(plan_);
  amount_ = plainLabel(yuanText(order_.amountFen), body);
  amount_->setObjectName(QStringLiteral("paymentAmount"));
  amount_->setAlignment(Qt::AlignHCenter);
  amount_->setFont(Theme::current().font(TextRole::headlineSmall));
  column->addWidget(amount_);
  message_ = plainLabel(body);
  message_->setObjectName(QStringLiteral("paymentMessage"));
  message_->setAlignment(Qt::AlignHCenter);
  message_->setWordWrap(true);
  message_->setFont(Theme::current().font(TextRole::bodyMedium));
  message_->setProperty("textRole", QStringLiteral("muted"));
  column->addWidget(message_);

  // The handlers hold this guarded pointer instead of a bare this, as a callback may arrive after
  // the page is gone.
  QPointer<PaymentPage> self(this);
  cancel_ = makeButton(ButtonKind::text, localizedMessage("Cancel", "payCancel"), QStringLiteral("paymentCancel"), [self] {
    if (self && self->route_) self->route_->close(std::nullopt);
  });
  copy_ = makeButton(ButtonKind::outlined, localizedMessage("Copy payment link", "payCopyLink"), QStringLiteral("paymentCopy"),
                     [self] {
                       if (!self) return;
                       if (self->ports_.copyToClipboard) self->ports_.copyToClipboard(self->order_.checkoutUrl);
                       showToast(localizedMessage("Payment link copied; paste it into a browser to open it", "payLinkCopied"),
                                 std::nullopt, false, std::chrono::milliseconds(2000));
                     });
  reopen_ = makeButton(ButtonKind::outlined, localizedMessage("Reopen the payment page", "payReopen"),
                       QStringLiteral("paymentReopen"), [self] {
                         // The flag is set before the launch, so a second click does nothing while
                         // one launch is under way, and runLaunch() clears it. The watch is not
                         // started again.
                         if (!self || self->opening_ || self->finished_) return;
                         self->opening_ = true;
                         self->refresh();
                         runLaunch(self, self->order_.checkoutUrl, self->ports_);
                       });
  paid_ = makeButton(ButtonKind::filled, localizedMessage("I have paid", "payIHavePaid"), QStringLiteral("paymentPaid"), [self] {
    if (self) self->checkOnce();
  });
  // The link's two buttons stand under the line, the answers in the action row.
  auto* linkRow = new QHBoxLayout;
  linkRow->setSpacing(space::sm);
  linkRow->addStretch(1);
  linkRow->addWidget(reopen_);
  linkRow->addWidget(copy_);
  linkRow->addStretch(1);
  column->addLayout(linkRow);
  for (QPushButton* b : {cancel_, paid_}) actions()->addWidget(b);
  // Coming back from the browser is a likely moment for a finished payment, so it triggers a
  // reading without a click. The handle is kept in foreground_ so that the callbacks last as long
  // as the page.
  if (ports_.watchForeground)
    foreground_ = ports_.watchForeground([self](bool foreground) {
      if (self && foreground && !self->finished_) self->checkOnce();
    });
  refresh();
}

PaymentPage::~PaymentPage() = default;

// Neither task is awaited here, so a slow launch does not hold up the watch.
void PaymentPage::start() {
  QPointer<PaymentPage> self(this);
  runWatch(self, order_.tradeno, ports_);
  runLaunch(self, order_.checkoutUrl, ports_);
}

QString PaymentPage::message() const { return message_->text(); }

void PaymentPage::setMessage(const QString& text) {
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

// Must run after each change of the three flags. While opening, the link buttons are hidden; while
// checking, they stay and only the paid button is disabled; once finished, only Cancel remains.
void PaymentPage::refresh() {
  const bool busy = opening_ || checking_;
  spinner_->setVisible(busy);
  spinner_->setSpinning(busy);
  icon_->setVisible(!busy);
  paid_->setVisible(!finished_);
  paid_->setEnabled(!checking_);
  reopen_->setVisible(!opening_ && !finished_);
  copy_->setVisible(!opening_ && !finished_);
}

void PaymentPage::finish(const OrderStatus& status) {
  // Set before the route closes, so the watch is told to stop listening and late readings no
  // longer change the page.
  finished_ = true;
  refresh();
  if (route_) route_->close(toVariant(status));
}

void PaymentPage::handle(const OrderStatus& status) {
  // The reading is kept even when the page is hidden or finished, but only a visible, unfinished
  // page acts on it. A status without a branch below leaves the message as it is.
  last_ = status;
  if (!isVisible() || finished_) return;
  if (isFinal(status.status)) {
    finish(status);
    return;
  }
  if (status.status == QLatin1String("payment_received"))
    setMessage(localizedMessage("Payment received; the plan is being activated...", "payReceived"));
  else if (status.status == QLatin1String("timeout"))
    setMessage(localizedMessage("Waiting for the payment result...", "payWaiting"));
}

// The watch stopped without a final status. The page stays open and the paid button still works; a
// buyer whose payment has arrived is warned not to pay twice.
void PaymentPage::watchEnded() {
  if (finished_ || !isVisible()) return;
  if (last_ && last_->status == QLatin1String("payment_received"))
    setMessage(localizedMessage("The plan is still being activated. If you have paid, do not buy again; later click the refresh "
                    "icon on the account card of the home page (dashboard) to check",
                    "payPendingHint"));
  else
    setMessage(localizedMessage("Checking has ended; click a button below to confirm", "payPollEnded"));
}

void PaymentPage::checkOnce() {
  // A click and a return to the foreground can come close together; while one check runs, the
  // second is dropped.
  if (finished_ || checking_) return;
  checking_ = true;
  setMessage(localizedMessage("Checking...", "payChecking"));
  refresh();
  runCheck(QPointer<PaymentPage>(this), order_.tradeno, ports_);
}

QCoro::Task<> PaymentPage::runWatch(QPointer<PaymentPage> self, QString tradeno, PaymentPagePorts ports) {
  if (!ports.watch) co_return;
  try {
    auto watching = ports.watch(
        tradeno,
        [self](OrderStatus s) {
          if (self) self->handle(s);
        },
        [self] { return self && !self->finished_; });
    // Polling goes on only while the listening callback answers true, which ends with the page or
    // with finished_.
    const OrderStatus end = co_await std::move(watching);
    if (!self) co_return;
    // The stream's own end ("timeout") is a reading too.
    if (end.status == QLatin1String("timeout")) self->last_ = self->last_.value_or(end);
    // The callback may have delivered this status already; then finished_ is set and handle()
    // merely stores it again.
    if (isFinal(end.status)) {
      self->handle(end);
      co_return;
    }
    // A closing "timeout" fills last_ only if it was empty. After an earlier "payment_received"
    // that reading survives, and the warning against a second purchase is shown.
    self->watchEnded();
  } catch (...) {
    // A watch that fails is treated like one that ran out, so the buyer can still check by hand.
    appLog(QStringLiteral("[PaymentConfirm] order watch failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
    if (self) self->watchEnded();
  }
}

QCoro::Task<> PaymentPage::runLaunch(QPointer<PaymentPage> self, QString url, PaymentPagePorts ports) {
  // Stays false without a launch port too; the page then shows the failure text and offers the
  // link buttons.
  bool opened = false;
  try {
    if (ports.launch) {
      auto launching = ports.launch(url);
      opened = co_await std::move(launching);
    }
  } catch (...) {
    // A launcher that throws did not open anything.
    opened = false;
  }
  if (!self) co_return;
  self->opening_ = false;
  if (!self->finished_)
    self->setMessage(opened ? localizedMessage("The payment page is open; the payment is detected automatically once it is "
                                   "made...",
                                   "payOpened")
                            : localizedMessage("Cannot open the payment page; click a button below to try again", "payOpenFailed"));
  self->refresh();
}

QCoro::Task<> PaymentPage::runCheck(QPointer<PaymentPage> self, QString tradeno, PaymentPagePorts ports) {
  // Stays empty when the port is missing or the check throws, and is then reported as no payment
  // detected yet.
  std::optional<OrderStatus> status;
  try {
    if (ports.checkOnce) {
      auto checking = ports.checkOnce(tradeno);
      status = co_await std::move(checking);
    }
  } catch (...) {
    appLog(QStringLiteral("[PaymentConfirm] order check failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (!self) co_return;
  // Cleared before handle(), because a final status calls refresh() from there and closes the
  // page.
  self->checking_ = false;
  if (status) self->handle(*status);
  // handle() may have closed the route and the page with it, so self is tested a second time.
  if (!self || self->finished_ || !self->isVisible()) co_return;
  if (!status || status->status != QLatin1String("payment_received"))
    self->setMessage(localizedMessage("No payment detected yet; please wait", "payNotYet"));
  self->refresh();
}

QCoro::Task<std::optional<OrderStatus>> showPaymentPage(QPointer<QWidget> over, OrderPrepareResult order,
                                                        PaymentPagePorts ports) {
  auto& pages = openPages();
  if (auto open = pages.value(order.tradeno)) {
    open->raise();
    open->activateWindow();
    co_return std::nullopt;
  }
  const QString tradeno = order.tradeno;
  QPointer<PaymentPage> page;
  std::function<QWidget*(DialogRoute&)> builder = [&page, order, ports, tradeno](DialogRoute& route) {
    // The route exists only from here on, so this is where the order is entered as open.
    openPages().insert(tradeno, &route);
    auto* card = new PaymentPage(route, order, ports);
    page = card;
    // handle() acts only on a visible page, and a direct start could deliver a reading before the
    // card is even returned. With the card as context, the timer does not fire once the card is
    // destroyed.
    QTimer::singleShot(0, card, [card] { card->start(); });
    return card;
  };
  auto shown = showAppDialogRoute(std::move(builder), over);
  const std::optional<QVariant> result = co_await std::move(shown);
  // Frees the trade number once the page has closed, so the same order can be opened again.
  openPages().remove(tradeno);
  if (!result) co_return std::nullopt;
  co_return fromVariant(*result);
}

}  // namespace quorvex
