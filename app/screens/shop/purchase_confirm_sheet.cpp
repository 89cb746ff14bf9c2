/*
 * Lets the user confirm one purchase, with an optional coupon check and a choice between the
 * balance and other methods. Taps and coupon answers change the members first and then call
 * refresh(), which writes the whole state back into the widgets. A coupon can change the amount,
 * and the amount decides whether the balance may be used, so the payment method is looked at again
 * after each answer. A check runs as a coroutine that may outlive the sheet and therefore holds
 * only a guarded pointer to it. The opening coroutine returns the confirmed choice once the sheet
 * has closed.
 */
#include "screens/shop/purchase_confirm_sheet.h"

#include <QFontMetrics>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/async/shared_task.h"
#include "l10n/localized_message.h"
#include "screens/shop/payment_method_selector.h"
#include "screens/shop/shop_page_model.h"
#include "ui_common/page/sheets.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// Keeps the alpha channel, which the plain name() drops: opaque red becomes #ffff0000, a form that
// style sheets read as alpha, red, green, blue.
QString colour(const QColor& c) { return c.name(QColor::HexArgb); }

}  // namespace

// Widgets whose content depends on the state are created blank here and filled by the refresh() at
// the end. The plan parameter has been moved from, so the body reads plan_.
PurchaseConfirmSheet::PurchaseConfirmSheet(CatalogPlan plan, qint64 balanceFen, bool balanceAllowed,
                                           CouponChecker check, std::function<void(PurchaseChoice)> onConfirm,
                                           QWidget* parent)
    : QWidget(parent),
      plan_(std::move(plan)),
      balanceFen_(balanceFen),
      balanceAllowed_(balanceAllowed),
      check_(std::move(check)),
      onConfirm_(std::move(onConfirm)) {
  setObjectName(QStringLiteral("purchaseConfirmSheet"));
  const Theme& theme = Theme::current();
  const ColorScheme& scheme = theme.scheme();
  // The first choice is made against the plan's own price, as no coupon has been checked yet: the
  // balance if it covers that price, otherwise Alipay.
  payType_ = balanceCovers(balanceAllowed_, balanceFen_, plan_.priceFen) ? kPayBalance : kPayAlipay;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::xl, 0, space::xl, space::xxl);
  column->setSpacing(space::md);

  // The price card.
  auto* priceCard = new SharedCard(nullptr);
  priceCard->setObjectName(QStringLiteral("confirmPriceCard"));
  priceCard->column()->setContentsMargins(space::lg, space::md, space::lg, space::md);
  priceCard->column()->setSpacing(space::xs);
  QLabel* name = roleLabel(plan_.name, TextRole::titleMedium, QStringLiteral("confirmPlanName"));
  // At most four lines of the name are shown, measured in the label's own font.
  name->setMaximumHeight(name->fontMetrics().lineSpacing() * 4 + space::xxs);
  priceCard->column()->addWidget(name);
  // Struck through only when it is above the current price, and never for a legacy plan.
  if (plan_.originalPriceFen > plan_.priceFen && !plan_.isLegacy) {
    QLabel* original = roleLabel(localizedMessage(QStringLiteral("Original price "), QStringLiteral("shopOriginalPrice")) +
                                     yuanText(plan_.originalPriceFen),
                                 TextRole::bodySmall, QStringLiteral("confirmOriginalPrice"), true);
    QFont struck = original->font();
    struck.setStrikeOut(true);
    original->setFont(struck);
    priceCard->column()->addWidget(original);
  }
  auto* priceRow = new QHBoxLayout;
  priceRow->setSpacing(space::sm);
  price_ = roleLabel(QString(), TextRole::headlineSmall, QStringLiteral("confirmAmount"));
  price_->setWordWrap(false);
  price_->setStyleSheet(QStringLiteral("font-weight: 700;"));
  priceRow->addWidget(price_);
  const StatusColor danger = theme.status().danger;
  percent_ = plainLabel();
  percent_->setObjectName(QStringLiteral("confirmPercent"));
  // The places are filled in ascending order, so the two colours must come first, then the radius,
  // then the vertical and the horizontal padding.
  percent_->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: %3px; padding: %4px %5px;")
                              .arg(colour(danger.color), colour(danger.onColor))
                              .arg(radius::xs)
                              .arg(space::xxs)
                              .arg(space::xs));
  priceRow->addWidget(percent_);
  priceRow->addStretch(1);
  priceCard->column()->addLayout(priceRow);
  if (!plan_.discountTag.isEmpty()) {
    QLabel* tag = roleLabel(plan_.discountTag, TextRole::labelSmall, QStringLiteral("confirmDiscountTag"));
    tag->setStyleSheet(QStringLiteral("color: %1;").arg(colour(theme.status().warning.color)));
    priceCard->column()->addWidget(tag);
  }
  column->addWidget(priceCard);

  // The coupon block.
  auto* toggleBody = new QWidget;
  auto* toggleRow = new QHBoxLayout(toggleBody);
  toggleRow->setContentsMargins(space::md, space::sm, space::md, space::sm);
  auto* ticket = plainLabel();
  ticket->setPixmap(iconPixmap(IconName::gift, scheme.primary, 20, devicePixelRatioF()));
  toggleRow->addWidget(ticket);
  toggleRow->addWidget(roleLabel(localizedMessage(QStringLiteral("I have a coupon code"), QStringLiteral("shopHaveCoupon")),
                                 TextRole::bodyMedium),
                       1);
  couponArrow_ = plainLabel();
  toggleRow->addWidget(couponArrow_);
  auto* toggle = new SharedCard(toggleBody, [this] { toggleCoupon(); });
  toggle->setObjectName(QStringLiteral("couponToggle"));
  toggle->setCursor(Qt::PointingHandCursor);
  column->addWidget(toggle);

  // Holds the field, the button and the error line together, so that refresh() can show or hide
  // them with one call.
  couponRow_ = new QWidget;
  auto* couponColumn = new QVBoxLayout(couponRow_);
  couponColumn->setContentsMargins(0, 0, 0, 0);
  couponColumn->setSpacing(space::xs);
  auto* fieldRow = new QHBoxLayout;
  fieldRow->setSpacing(space::sm);
  couponField_ = new QLineEdit;
  couponField_->setObjectName(QStringLiteral("couponField"));
  couponField_->setPlaceholderText(localizedMessage(QStringLiteral("Enter the coupon code"), QStringLiteral("shopCouponHint")));
  // textEdited is sent for the user's typing but not for setText(), so setCouponText() has to
  // clear the error itself. The test for an error avoids a full refresh at each key press.
  connect(couponField_, &QLineEdit::textEdited, this, [this] {
    if (couponError_) {
      couponError_.reset();
      refresh();
    }
  });
  fieldRow->addWidget(couponField_, 1);
  verify_ = tonalButton(localizedMessage(QStringLiteral("Verify"), QStringLiteral("shopCouponVerify")),
                        QStringLiteral("couponVerify"), [this] { verify(); });
  fieldRow->addWidget(verify_);
  couponColumn->addLayout(fieldRow);
  couponErrorLabel_ = roleLabel(QString(), TextRole::bodySmall, QStringLiteral("couponError"));
  couponErrorLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(colour(scheme.error)));
  // The message's line is kept while the row is open, so the methods and
  // the pay button below do not jump when a check answers.
  couponErrorLabel_->setMinimumHeight(QFontMetrics(couponErrorLabel_->font()).lineSpacing());
  couponColumn->addWidget(couponErrorLabel_);
  column->addWidget(couponRow_);

  // How to pay: the balance only when it covers the amount.
  column->addWidget(roleLabel(localizedMessage(QStringLiteral("Choose a payment method"), QStringLiteral("shopChoosePayMethod")),
                              TextRole::titleSmall, QStringLiteral("payMethodHeading")));
  // The selector's callback goes through choosePayType() and not straight into payType_, because
  // the text of the pay button depends on the method.
  selector_ = new PaymentMethodSelector(PaymentOptions{balanceUsable(), true, false}, balanceFen_,
                                        [this](const QString& key) { choosePayType(key); });
  column->addWidget(selector_);

  confirm_ = filledButton(QString(), QStringLiteral("confirmPay"), [this] { confirm(); });
  column->addWidget(confirm_);
  QLabel* footer = roleLabel(localizedMessage(QStringLiteral("By clicking pay you agree to the terms of service"),
                                              QStringLiteral("shopTermsFooter")),
                             TextRole::labelSmall, QStringLiteral("confirmFooter"), true);
  footer->setAlignment(Qt::AlignCenter);
  column->addWidget(footer);
  // Has to stay last: it uses nearly every widget created above, including the selector and the
  // pay button.
  refresh();
}

