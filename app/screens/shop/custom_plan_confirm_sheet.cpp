/*
 * Lets the buyer of a custom plan pick a payment method, try a coupon and confirm the amount. The
 * state is the quote, the applied coupon check, the chosen method and two flags for the coupon
 * entry; handlers change it and then call render(), which derives the texts, visibility and
 * enabled states from it. Amount, payment options and lane are computed on demand, so an applied
 * or removed coupon changes them together. openSeatConfirmSheet() wraps the sheet in a route and
 * hands the selection to its awaiting caller.
 */
#include "screens/shop/custom_plan_confirm_sheet.h"

#include <QFontMetrics>

#include <qcoro/qcorosignal.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "screens/shop/payment_method_selector.h"
#include "screens/shop/seat_view_kit.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/sheets.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

CustomPlanConfirmSheet::CustomPlanConfirmSheet(CustomPlanQuote quote, qint64 splitThresholdFen, qint64 balanceFen,
                                               CustomCouponChecker checker, QWidget* parent)
    : QWidget(parent),
      quote_(std::move(quote)),
      thresholdFen_(splitThresholdFen),
      balanceFen_(balanceFen),
      checker_(std::move(checker)) {
  setObjectName(QStringLiteral("customPlanConfirmSheet"));
  // Chosen from the quote's own options, as no coupon can be applied yet.
  payType_ = defaultPaymentMethod(quote_.paymentOptions, balanceFen_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::xl, space::lg, space::xl, space::xl);
  column->setSpacing(space::md);
  column->addWidget(seatLabel(quote_.name.isEmpty() ? localizedMessage("Custom team plan", "seatPlanFallback") : quote_.name,
                              TextRole::titleMedium, this, true));
  auto* priceRow = new QHBoxLayout;
  priceRow->setSpacing(space::sm);
  price_ = seatLabel(QString(), TextRole::headlineSmall, this, true);
  price_->setWordWrap(false);
  priceRow->addWidget(price_, 0, Qt::AlignBottom);
  couponNote_ = seatLabel(QString(), TextRole::labelSmall, this);
  tintText(couponNote_, statusColorsFor(Theme::current().scheme()).success.color);
  priceRow->addWidget(couponNote_, 1, Qt::AlignBottom);
  column->addLayout(priceRow);

  openCoupon_ = textButton(localizedMessage("Use a coupon code", "seatUseCoupon"), QStringLiteral("useCoupon"),
                           [this] { openCouponEntry(); });
  openCoupon_->setIcon(icon(IconName::gift, Theme::current().scheme().primary, 16));
  column->addWidget(openCoupon_, 0, Qt::AlignLeft);
  couponRow_ = new QWidget(this);
  auto* couponColumn = new QVBoxLayout(couponRow_);
  couponColumn->setContentsMargins(0, 0, 0, 0);
  couponColumn->setSpacing(space::xs);
  auto* fieldRow = new QHBoxLayout;
  fieldRow->setSpacing(space::sm);
  couponField_ = new QLineEdit(couponRow_);
  couponField_->setObjectName(QStringLiteral("couponField"));
  couponField_->setPlaceholderText(localizedMessage("Enter the enterprise coupon code", "seatCouponHint"));
  fieldRow->addWidget(couponField_, 1);
  verify_ = tonalButton(localizedMessage("Verify", "seatVerify"), QStringLiteral("verifyCoupon"), [this] { verify(); });
  remove_ = textButton(localizedMessage("Remove", "seatRemoveCoupon"), QStringLiteral("removeCoupon"), [this] { removeCoupon(); });
  fieldRow->addWidget(verify_);
  fieldRow->addWidget(remove_);
  couponColumn->addLayout(fieldRow);
  couponError_ = seatLabel(QString(), TextRole::bodySmall, couponRow_);
  tintText(couponError_, Theme::current().scheme().error);
  // Its line is kept while the row is open: nothing below moves when a check answers.
  couponError_->setMinimumHeight(QFontMetrics(couponError_->font()).lineSpacing());
  couponColumn->addWidget(couponError_);
  column->addWidget(couponRow_);

  selector_ = new PaymentMethodSelector(quote_.paymentOptions, balanceFen_,
                                        [this](const QString& key) { choosePayType(key); }, this);
  column->addWidget(selector_);
  splitNotice_ = seatLabel(QString(), TextRole::labelSmall, this);
  tintText(splitNotice_, statusColorsFor(Theme::current().scheme()).warning.color);
  column->addWidget(splitNotice_);
  confirm_ = filledButton(QString(), QStringLiteral("confirmPay"), [this] { confirm(); });
  column->addWidget(confirm_);
  // Comes last because render() writes to the widgets made above; it fills the labels created
  // empty and hides the coupon row.
  render();
}

