/*
 * Shows up to two cards, one for a split order in progress and one for a paid order that needs
 * manual handling, and hides itself when there is neither. One constructor follows the two intents
 * of the service, the other takes fixed orders; both lead through showOrders(), which stores the
 * pair and lets rebuild() draw it afresh. A click hands the order's id to onOpen_, with true for
 * the manual card and false for the split one.
 */
#include "screens/shop/pending_order_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "l10n/localized_message.h"
#include "shop/shop_services.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// Writes #AARRGGBB, so a translucent colour such as the track of the progress bar keeps its alpha
// in the style sheet.
QString colour(const QColor& c) { return c.name(QColor::HexArgb); }

}  // namespace

PendingOrderBanner::PendingOrderBanner(PurchaseIntentService& intents, std::function<void(qint64, bool)> onOpen,
                                       QWidget* parent)
    : QWidget(parent), intents_(&intents), onOpen_(std::move(onOpen)) {
  setObjectName(QStringLiteral("pendingOrderBanner"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(space::sm);
  QPointer<PendingOrderBanner> guard(this);
  // Each subscription brings only its own half, so the other is passed on from the field.
  // showOrders() takes its arguments by value, so handing it the field it is about to overwrite
  // does no harm.
  pendingWatch_ = intents.pendingIntent.subscribe([guard](const std::optional<PurchaseIntent>& value) {
    if (guard) guard->showOrders(value, guard->manual_);
  });
  blockedWatch_ = intents.blockedIntent.subscribe([guard](const std::optional<PurchaseIntent>& value) {
    if (guard) guard->showOrders(guard->split_, value);
  });
  // Draws the current values at once, so the first picture does not depend on a change arriving.
  showOrders(intents.pendingIntent.value(), intents.blockedIntent.value());
}

// Without a service there is nothing to follow: the cards change only when showOrders() is called.
PendingOrderBanner::PendingOrderBanner(std::optional<PurchaseIntent> split, std::optional<PurchaseIntent> manual,
                                       std::function<void(qint64, bool)> onOpen, QWidget* parent)
    : QWidget(parent), onOpen_(std::move(onOpen)) {
  setObjectName(QStringLiteral("pendingOrderBanner"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(space::sm);
  showOrders(std::move(split), std::move(manual));
}

PendingOrderBanner::~PendingOrderBanner() {
  // Only the constructor with a service subscribes, so a banner made from fixed orders has nothing
  // to undo. Without this step the service would keep callbacks for a banner that no longer
  // exists.
  if (intents_) {
    intents_->pendingIntent.unsubscribe(pendingWatch_);
    intents_->blockedIntent.unsubscribe(blockedWatch_);
  }
}

// Both orders are replaced together, and an empty one removes its card. They are stored even when
// rebuild() decides not to show them.
void PendingOrderBanner::showOrders(std::optional<PurchaseIntent> split, std::optional<PurchaseIntent> manual) {
  split_ = std::move(split);
  manual_ = std::move(manual);
  rebuild();
}

void PendingOrderBanner::rebuild() {
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // onOpen_ runs inside a card's click and may change an intent, which leads back here. Late
      // deletion keeps that card alive until its handler has returned.
      w->deleteLater();
    }
    delete item;
  }
  const Theme& theme = Theme::current();
  const ColorScheme& scheme = theme.scheme();
  // A split order with a status other than "pending" gets no card, and a manual order gets one
  // only once its paid amount reaches the threshold. These flags also guard the dereferences of
  // split_ and manual_ below.
  splitShown_ = split_ && split_->status == QStringLiteral("pending");
  manualShown_ = manual_ && manual_->paidAmountFen >= kPaidThresholdFen;

  if (splitShown_) {
    const PurchaseIntent& order = *split_;
    // The split page's own test: amounts that do not add up are never shown
    // as something to pay, only as a case for support.
    const bool figuresWrong = !order.figuresAddUp();
    // Wrong figures come first: such an order never counts as partly paid, however much is
    // recorded as paid. The tone, title, line and button below all follow from these two flags.
    const bool partlyPaid = !figuresWrong && order.paidAmountFen >= kPaidThresholdFen;
    const StatusColor tone = figuresWrong ? theme.status().danger
                             : partlyPaid ? theme.status().warning
                                          : StatusColor{scheme.primary, scheme.onPrimary, scheme.primaryContainer,
                                                        scheme.onPrimaryContainer};
    // Copied because the handler outlives this method, while order refers to split_, which the
    // next showOrders() replaces.
    const qint64 id = order.intentId;
    // The whole card and its button share this one action.
    auto open = [cb = onOpen_, id] {
      if (cb) cb(id, false);
    };
    auto* card = new SharedCard(nullptr, open);
    card->setObjectName(QStringLiteral("splitOrderCard"));
    card->setBackground(tone.container);
    card->setCursor(Qt::PointingHandCursor);
    card->column()->setContentsMargins(space::lg, space::md, space::md, space::md);
    card->column()->setSpacing(space::xs);
    auto* row = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(space::xxs);
    const QString title =
        figuresWrong ? localizedMessage(QStringLiteral("Support needs to help"), QStringLiteral("splitManualTitle"))
        : partlyPaid ? localizedMessage(QStringLiteral("Order not fully paid; the balance is locked"), QStringLiteral("shopSplitPartlyPaidTitle"))
                   : localizedMessage(QStringLiteral("A split order is in progress"), QStringLiteral("shopSplitOpenTitle"));
    QLabel* titleLabel = roleLabel(title, TextRole::titleSmall, QStringLiteral("splitOrderTitle"));
    titleLabel->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(colour(tone.onContainer)));
    texts->addWidget(titleLabel);
    const QString plan = order.shopName.isEmpty()
                             ? localizedMessage(QStringLiteral("Plan"), QStringLiteral("shopPlanFallback"))
                             : order.shopName;
    // Passing the texts to arg() in one call fills the places in a single pass. With chained
    // calls, a shop name that contains "%2" would itself be filled in by the next argument.
    const QString line =
        figuresWrong
            ? localizedMessage(QStringLiteral("The amounts of order #%1 do not add up; please contact support"),
                               QStringLiteral("shopSplitFiguresWrongLine"))
                  .arg(order.intentId)
        : partlyPaid
            ? localizedMessage(QStringLiteral("Paid ¥%1 / ¥%2, ¥%3 still to pay"), QStringLiteral("shopSplitPaidLine"))
                  .arg(formatYuan(order.paidAmountFen), formatYuan(order.targetAmountFen),
                       formatYuan(order.remainingAmountFen))
            : localizedMessage(QStringLiteral("%1 · ¥%2 (%3 payments)"), QStringLiteral("shopSplitOpenLine"))
                  .arg(plan, formatYuan(order.targetAmountFen), QString::number(order.chunkCount));
    QLabel* lineLabel = roleLabel(line, TextRole::bodySmall, QStringLiteral("splitOrderLine"));
    lineLabel->setStyleSheet(QStringLiteral("color: %1;").arg(colour(tone.onContainer)));
    // Limits the label to the height of two text lines and a small margin, so a long shop name
    // cannot stretch the card.
    lineLabel->setMaximumHeight(lineLabel->fontMetrics().lineSpacing() * 2 + space::xxs);
    texts->addWidget(lineLabel);
    row->addLayout(texts, 1);
    row->addWidget(tonalButton(partlyPaid ? localizedMessage(QStringLiteral("Continue paying"), QStringLiteral("shopSplitContinue"))
                                          : localizedMessage(QStringLiteral("View"), QStringLiteral("shopSplitView")),
                               QStringLiteral("splitOrderOpen"), open),
                   0, Qt::AlignVCenter);
    card->column()->addLayout(row);
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("splitOrderProgress"));
    progress->setTextVisible(false);
    progress->setRange(0, 1000);
    // Paid 5000 of 20000 fen gives 0.25 and a bar value of 250. A target of 0 gives an empty bar
    // instead of a division by zero, and an overpaid order, say 25000 of 20000, stops at 1000.
    const double ratio = order.targetAmountFen > 0
                             ? std::clamp(double(order.paidAmountFen) / double(order.targetAmountFen), 0.0, 1.0)
                             : 0.0;
    // The cut to an integer rounds down: 19999 of 20000 fen gives 999, so the bar is full only
    // when the target is reached.
    progress->setValue(int(ratio * 1000));
    progress->setFixedHeight(space::xs);
    // A ratio of amounts that do not add up would mislead, so the bar is hidden then.
    progress->setVisible(!figuresWrong);
    // The last arg() fills both %3 places, giving the track and the filled part the same radius.
    progress->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: %3px; }"
                                           "QProgressBar::chunk { background: %2; border-radius: %3px; }")
                                .arg(colour(withAlpha(tone.color, 51)), colour(tone.color))
                                .arg(radius::xs - 1));
    card->column()->addWidget(progress);
    column_->addWidget(card);
  }

  if (manualShown_) {
    const StatusColor danger = theme.status().danger;
    // The id is copied for the handler, as manual_ may be replaced before the click.
    const qint64 id = manual_->intentId;
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(space::lg, space::md, space::md, space::md);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(space::xxs);
    QLabel* title = roleLabel(localizedMessage(QStringLiteral("The order needs manual handling"), QStringLiteral("shopManualOrderTitle")),
                              TextRole::titleSmall, QStringLiteral("manualOrderTitle"));
    title->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(colour(danger.onContainer)));
    texts->addWidget(title);
    QLabel* line = roleLabel(localizedMessage(QStringLiteral("¥%1 paid went into the account balance and the plan did not open "
                                                             "by itself; click to see how it is handled"),
                                              QStringLiteral("shopManualOrderLine"))
                                 .arg(formatYuan(manual_->paidAmountFen)),
                             TextRole::bodySmall, QStringLiteral("manualOrderLine"));
    line->setStyleSheet(QStringLiteral("color: %1;").arg(colour(danger.onContainer)));
    texts->addWidget(line);
    row->addLayout(texts, 1);
    auto* chevron = plainLabel();
    chevron->setPixmap(iconPixmap(IconName::chevronRight, danger.onContainer, 20, devicePixelRatioF()));
    row->addWidget(chevron);
    auto* card = new SharedCard(body, [cb = onOpen_, id] {
      if (cb) cb(id, true);
    });
    card->setObjectName(QStringLiteral("manualOrderCard"));
    card->setBackground(danger.container);
    card->setCursor(Qt::PointingHandCursor);
    column_->addWidget(card);
  }
  // Hiding the whole widget, not just leaving it empty, lets a surrounding layout close the gap.
  setVisible(splitShown_ || manualShown_);
}

}  // namespace quorvex