PurchaseConfirmSheet::~PurchaseConfirmSheet() = default;

// Worked out anew at each call from the current amount and never stored, so the answer cannot lag
// behind a coupon that changed the price.
bool PurchaseConfirmSheet::balanceUsable() const { return balanceCovers(balanceAllowed_, balanceFen_, amountFen()); }

void PurchaseConfirmSheet::toggleCoupon() {
  // Closing the row only hides it: the typed text and the result of a check are kept and are there
  // again when it opens.
  couponOpen_ = !couponOpen_;
  refresh();
}

void PurchaseConfirmSheet::setCouponText(const QString& text) {
  couponField_->setText(text);
  if (couponError_) {
    couponError_.reset();
    refresh();
  }
}

void PurchaseConfirmSheet::choosePayType(const QString& key) {
  // Taken as the user's choice without a further test; the balance is among the options only while
  // balanceUsable() holds.
  payType_ = key;
  refresh();
}

void PurchaseConfirmSheet::verify() {
  // One check at a time. The button is disabled meanwhile, but this also stops a call that does
  // not come from the button. An empty field, or a sheet without a checker, ends just below
  // without any message.
  if (checking_) return;
  const QString coupon = couponField_->text().trimmed();
  if (coupon.isEmpty() || !check_) return;
  // Set before the check starts, because an answer could arrive during the start itself.
  // applyCheck() clears the flag, and setting it afterwards would leave the button disabled for
  // good.
  checking_ = true;
  refresh();
  // The check gets copies of all it needs, plus the number of this round, so it can run on without
  // touching the sheet.
  SharedTask<>::start(runCheck(QPointer<PurchaseConfirmSheet>(this), check_, coupon, plan_.id, ++round_));
}

