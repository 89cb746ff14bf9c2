/*
 * Shows one upgrade offer and returns the payment method the user confirms. The sheet displays the
 * amounts it was given, keeps the selected method in payType_ as the selector reports it, and
 * passes that on once when the button is pressed. The coroutine at the end wraps this for callers:
 * it opens the sheet, waits for the route to close and returns what the confirm callback stored.
 * The result has to be stored before the route closes, because the closing is what lets the
 * coroutine go on.
 */
#include "screens/shop/plan_upgrade_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "screens/shop/payment_method_selector.h"
#include "screens/shop/shop_page_model.h"
#include "ui_common/page/sheets.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/flow_layout.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

bool showsStruckPrice(const UpgradePlan& target) {
  // An answer from the service wins even when it is false, whatever the amounts are.
  if (target.shouldStrikethrough) return *target.shouldStrikethrough;
  // In fen, so the difference must be at least 2: 3000 against 2999 is not struck, 3000 against
  // 2998 is. An amount above the original gives a negative difference and is not struck either.
  return target.originalPriceFen - target.upgradeAmountFen > 1;
}

// The sheet starts on Alipay, and payType_ must hold a method from the start because confirm()
// sends it even if the user never touches the selector. selector_ and confirm_ have no default
// value and are set further down, so nothing may use them before that.
PlanUpgradeSheet::PlanUpgradeSheet(UpgradePlan target, QString currentPlanName, qint64 creditFen,
                                   std::function<void(QString)> onConfirm, QWidget* parent)
    : QWidget(parent), target_(std::move(target)), payType_(kPayAlipay), onConfirm_(std::move(onConfirm)) {
  setObjectName(QStringLiteral("planUpgradeSheet"));
  const Theme& theme = Theme::current();
  const ColorScheme& scheme = theme.scheme();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::xl, 0, space::xl, space::xxl);
  column->setSpacing(space::md);
  // A credit of zero or less is left out, so the sheet never claims that the current plan is worth
  // nothing.
  if (creditFen > 0) {
    QLabel* credit = roleLabel(localizedMessage(QStringLiteral("The current plan is worth ¥%1"), QStringLiteral("shopUpgradeCredit"))
                                   .arg(formatYuan(creditFen)),
                               TextRole::bodyMedium, QStringLiteral("upgradeCredit"), true);
    credit->setAlignment(Qt::AlignCenter);
    column->addWidget(credit);
  }
  auto* from = new QHBoxLayout;
  // Builds one half of the comparison, a caption above a plan name. Both halves are added with the
  // same stretch, which keeps the arrow between two equal shares of the width.
  auto side = [&](const QString& caption, const QString& name, Qt::Alignment align, const QString& objectName) {
    auto* box = new QVBoxLayout;
    QLabel* c = roleLabel(caption, TextRole::labelMedium, {}, true);
    c->setAlignment(align);
    box->addWidget(c);
    QLabel* n = roleLabel(name, TextRole::titleSmall, objectName);
    n->setAlignment(align);
    // Caps the name at four lines, so a very long one is cut off and cannot push the payment part
    // down.
    n->setMaximumHeight(n->fontMetrics().lineSpacing() * 4 + space::xxs);
    box->addWidget(n);
    return box;
  };
  from->addLayout(side(localizedMessage(QStringLiteral("Current plan"), QStringLiteral("shopCurrentPlan")),
                       currentPlanName.isEmpty()
                           ? localizedMessage(QStringLiteral("Unknown plan"), QStringLiteral("shopUnknownPlan"))
                           : currentPlanName,
                       Qt::AlignLeft, QStringLiteral("upgradeFrom")),
                  1);
  auto* arrow = plainLabel();
  arrow->setPixmap(iconPixmap(IconName::chevronRight, scheme.primary, 24, devicePixelRatioF()));
  from->addWidget(arrow);
  from->addLayout(side(localizedMessage(QStringLiteral("Upgrade to"), QStringLiteral("shopUpgradeTo")), target_.name,
                       Qt::AlignRight, QStringLiteral("upgradeTo")),
                  1);
  column->addLayout(from);

  // Made without a body widget; the content goes straight into the card's own column.
  auto* priceBox = new SharedCard(nullptr);
  priceBox->setObjectName(QStringLiteral("upgradePriceBox"));
  priceBox->column()->setContentsMargins(space::lg, space::md, space::lg, space::md);
  if (showsStruckPrice(target_)) {
    QLabel* original = roleLabel(localizedMessage(QStringLiteral("Original price "), QStringLiteral("shopOriginalPrice")) +
                                     yuanText(target_.originalPriceFen),
                                 TextRole::bodySmall, QStringLiteral("upgradeOriginal"), true);
    QFont struck = original->font();
    struck.setStrikeOut(true);
    original->setFont(struck);
    priceBox->column()->addWidget(original);
  }
  auto* payRow = new QHBoxLayout;
  payRow->addWidget(roleLabel(localizedMessage(QStringLiteral("To pay after the discount"), QStringLiteral("shopUpgradeToPay")),
                              TextRole::bodyMedium));
  QLabel* amount = roleLabel(yuanText(target_.upgradeAmountFen), TextRole::headlineSmall, QStringLiteral("upgradeAmount"));
  amount->setStyleSheet(QStringLiteral("font-weight: 700; color: %1;").arg(scheme.primary.name()));
  // The amount must stay on one line; the stretch before it pushes it to the right edge.
  amount->setWordWrap(false);
  payRow->addStretch(1);
  payRow->addWidget(amount);
  priceBox->column()->addLayout(payRow);
  // The row appears for a duration or for a hot offer, but the validity pill is in it either way.
  // A hot offer without a duration therefore shows both pills, the first one without a period.
  if (!target_.durationLabel.isEmpty() || target_.hot) {
    auto* chips = new QWidget;
    auto* flow = new FlowLayout(chips, space::xs, space::xs);
    flow->setContentsMargins(0, 0, 0, 0);
    // arg() fills the lowest numbered place that is left, so the order of the calls matters: the
    // two colours take %1 and %2, then come the radius, the vertical padding and the horizontal
    // padding.
    const QString pillStyle = QStringLiteral("background: %1; color: %2; border-radius: %3px; padding: %4px %5px;")
                                  .arg(scheme.secondaryContainer.name(), scheme.onSecondaryContainer.name())
                                  .arg(radius::xs)
                                  .arg(space::xxs)
                                  .arg(space::sm);
    auto* renew = plainLabel(localizedMessage(QStringLiteral("✨ Validity recalculated"), QStringLiteral("shopUpgradeRecalc")) +
                             (target_.durationLabel.isEmpty() ? QString() : QStringLiteral(" ") + target_.durationLabel));
    renew->setStyleSheet(pillStyle);
    flow->addWidget(renew);
    if (target_.hot) {
      auto* hot = plainLabel(localizedMessage(QStringLiteral("🔥 Most users choose this"), QStringLiteral("shopUpgradeHot")));
      hot->setObjectName(QStringLiteral("upgradeHot"));
      hot->setStyleSheet(pillStyle);
      flow->addWidget(hot);
    }
    priceBox->column()->addWidget(chips);
  }
  column->addWidget(priceBox);
  // Tested after trimming, so a description of blanks adds no empty line to the column.
  if (!target_.desc.trimmed().isEmpty())
    column->addWidget(roleLabel(target_.desc.trimmed(), TextRole::bodySmall, QStringLiteral("upgradeDesc"), true));

  column->addWidget(roleLabel(localizedMessage(QStringLiteral("Choose a payment method"), QStringLiteral("shopChoosePayMethod")),
                              TextRole::titleSmall));
  // The balance is not offered for an upgrade, so its flag is off and the balance passed along is
  // 0. The callback only records the key, since no text on this sheet depends on the method.
  selector_ = new PaymentMethodSelector(PaymentOptions{false, true, false}, 0, [this](const QString& key) {
    payType_ = key;
  });
  // Makes the selector show the method that payType_ already holds; without this the display and
  // the value sent could differ until the first tap.
  selector_->setSelected(payType_);
  column->addWidget(selector_);
  // The label is built once, as neither the amount nor the duration changes while the sheet is
  // open.
  QString label = localizedMessage(QStringLiteral("Confirm upgrade ¥%1"), QStringLiteral("shopConfirmUpgrade"))
                      .arg(formatYuan(target_.upgradeAmountFen));
  if (!target_.durationLabel.isEmpty()) label += QStringLiteral(" · ") + target_.durationLabel;
  confirm_ = filledButton(label, QStringLiteral("confirmUpgrade"), [this] { confirm(); });
  column->addWidget(confirm_);
}

