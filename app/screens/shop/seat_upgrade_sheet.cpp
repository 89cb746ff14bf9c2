/*
 * Lets the user raise a plan's seat count, see the price of that size and pay it. The state is the
 * offer in preview_, the chosen payType_ and the flags quoting_ and submitting_; after changing
 * them the code calls render(), which redraws the widgets from that state. A size step goes
 * through requestPreview to runPreview, which swaps in a new offer; confirm goes to runConfirm,
 * which hands the offer and a host to the injected upgrade flow. Both coroutines hold a weak
 * pointer to alive_ and leave without touching members once the sheet is gone.
 * openSeatUpgradeSheet turns the done signal into its answer.
 */
#include "screens/shop/seat_upgrade_sheet.h"

#include <qcoro/qcorosignal.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "screens/shop/payment_method_selector.h"
#include "screens/shop/seat_view_kit.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/sheets.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

// The flow's view of the sheet: its notices go to the sheet's line, the
// rest to the shop page. A split page opens once the sheet has closed.
class SheetFlowHost final : public ShopFlowHost {
 public:
  // The sheet is held weakly because the host can outlive it: runConfirm keeps the host for as
  // long as the flow runs. The forwarding methods rely on a set page pointer, so the sheet's
  // constructor builds a host just when pageHost is set.
  SheetFlowHost(SeatUpgradeSheet* sheet, std::shared_ptr<ShopFlowHost> page) : sheet_(sheet), page_(std::move(page)) {}
  // Turns false as soon as the sheet is destroyed, even if the shop page is still there, so a flow
  // that asks learns that its starting point is gone.
  bool mounted() const override { return sheet_ && page_ && page_->mounted(); }
  // Also on the page: a success notice outlives the sheet it closes.
  void message(const QString& text, int seconds) override {
    if (sheet_) sheet_->setMessage(text);
    if (page_) page_->message(text, seconds);
  }
  // Leaves the text standing; the sheet's line is emptied when the next quote or confirmation
  // starts.
  void hideMessage() override {}
  QCoro::Task<std::optional<QString>> dialog(ShopDialog dialog) override { return page_->dialog(std::move(dialog)); }
  QCoro::Task<std::optional<SeatSelection>> confirmSheet(CustomPlanQuote quote) override {
    return page_->confirmSheet(std::move(quote));
  }
  QCoro::Task<std::optional<OrderStatus>> paymentPage(OrderPrepareResult order) override {
    return page_->paymentPage(std::move(order));
  }
  QCoro::Task<> splitPage(qint64 intentId) override {
    // Emitted before the page is asked for its split page, so the sheet's route is told to close
    // first. It reports true because the order goes on there.
    if (sheet_) emit sheet_->done(true);
    return page_->splitPage(intentId);
  }
  void showSyncProgress() override { page_->showSyncProgress(); }
  void closeSyncProgress() override { page_->closeSyncProgress(); }

 private:
  QPointer<SeatUpgradeSheet> sheet_;
  std::shared_ptr<ShopFlowHost> page_;
};

// The stretch pushes the value to the right edge. seatLabel turns wrapping on, so it is taken off
// again here to keep an amount on one line.
QHBoxLayout* priceRow(QLabel* name, QLabel* value) {
  auto* row = new QHBoxLayout;
  row->addWidget(name);
  row->addStretch(1);
  value->setWordWrap(false);
  row->addWidget(value);
  return row;
}

}  // namespace