// Takes its arguments by value because they must survive the wait, and reaches the sheet only
// through self. After the wait, self is tested first and the members only then; an answer is also
// dropped when the purchase is already confirmed or a newer round has begun.
QCoro::Task<> PurchaseConfirmSheet::runCheck(QPointer<PurchaseConfirmSheet> self, CouponChecker check, QString coupon,
                                             qint64 planId, int round) {
  // check stays in the coroutine's frame until the answer is there. If it is a lambda that is
  // itself a coroutine, its captures live in that object and would be gone if it were destroyed
  // earlier.
  auto checking = check(coupon, planId);
  const ShopFlows::CouponCheck answer = co_await std::move(checking);
  // An answer after the sheet closed is dropped.
  if (!self || self->confirmed_ || round != self->round_) co_return;
  self->applyCheck(answer);
}

// Takes over the answer in a fixed order: first the coupon's price or its removal, then the
// payment method, which depends on the new amount, and the widgets last.
void PurchaseConfirmSheet::applyCheck(const ShopFlows::CouponCheck& check) {
  checking_ = false;
  if (check.ok) {
    couponPriceFen_ = check.finalPriceFen;
    couponPercent_ = check.discountPercent;
    couponError_.reset();
    // A coupon can bring the price within reach of the balance: with 900 fen, a price of 1000 is
    // too much, but 800 after the coupon is covered. The sheet then moves to the balance even if
    // another method was selected.
    if (balanceUsable() && payType_ != kPayBalance) payType_ = kPayBalance;
  } else {
    // A rejected code also removes the discount of one accepted before, so the amount returns to
    // the price without a coupon.
    couponPriceFen_.reset();
    couponPercent_.reset();
    couponError_ = !check.message.isEmpty()
                       ? check.message
                       : localizedMessage(QStringLiteral("The coupon is not valid"), QStringLiteral("shopCouponInvalid"));
  }
  // The way back: if the amount rises from 800 to 1000 fen with a balance of 900, the balance no
  // longer covers it. Without this step the sheet would keep a method that is no longer offered.
  if (!balanceUsable() && payType_ == kPayBalance) payType_ = kPayAlipay;
  refresh();
}