// Public, so it can be reached without the button, and disabling the button alone would not stop a
// second call. The flag is set before the callback runs and is never cleared, so one sheet reports
// at most one choice. The callback comes last because it may close the sheet.
void PlanUpgradeSheet::confirm() {
  if (confirmed_) return;
  confirmed_ = true;
  confirm_->setEnabled(false);
  if (onConfirm_) onConfirm_(payType_);
}

QCoro::Task<std::optional<QString>> openPlanUpgradeSheet(QPointer<QWidget> context, UpgradePlan target,
                                                         QString currentPlanName, qint64 creditFen) {
  // The widget may have gone by the time this runs; that gives the same empty result as a
  // dismissed sheet.
  if (!context) co_return std::nullopt;
  auto result = std::make_shared<std::optional<QString>>();
  auto done = std::make_shared<Completer<>>();
  // The confirm callback needs the route, but the route is made from the sheet that holds the
  // callback. The shared pointer breaks this circle: it is captured while empty and filled once
  // openSheet returns.
  auto route = std::make_shared<QPointer<SheetRoute>>();
  auto* sheet = new PlanUpgradeSheet(std::move(target), std::move(currentPlanName), creditFen,
                                     [result, route](QString payType) {
                                       *result = std::move(payType);
                                       // The inner QPointer turns null when the route is
                                       // destroyed, so a late confirm does not reach a dead
                                       // object.
                                       if (*route) (*route)->closeSheet();
                                     });
  *route = openSheet(context, SheetType::bottomSheet,
                     localizedMessage(QStringLiteral("Upgrade plan"), QStringLiteral("shopUpgradePlanTitle")), sheet);
  // Connected before show(), so that no closing can be missed; a missed one would leave the
  // coroutine waiting for good.
  QObject::connect(route->data(), &OverlayRoute::closed, [done] { done->complete(); });
  (*route)->show();
  co_await done->task();
  // Closing without a confirm leaves the result untouched, which the caller sees as nullopt.
  co_return *result;
}

}  // namespace quorvex