SeatUpgradeSheet::SeatUpgradeSheet(SeatUpgradePreview preview, qint64 balanceFen, SeatUpgradePorts ports,
                                   QWidget* parent)
    : QWidget(parent), preview_(std::move(preview)), balanceFen_(balanceFen), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("seatUpgradeSheet"));
  // Balance is preselected without a look at the offer's options; confirm() checks the choice
  // before the flow starts.
  payType_ = kPayBalance;
  // Without a page host flowHost_ stays empty and confirm() starts no flow.
  if (ports_.pageHost) flowHost_ = std::make_shared<SheetFlowHost>(this, ports_.pageHost);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::xl, 0, space::xl, space::lg);
  column->setSpacing(space::md);
  current_ = seatLabel(QString(), TextRole::bodyMedium, this);
  tintText(current_, Theme::current().scheme().onSurfaceVariant);
  column->addWidget(current_);

  auto* targetRow = new QHBoxLayout;
  targetRow->addWidget(seatLabel(localizedMessage("Target size", "seatTargetSize"), TextRole::bodyLarge, this));
  targetRow->addStretch(1);
  minus_ = outlinedButton(QStringLiteral("−"), QStringLiteral("seatMinus"), [this] { step(-1); });
  plus_ = outlinedButton(QStringLiteral("+"), QStringLiteral("seatPlus"), [this] { step(1); });
  target_ = seatLabel(QString(), TextRole::titleMedium, this, true);
  target_->setAlignment(Qt::AlignCenter);
  target_->setMinimumWidth(48);
  targetRow->addWidget(minus_);
  targetRow->addWidget(target_);
  targetRow->addWidget(plus_);
  column->addLayout(targetRow);

  auto* box = new NoticeBox(NoticeTone::info, this);
  tierPrice_ = seatLabel(QString(), TextRole::bodyMedium, box);
  credit_ = seatLabel(QString(), TextRole::bodyMedium, box);
  topup_ = seatLabel(QString(), TextRole::titleMedium, box, true);
  tierName_ = seatLabel(QString(), TextRole::bodyMedium, box);
  box->column()->addLayout(priceRow(tierName_, tierPrice_));
  box->column()->addLayout(
      priceRow(seatLabel(localizedMessage("Credit for the time left", "seatCredit"), TextRole::bodyMedium, box), credit_));
  auto* line = new QFrame(box);
  line->setFrameShape(QFrame::HLine);
  box->column()->addWidget(line);
  box->column()->addLayout(priceRow(seatLabel(localizedMessage("To pay", "seatToPay"), TextRole::titleSmall, box, true), topup_));
  column->addWidget(box);

  selector_ = new PaymentMethodSelector(preview_.paymentOptions, balanceFen_,
                                        [this](const QString& key) { choosePayType(key); }, this);
  column->addWidget(selector_);
  message_ = seatLabel(QString(), TextRole::bodySmall, this);
  message_->setObjectName(QStringLiteral("upgradeMessage"));
  tintText(message_, Theme::current().scheme().error);
  column->addWidget(message_);
  confirm_ = filledButton(QString(), QStringLiteral("confirmUpgrade"), [this] { confirm(); });
  column->addWidget(confirm_);
  QLabel* footer = seatLabel(localizedMessage("The plan runs one year again from the day you pay; the price includes that renewal.", "seatUpgradeFooter"),
                             TextRole::bodySmall, this);
  tintText(footer, Theme::current().scheme().onSurfaceVariant);
  column->addWidget(footer);
  // Comes last, as render() writes to the widgets created above.
  render();
}

SeatUpgradeSheet::~SeatUpgradeSheet() = default;

QString SeatUpgradeSheet::message() const { return message_->text(); }