CustomPlanConfirmSheet::~CustomPlanConfirmSheet() = default;

// An applied coupon's options replace the quote's as a whole; the two are not merged.
std::optional<PaymentOptions> CustomPlanConfirmSheet::effectiveOptions() const {
  return applied_ ? applied_->paymentOptions : quote_.paymentOptions;
}

// In fen, a hundredth of a yuan. A quote of 12,000 with a coupon charging 9,900 gives 9,900, and
// 12,000 again once the coupon is removed.
qint64 CustomPlanConfirmSheet::amountFen() const {
  return applied_ && applied_->chargedAmountFen ? *applied_->chargedAmountFen : quote_.priceFen;
}

SeatPaymentLane CustomPlanConfirmSheet::route() const { return resolvePaymentRoute(effectiveOptions(), payType_); }

// A threshold of 0 or less means no splitting: the count is 0 and the notice stays hidden.
qint64 CustomPlanConfirmSheet::chunkCount() const { return thresholdFen_ > 0 ? chunkEstimate(amountFen(), thresholdFen_) : 0; }

void CustomPlanConfirmSheet::choosePayType(const QString& key) {
  payType_ = key;
  render();
}

void CustomPlanConfirmSheet::openCouponEntry() {
  entryOpen_ = true;
  render();
  couponField_->setFocus();
}

void CustomPlanConfirmSheet::verify() {
  const QString coupon = couponField_->text().trimmed();
  // One check at a time, and an applied coupon has to be removed before another is tried.
  if (coupon.isEmpty() || checking_ || applied_ || !checker_) return;
  // Set before runCheck(), since a checker that answers without suspending reaches apply() inside
  // that call; setting it afterwards would leave the sheet checking for good.
  checking_ = true;
  couponError_->clear();
  render();
  runCheck(coupon);
}

// The coupon is taken by value because the coroutine outlives verify()'s local string.
QCoro::Task<> CustomPlanConfirmSheet::runCheck(QString coupon) {
  std::weak_ptr<int> alive = alive_;
  QPointer<CustomPlanConfirmSheet> self = this;
  auto asking = checker_(coupon, quote_.shopId);
  const ShopCallResult answer = co_await std::move(asking);
  // The sheet may be closed while the checker is asking; its answer is then dropped without
  // touching members.
  if (alive.expired() || !self) co_return;
  apply(answer, coupon);
}

// Ends a check in one of three ways: a valid coupon with a price is applied, a refused coupon or
// failed call clears the coupon, and an answer that cannot be used only shows the error. In each
// case the typed text stays in the field for another try.
void CustomPlanConfirmSheet::apply(const ShopCallResult& answer, const QString& coupon) {
  checking_ = false;
  const QString failed = localizedMessage("The coupon check failed", "seatCouponCheckFailed");
  if (answer.ok() && answer.data.is_object()) {
    std::optional<CustomPlanCouponCheck> check;
    try {
      // A read error leaves `check` empty, which the next test treats like a valid coupon without
      // a price.
      check = readCustomPlanCouponCheck(answer.data);
    } catch (const JsonReadError&) {
    }
    if (!check || (check->valid && !check->chargedAmountFen)) {
      // No price to charge (or an unreadable answer): the last confirmed
      // price stays, rather than a charge of 0.
      couponError_->setText(failed);
    } else if (check->valid) {
      // Stored before effectiveOptions() is asked below, so that the method is tested against the
      // coupon's options and not the quote's.
      applied_ = check;
      couponCode_ = coupon;
      couponError_->clear();
      const std::optional<PaymentOptions> options = effectiveOptions();
      // Paying by balance moves to Alipay when the coupon's options do not offer balance. Another
      // method stays chosen, and route() judges it again in render().
      if (payType_ == kPayBalance && !(options && options->balance)) payType_ = kPayAlipay;
    } else {
      applied_.reset();
      couponCode_.clear();
      couponError_->setText(check->message.isEmpty() ? localizedMessage("The coupon code is not valid", "seatCouponInvalid")
                                                     : check->message);
    }
  } else {
    applied_.reset();
    couponCode_.clear();
    couponError_->setText(answer.message.isEmpty() ? failed : answer.message);
  }
  render();
}