void PurchaseConfirmSheet::confirm() {
  // The flag is never cleared, so a double click or a second call sends nothing more. It also
  // makes runCheck() drop an answer that is still on its way.
  if (confirmed_) return;
  // Sent once: the sheet closes before the choice goes on.
  confirmed_ = true;
  confirm_->setEnabled(false);
  // Gathered before the callback runs, so method, coupon and amount belong to the same moment. The
  // coupon is empty when nothing was typed.
  PurchaseChoice choice{payType_, couponField_->text().trimmed(), amountFen()};
  if (onConfirm_) onConfirm_(choice);
}

// The one place where state becomes visible. It changes no state itself, so it can be called after
// any change and as often as needed; a new member that affects the display must be read here.
void PurchaseConfirmSheet::refresh() {
  const ColorScheme& scheme = Theme::current().scheme();
  price_->setText(yuanText(amountFen()));
  percent_->setText(QStringLiteral("-%1%").arg(couponPercent_.value_or(0)));
  // Hidden without a coupon and also for a discount of 0, so "-0%" is never seen; a discount of 20
  // reads "-20%".
  percent_->setVisible(couponPercent_ && *couponPercent_ > 0);
  couponRow_->setVisible(couponOpen_);
  couponArrow_->setPixmap(iconPixmap(couponOpen_ ? IconName::remove : IconName::add, scheme.onSurfaceVariant, 18,
                                     devicePixelRatioF()));
  // Without an error the text is empty, but the label keeps its minimum height.
  couponErrorLabel_->setText(couponError_.value_or(QString()));
  verify_->setEnabled(!checking_);
  verify_->setText(checking_ ? QStringLiteral("…")
                             : localizedMessage(QStringLiteral("Verify"), QStringLiteral("shopCouponVerify")));
  // The options are brought up to date before the selection, so the method is selected among those
  // offered for the current amount.
  selector_->setOptions(PaymentOptions{balanceUsable(), true, false}, balanceFen_);
  selector_->setSelected(payType_);
  const QString amount = formatYuan(amountFen());
  // The button names the amount that confirm() will send, and for the balance it says that the
  // money is taken from there.
  confirm_->setText(payType_ == kPayBalance
                        ? localizedMessage(QStringLiteral("Pay ¥%1 from the balance"), QStringLiteral("shopPayFromBalance")).arg(amount)
                        : localizedMessage(QStringLiteral("Confirm payment ¥%1"), QStringLiteral("shopConfirmPay")).arg(amount));
}

// Waits for the sheet to close and returns the choice; the result is empty when the user leaves
// without confirming or when the context widget is already gone.
QCoro::Task<std::optional<PurchaseChoice>> openPurchaseConfirmSheet(QPointer<QWidget> context, CatalogPlan plan,
                                                                     qint64 balanceFen, bool balanceAllowed,
                                                                     CouponChecker check) {
  if (!context) co_return std::nullopt;
  auto result = std::make_shared<std::optional<PurchaseChoice>>();
  auto done = std::make_shared<Completer<>>();
  // Created empty so that the confirm callback can capture it before the route exists; it is
  // filled when openSheet returns.
  auto route = std::make_shared<QPointer<SheetRoute>>();
  auto* sheet = new PurchaseConfirmSheet(std::move(plan), balanceFen, balanceAllowed, std::move(check),
                                         [result, route](PurchaseChoice choice) {
                                           *result = std::move(choice);
                                           // The choice is stored before this line because closing
                                           // the route completes the wait below, after which the
                                           // result is read.
                                           if (*route) (*route)->closeSheet();
                                         });
  *route = openSheet(context, SheetType::bottomSheet,
                    localizedMessage(QStringLiteral("Confirm purchase"), QStringLiteral("shopConfirmPurchase")), sheet);
  // Both ways out, confirming and dismissing, end in this signal, so a single wait covers them.
  QObject::connect(route->data(), &OverlayRoute::closed, [done] { done->complete(); });
  (*route)->show();
  co_await done->task();
  co_return *result;
}

}  // namespace quorvex