// An empty text also hides the line, so it leaves no gap in the column.
void SeatUpgradeSheet::setMessage(const QString& text) {
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

void SeatUpgradeSheet::choosePayType(const QString& key) {
  payType_ = key;
  render();
}

// Counts from the size of the last confirmed offer. With 5 current seats and a maximum of 10, a
// target of 6 cannot step down (5 is not above 5) and a target of 10 cannot step up.
void SeatUpgradeSheet::step(int by) {
  const qint64 target = preview_.targetSeats + by;
  if (quoting_ || target <= preview_.currentSeats || target > preview_.seatMax) return;
  requestPreview(target);
}

// One quote runs at a time, and none starts during a payment unless forced. force does not
// override a quote already under way.
void SeatUpgradeSheet::requestPreview(qint64 target, bool force) {
  if (quoting_ || (submitting_ && !force) || !ports_.fetchPreview) return;
  runPreview(target);
}

// Asks for the price of a size and replaces the offer when the answer can be read. Until then
// preview_ still holds the old offer, so a failed quote brings back the old size and price.
QCoro::Task<> SeatUpgradeSheet::runPreview(qint64 target) {
  std::weak_ptr<int> alive = alive_;
  const int generation = ++generation_;
  quoting_ = true;
  setMessage(QString());
  render();
  auto asking = ports_.fetchPreview(target);
  const ShopCallResult answer = co_await std::move(asking);
  // The weak pointer must be tested first: generation_ is a member and may be read just while the
  // sheet lives. An answer to an older question is dropped.
  if (alive.expired() || generation != generation_) co_return;
  quoting_ = false;
  // A refused call and an unreadable answer both end as nullopt and share the path that keeps the
  // old offer.
  const std::optional<SeatUpgradePreview> next = answer.ok() ? readSeatUpgradePreview(answer.data) : std::nullopt;
  if (next) {
    preview_ = *next;
    // The new offer may no longer allow the chosen method. The choice then moves to balance if the
    // offer has it, else to Alipay.
    if (resolvePaymentRoute(preview_.paymentOptions, payType_) == SeatPaymentLane::none)
      payType_ = preview_.paymentOptions.balance ? kPayBalance : kPayAlipay;
  } else {
    // The last price the service confirmed stays on screen.
    setMessage(!answer.ok() && !answer.message.isEmpty() ? answer.message
                                                         : localizedMessage("No quote can be made right now", "seatNoQuoteNow"));
  }
  render();
}

void SeatUpgradeSheet::confirm() {
  if (submitting_ || quoting_) return;
  // Needed although runPreview corrects the choice: the preselected balance has not been checked
  // against the first offer.
  if (resolvePaymentRoute(preview_.paymentOptions, payType_) == SeatPaymentLane::none) {
    setMessage(localizedMessage("This payment method is not available, please choose another", "seatPayTypeUnavailable"));
    return;
  }
  if (!ports_.confirm || !flowHost_) return;
  runConfirm();
}

QCoro::Task<> SeatUpgradeSheet::runConfirm() {
  std::weak_ptr<int> alive = alive_;
  // Held here: the flow keeps using its host after this sheet is gone.
  const std::shared_ptr<ShopFlowHost> host = flowHost_;
  submitting_ = true;
  setMessage(QString());
  render();
  // The flow gets its own copy of the offer on screen, so the price it pays is the one the user
  // saw.
  auto upgrading = ports_.confirm(host.get(), preview_, payType_);
  const SeatUpgradeOutcome outcome = co_await std::move(upgrading);
  if (alive.expired()) co_return;
  if (outcome == SeatUpgradeOutcome::priceChanged) {
    // The fresh offer replaces the one refused; the user confirms again.
    auto repricing = runPreview(preview_.targetSeats);
    // submitting_ stays true through the new quote, which keeps the confirm button disabled.
    // runPreview is called directly because requestPreview turns away a plain request during a
    // submission.
    co_await std::move(repricing);
    if (alive.expired()) co_return;
  }
  submitting_ = false;
  render();
  // The last step, since a receiver may close the sheet in answer to it. Other outcomes leave the
  // sheet open for another try.
  if (outcome == SeatUpgradeOutcome::closes) emit done(true);
}

void SeatUpgradeSheet::render() {
  current_->setText(localizedMessage("Now %1 people · %2 days left", "seatUpgradeCurrent")
                        .arg(preview_.currentSeats)
                        .arg(preview_.remainingDays));
  target_->setText(quoting_ ? QStringLiteral("…") : QString::number(preview_.targetSeats));
  // The same limits as in step(): with 5 current seats, minus is enabled from a target of 7 (6 <
  // 7) and disabled at 6.
  minus_->setEnabled(!quoting_ && preview_.currentSeats + 1 < preview_.targetSeats);
  plus_->setEnabled(!quoting_ && preview_.targetSeats < preview_.seatMax);
  tierName_->setText(localizedMessage("Yearly price for %1 people", "seatTierYearPrice").arg(preview_.targetSeats));
  tierPrice_->setText(preview_.targetPriceText);
  credit_->setText(QStringLiteral("−") + preview_.creditText);
  topup_->setText(preview_.topupText);
  selector_->setOptions(preview_.paymentOptions, balanceFen_);
  selector_->setSelected(payType_);
  message_->setVisible(!message_->text().isEmpty());
  confirm_->setText(submitting_ ? localizedMessage("Processing…", "seatProcessing")
                                : localizedMessage("Confirm and pay %1", "seatConfirmTopup").arg(preview_.topupText));
  confirm_->setEnabled(!submitting_ && !quoting_);
}

// Waits until the route has closed, however that happens. The answer starts as false and changes
// just through done, so dismissing the sheet counts as no upgrade.
QCoro::Task<bool> openSeatUpgradeSheet(QPointer<QWidget> page, SeatUpgradePreview preview, qint64 balanceFen,
                                       SeatUpgradePorts ports) {
  if (!page) co_return false;
  auto* sheet = new SeatUpgradeSheet(std::move(preview), balanceFen, std::move(ports));
  QPointer<SheetRoute> route = openSeatSheet(page, localizedMessage("Add seats", "seatAddSeats"), sheet);
  auto result = std::make_shared<bool>(false);
  // The result is shared between this coroutine and the handler. The route as context object ends
  // the connection when the route is destroyed.
  QObject::connect(sheet, &SeatUpgradeSheet::done, route, [result, route](bool upgraded) {
    *result = upgraded;
    if (route) route->closeSheet();
  });
  co_await qCoro(route.data(), &SheetRoute::closed);
  co_return *result;
}

}  // namespace quorvex