// The entry row stays open for another code. A method switched by the coupon is not switched back:
// a buyer moved from balance to Alipay remains on Alipay.
void CustomPlanConfirmSheet::removeCoupon() {
  applied_.reset();
  couponCode_.clear();
  couponError_->clear();
  couponField_->clear();
  render();
}

void CustomPlanConfirmSheet::confirm() {
  const SeatPaymentLane lane = route();
  // The lane is worked out afresh here, and a disabled button also stops a second call, so one
  // press emits one selection.
  if (lane == SeatPaymentLane::none || !confirm_->isEnabled()) return;
  // Sent once: the sheet closes with it.
  confirm_->setEnabled(false);
  // Carries the amount as displayed, coupon included; the code is passed only while its check is
  // applied.
  emit confirmed(SeatSelection{lane, payType_, applied_ ? couponCode_ : QString(), amountFen()});
}

// Safe to repeat, as it reads state and writes only to widgets. A handler that changes state must
// call it, or the price, the button and the lane shown fall out of step.
void CustomPlanConfirmSheet::render() {
  const qint64 amount = amountFen();
  price_->setText(yuanText(amount));
  couponNote_->setVisible(applied_.has_value());
  if (applied_)
    couponNote_->setText(localizedMessage("Coupon applied (was %1)", "seatCouponApplied").arg(yuanText(applied_->originalPriceFen)));
  openCoupon_->setVisible(!entryOpen_);
  couponRow_->setVisible(entryOpen_);
  // Locked during a check and while a coupon is applied, so the text shown stays the code that was
  // checked.
  couponField_->setReadOnly(checking_ || applied_);
  verify_->setVisible(!applied_);
  verify_->setEnabled(!checking_);
  verify_->setText(checking_ ? QStringLiteral("…") : localizedMessage("Verify", "seatVerify"));
  remove_->setVisible(applied_.has_value());
  selector_->setOptions(effectiveOptions(), balanceFen_);
  selector_->setSelected(payType_);
  const SeatPaymentLane lane = route();
  const qint64 chunks = chunkCount();
  // Needs both the split lane and more than one payment: an estimate of 1 shows no notice even on
  // that lane.
  splitNotice_->setVisible(lane == SeatPaymentLane::split && chunks > 1);
  splitNotice_->setText(localizedMessage("The amount is above the single-payment limit and is split into about %1 payments (as actually created)", "seatSplitNotice")
                            .arg(chunks));
  // Without a lane the button names the reason and is disabled; picking a method that has one
  // enables it again through choosePayType().
  if (lane == SeatPaymentLane::none) {
    confirm_->setText(localizedMessage("This payment method is not available", "seatPayUnavailable"));
    confirm_->setEnabled(false);
  } else {
    confirm_->setText(localizedMessage("Confirm and pay %1", "seatConfirmPay").arg(yuanText(amount)));
    confirm_->setEnabled(true);
  }
}

// Gives the selection, or none if the page is already gone or the sheet closes without a
// confirmation.
QCoro::Task<std::optional<SeatSelection>> openSeatConfirmSheet(QPointer<QWidget> page, CustomPlanQuote quote,
                                                               qint64 splitThresholdFen, qint64 balanceFen,
                                                               CustomCouponChecker checker) {
  if (!page) co_return std::nullopt;
  auto* sheet = new CustomPlanConfirmSheet(std::move(quote), splitThresholdFen, balanceFen, std::move(checker));
  QPointer<SheetRoute> route = openSeatSheet(page, localizedMessage("Confirm purchase", "shopConfirmPurchase"), sheet);
  // Shared by the signal handler and this coroutine, so the handler's copy stays valid however
  // long the connection lasts.
  auto result = std::make_shared<std::optional<SeatSelection>>();
  QObject::connect(sheet, &CustomPlanConfirmSheet::confirmed, route, [result, route](SeatSelection s) {
    *result = std::move(s);
    // Closing comes after the result is stored: the wait below resumes on `closed` and reads it
    // then.
    if (route) route->closeSheet();
  });
  co_await qCoro(route.data(), &SheetRoute::closed);
  co_return *result;
}

}  // namespace quorvex
