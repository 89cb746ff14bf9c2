/*
 * Builds the shop's dialogs from a ShopDialog record and answers with the id of the pressed
 * choice. showShopDialog opens a route whose card comes from buildShopDialogCard; the dialog's
 * kind, and whether it carries plan advice, decide the body, the icon, the button layout and
 * whether a click outside may close it. Buttons and plan cards alike close the route with their
 * id, which showShopDialog hands back as a string. The remaining functions work out daily costs
 * and word the notice shown after a payment.
 */
#include "screens/shop/shop_dialog_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "l10n/localized_message.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// Changes the weight of the font roleLabel has set, so the role's size and family stay.
QLabel* boldLabel(const QString& text, TextRole role, const QString& name) {
  QLabel* label = roleLabel(text, role, name);
  QFont font = label->font();
  font.setWeight(QFont::Bold);
  label->setFont(font);
  return label;
}

// Returns the label it was given, so the call can wrap a label right where it is added to a
// layout.
QLabel* colouredLabel(QLabel* label, const QColor& colour) {
  label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)));
  return label;
}

// A box with round corners on a soft fill.
SharedCard* adviceBox(const QColor& fill, const QString& name) {
  auto* box = new SharedCard(nullptr);
  box->setObjectName(name);
  box->setBackground(fill);
  box->column()->setContentsMargins(space::md, space::md, space::md, space::md);
  box->column()->setSpacing(space::xs);
  return box;
}

// The main text is bold and the hint below it, if there is one, is smaller. This body needs no
// advice record.
void addDowngrade(QVBoxLayout* column, const ShopDialog& dialog) {
  column->addWidget(boldLabel(dialog.text, TextRole::bodyLarge, QStringLiteral("shopDialogText")));
  if (!dialog.hint.isEmpty())
    column->addWidget(roleLabel(dialog.hint, TextRole::bodyMedium, QStringLiteral("shopDialogHint"), true));
}

// A plan's own duration, so a yearly plan is not costed per day as a
// monthly one; the service's plan days where the catalogue gives none.
qint64 daysOf(const ShopAdvicePlan& plan, const ShopPlanAdvice& advice) {
  // With planDays 30, a plan of 365 days is costed over 365, while one with 0 days is costed over
  // 30.
  return plan.days > 0 ? plan.days : advice.planDays;
}

// Shows the chosen plan, then one clickable card for each recommended plan, then the promotion if
// there is one. Needs dialog.advice to be set; buildShopDialogCard checks that before calling.
void addComparison(QVBoxLayout* column, const ShopDialog& dialog, DialogRoute& route) {
  const ShopPlanAdvice& advice = *dialog.advice;
  const qint64 chosenDays = daysOf(advice.chosen, advice);
  const Theme& theme = Theme::current();
  const CategoryAccents accents = categoryAccentsFor(theme.scheme());
  SharedCard* current = adviceBox(theme.scheme().surfaceContainerHighest, QStringLiteral("adviceCurrent"));
  current->column()->addWidget(roleLabel(localizedMessage("Your current choice: %1", "shopAdviceCurrent").arg(advice.chosen.name),
                                         TextRole::titleSmall, QStringLiteral("adviceCurrentName")));
  current->column()->addWidget(roleLabel(
      localizedMessage("¥%1  (daily average %2 yuan/day)", "shopAdvicePriceDaily")
          .arg(formatYuan(advice.chosen.priceFen), dailyCostText(advice.chosen.priceFen, chosenDays)),
      TextRole::bodyMedium, QStringLiteral("adviceCurrentPrice"), true));
  column->addWidget(current);
  if (!dialog.text.isEmpty())
    column->addWidget(roleLabel(dialog.text, TextRole::bodyMedium, QStringLiteral("shopDialogText"), true));
  // The card handlers outlive this call, so they hold the route weakly and do nothing once it is
  // gone.
  QPointer<DialogRoute> guard(&route);
  for (const ShopAdvicePlan& plan : advice.recommended) {
    auto* body = new QWidget;
    auto* texts = new QVBoxLayout(body);
    texts->setContentsMargins(space::md, space::md, space::md, space::md);
    texts->setSpacing(space::xs);
    texts->addWidget(boldLabel(plan.name, TextRole::titleSmall, QStringLiteral("advicePlanName")));
    auto* prices = new QHBoxLayout;
    prices->setSpacing(space::sm);
    QLabel* price = boldLabel(yuanText(plan.priceFen), TextRole::titleMedium, QStringLiteral("advicePlanPrice"));
    price->setWordWrap(false);
    prices->addWidget(colouredLabel(price, accents.green.color));
    QLabel* daily = roleLabel(localizedMessage("%1 yuan/day", "shopAdviceDaily").arg(dailyCostText(plan.priceFen, daysOf(plan, advice))),
                              TextRole::bodySmall, QStringLiteral("advicePlanDaily"), true);
    daily->setWordWrap(false);
    prices->addWidget(daily);
    prices->addStretch(1);
    texts->addLayout(prices);
    // The line is left out when the plan costs no more per day than the chosen one, after rounding
    // to two decimals.
    if (const auto extra =
            extraDailyCostText(plan.priceFen, daysOf(plan, advice), advice.chosen.priceFen, chosenDays))
      texts->addWidget(colouredLabel(
          roleLabel(localizedMessage("Only %1 yuan more a day", "shopAdviceExtra").arg(*extra), TextRole::bodySmall,
                    QStringLiteral("advicePlanExtra")),
          accents.green.color));
    // The same form of id as the "switch:" buttons, which the button loop in buildShopDialogCard
    // leaves out. Plan 7 closes the dialog with "switch:7".
    const QString id = QStringLiteral("switch:%1").arg(plan.id);
    auto* card = new SelectableCard(body, SelectableCard::Kind::outlined, false, [guard, id] {
      if (guard) guard->close(QVariant(id));
    }, nullptr, radius::md);
    card->setObjectName(QStringLiteral("shopDialog-") + id);
    card->setCursor(Qt::PointingHandCursor);
    column->addWidget(card);
  }
  // Everything below belongs to the promotion box, which the advice may come without.
  if (!advice.promo) return;
  const StatusColors& status = theme.status();
  SharedCard* promo = adviceBox(status.warning.container, QStringLiteral("advicePromo"));
  if (!advice.promoName.isEmpty()) {
    auto* badge = plainLabel(advice.promoName);
    badge->setObjectName(QStringLiteral("advicePromoName"));
    badge->setFont(theme.font(TextRole::labelSmall));
    // The call with two strings fills %1 and %2 in one step; the later calls fill %3, %4 and %5 in
    // turn.
    badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: %3px; padding: %4px %5px;")
                             .arg(status.danger.color.name(QColor::HexArgb), status.danger.onColor.name(QColor::HexArgb))
                             .arg(radius::xs)
                             .arg(space::xxs)
                             .arg(space::sm));
    promo->column()->addWidget(badge, 0, Qt::AlignLeft);
  }
  auto* codeRow = new QHBoxLayout;
  codeRow->setSpacing(space::sm);
  QLabel* code = boldLabel(advice.promoCoupon, TextRole::titleMedium, QStringLiteral("advicePromoCoupon"));
  // Lets the user also select the code by hand and copy it without the button.
  code->setTextInteractionFlags(Qt::TextSelectableByMouse);
  codeRow->addWidget(code, 1);
  QLabel* copied = colouredLabel(
      roleLabel(localizedMessage("Coupon code copied", "shopAdviceCopied"), TextRole::labelMedium, QStringLiteral("advicePromoCopied")),
      status.success.onContainer);
  copied->setWordWrap(false);
  copied->hide();
  // Copied out of the record, because the click comes after this function and its references have
  // ended.
  const QString coupon = advice.promoCoupon;
  QPointer<QLabel> note(copied);
  QToolButton* copy = iconButton(IconName::copy, localizedMessage("Copy the coupon code", "shopAdviceCopy"), [coupon, note] {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(coupon);
    if (!note) return;
    note->show();
    // The label is also the timer's context, so the callback is dropped if the dialog closes
    // within the two seconds.
    QTimer::singleShot(2000, note, [note] {
      if (note) note->hide();
    });
  }, 18);
  copy->setObjectName(QStringLiteral("advicePromoCopy"));
  codeRow->addWidget(copied);
  codeRow->addWidget(copy);
  promo->column()->addLayout(codeRow);
  if (!advice.promoCouponNote.isEmpty())
    promo->column()->addWidget(roleLabel(advice.promoCouponNote, TextRole::bodySmall, QStringLiteral("advicePromoNote"), true));
  column->addWidget(promo);
}

// Sets last month's usage against the chosen plan's allowance, then lists what happens when the
// traffic runs out. Like addComparison it needs dialog.advice to be set.
void addTraffic(QVBoxLayout* column, const ShopDialog& dialog) {
  const ShopPlanAdvice& advice = *dialog.advice;
  const StatusColors& status = Theme::current().status();
  SharedCard* usage = adviceBox(status.danger.container, QStringLiteral("adviceUsage"));
  usage->column()->addWidget(roleLabel(localizedMessage("From last month's records, your monthly traffic is about", "shopTrafficUsage"),
                                       TextRole::bodyMedium, QStringLiteral("adviceUsageLead")));
  // One decimal is enough here: a usage of 123.46 reads "123.5 GB".
  QLabel* gb = boldLabel(QString::number(advice.usageGb, 'f', 1) + QStringLiteral(" GB"), TextRole::headlineSmall,
                         QStringLiteral("adviceUsageGb"));
  usage->column()->addWidget(colouredLabel(gb, status.danger.onContainer));
  usage->column()->addWidget(roleLabel(
      localizedMessage("The plan you chose gives only %1 GB a month", "shopTrafficTarget").arg(advice.targetBandwidthGb),
      TextRole::bodyMedium, QStringLiteral("adviceUsageTarget")));
  column->addWidget(usage);
  SharedCard* runout = adviceBox(status.warning.container, QStringLiteral("adviceRunout"));
  runout->column()->addWidget(boldLabel(dialog.text, TextRole::bodyMedium, QStringLiteral("shopDialogText")));
  // Each pair is the English text and its message key. std::pair deduces plain character pointers
  // for both, so the three entries share one type and can form a list to loop over.
  for (const auto& [english, key] : {std::pair{"❌ The service pauses by itself once the traffic runs out", "shopTrafficPause"},
                                     std::pair{"❌ It comes back only at next month's reset", "shopTrafficWait"},
                                     std::pair{"❌ No node can be used meanwhile", "shopTrafficNoNodes"}})
    runout->column()->addWidget(roleLabel(localizedMessage(english, key), TextRole::bodySmall, QStringLiteral("adviceRunoutLine")));
  column->addWidget(runout);
}

// The icon before the title of an advice, above it for a payment's outcome.
struct DialogIcon {
  IconName name;
  QColor colour;
  // True puts a 48 pixel icon centred above the title, false a 26 pixel one beside it.
  bool large;
};

// Kinds without an entry get no icon. A success that has not synced yet is shown as information in
// the warning colour instead of a green check.
std::optional<DialogIcon> iconFor(const ShopDialog& dialog) {
  const StatusColors& status = Theme::current().status();
  switch (dialog.kind) {
    case ShopDialogKind::downgradeWarning: return DialogIcon{IconName::warning, status.danger.color, false};
    case ShopDialogKind::midTierSuggestion: return DialogIcon{IconName::bolt, status.warning.color, false};
    case ShopDialogKind::trafficWarning: return DialogIcon{IconName::warning, status.warning.color, false};
    case ShopDialogKind::success:
      return dialog.synced ? DialogIcon{IconName::check, status.success.color, true}
                           : DialogIcon{IconName::info, status.warning.color, true};
    case ShopDialogKind::pendingResult: return DialogIcon{IconName::info, status.warning.color, true};
    case ShopDialogKind::fulfilFailed: return DialogIcon{IconName::warning, status.warning.color, true};
    default: return std::nullopt;
  }
}

// Works on the finished card, as it moves the title that DialogCard has already laid out. If the
// card's layout is not a vertical box, the card stays as it is, without an icon.
void placeIcon(DialogCard* card, const DialogIcon& icon) {
  auto* layout = qobject_cast<QVBoxLayout*>(card->layout());
  QLabel* title = card->titleLabel();
  if (!layout) return;
  auto* mark = plainLabel(card);
  mark->setObjectName(QStringLiteral("shopDialogIcon"));
  const int size = icon.large ? 48 : 26;
  // Rendered for the card's pixel ratio, so the icon stays sharp on a scaled screen.
  mark->setPixmap(iconPixmap(icon.name, icon.colour, size, card->devicePixelRatioF()));
  // Taken before the title is moved: once it has left the layout, its old place could not be
  // looked up.
  const int at = layout->indexOf(title);
  if (icon.large) {
    // A payment's outcome stands centred under its icon.
    layout->insertWidget(at, mark, 0, Qt::AlignHCenter);
    title->setAlignment(Qt::AlignHCenter);
    // Centres the labels at any depth of the body, not just the direct children.
    for (QLabel* label : card->content()->findChildren<QLabel*>()) label->setAlignment(Qt::AlignHCenter);
    return;
  }
  // The title stays a child of the card and just changes layouts; the new row then takes its old
  // place, with the icon on the left.
  layout->removeWidget(title);
  auto* row = new QHBoxLayout;
  row->setSpacing(space::sm);
  row->addWidget(mark, 0, Qt::AlignTop);
  row->addWidget(title, 1);
  layout->insertLayout(at, row);
}

// Escape on a dialog that no outside click closes: the choice "cancel".
class EscapeCancels : public QObject {
 public:
  // The route is the parent, so the filter is deleted along with it and the raw route_ pointer
  // does not outlive its target.
  explicit EscapeCancels(DialogRoute* route) : QObject(route), route_(route) { route->installEventFilter(this); }

 protected:
  // Reacts to key presses delivered to the route itself. Returning true swallows the Escape, so
  // the route's own key handling does not see it; other events pass through.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == route_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      route_->close(QVariant(QStringLiteral("cancel")));
      return true;
    }
    return false;
  }

 private:
  DialogRoute* route_;
};

}  // namespace

// The three advices before a purchase need an explicit choice; the other kinds may be closed
// without one.
bool shopDialogDismissible(ShopDialogKind kind) {
  return kind != ShopDialogKind::downgradeWarning && kind != ShopDialogKind::midTierSuggestion &&
         kind != ShopDialogKind::trafficWarning;
}

// Converts fen to yuan and spreads it over the days: 12000 fen over 365 days is 120 / 365, shown
// as "0.33". A day count below 1 gives "0.00" instead of a division by zero.
QString dailyCostText(qint64 priceFen, qint64 days) {
  if (days < 1) return QStringLiteral("0.00");
  return QString::number(static_cast<double>(priceFen) / 100.0 / static_cast<double>(days), 'f', 2);
}

// The daily cost above that of the chosen plan, or nothing when there is no visible difference.
// 4500 fen against 3000, both over 30 days, is 1.50 - 1.00 and gives "0.50".
std::optional<QString> extraDailyCostText(qint64 priceFen, qint64 days, qint64 chosenPriceFen, qint64 chosenDays) {
  if (days < 1 || chosenDays < 1) return std::nullopt;
  const double extra = static_cast<double>(priceFen) / 100.0 / static_cast<double>(days) -
                       static_cast<double>(chosenPriceFen) / 100.0 / static_cast<double>(chosenDays);
  const QString text = QString::number(extra, 'f', 2);
  // Tests the rounded text, not the raw difference. 3010 fen against 3000 over 30 days differs by
  // 0.0033, which rounds to "0.00" and is dropped, so no line offers a plan for 0.00 more.
  // Negative differences are dropped too.
  if (text.toDouble() > 0) return text;
  return std::nullopt;
}

// Fills the body first, then measures it at a fixed width, wraps it in a scroll area, and adds the
// icon and the buttons. The order matters: the height depends on the finished content, and the
// icon and the buttons need the card.
DialogCard* buildShopDialogCard(DialogRoute& route, const ShopDialog& dialog) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::sm);
  const bool advice = dialog.advice.has_value();
  // A comparison or traffic dialog that comes without advice falls through to the plain text body
  // below.
  if (advice && dialog.kind == ShopDialogKind::midTierSuggestion) {
    column->setSpacing(space::md);
    addComparison(column, dialog, route);
  } else if (advice && dialog.kind == ShopDialogKind::trafficWarning) {
    column->setSpacing(space::md);
    addTraffic(column, dialog);
  } else if (dialog.kind == ShopDialogKind::downgradeWarning) {
    addDowngrade(column, dialog);
  } else {
    if (!dialog.text.isEmpty()) column->addWidget(roleLabel(dialog.text, TextRole::bodyMedium, QStringLiteral("shopDialogText")));
    if (!dialog.hint.isEmpty())
      column->addWidget(roleLabel(dialog.hint, TextRole::bodySmall, QStringLiteral("shopDialogHint"), true));
  }
  // A fixed width lets the wrapped text take its real height; a text taller
  // than the window scrolls.
  const int width = std::clamp(route.width() - 2 * (space::xxxl + space::xxl), 240, 440);
  content->setFixedWidth(width);
  content->adjustSize();
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content keeps the size fixed here instead of being stretched or squeezed to the viewport,
  // which is what makes a tall body scroll.
  scroll->setWidgetResizable(false);
  scroll->setWidget(content);
  scroll->setFixedWidth(width);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  int height = 0;
  // Wrapped labels make the layout's height depend on its width, so the layout is asked for its
  // height at exactly this width. Otherwise the labels' heights are summed, with one gap fewer
  // than there are labels: three labels, two gaps.
  if (column->hasHeightForWidth()) {
    height = content->heightForWidth(width);
  } else {
    const QList<QLabel*> labels = content->findChildren<QLabel*>();
    for (QLabel* label : labels) height += label->heightForWidth(width);
    height += column->spacing() * std::max<qsizetype>(0, labels.size() - 1);
  }
  // Keeps the body from being fixed lower than its minimum, for instance when the sum above found
  // no labels.
  height = std::max(height, content->minimumSizeHint().height());
  content->setFixedHeight(height);
  // Leaves 220 pixels of the route's height for the rest of the dialog, but gives the body at
  // least 120. A route 800 high allows 580; one 300 high would allow 80 and gets 120.
  const int tallest = std::max(120, route.height() - 220);
  scroll->setFixedHeight(std::min(height, tallest));
  auto* card = new DialogCard(dialog.title, scroll);
  if (const std::optional<DialogIcon> icon = iconFor(dialog)) placeIcon(card, *icon);
  QPointer<DialogRoute> guard(&route);
  // Makes a click handler for an id. The id is copied into the handler, and the route is held
  // weakly because a click may come after it has closed.
  auto pressFor = [guard](const QString& id) {
    return [guard, id] {
      if (guard) guard->close(QVariant(id));
    };
  };
  // Dialogs with advice, and the downgrade warning even without it, get their buttons stacked; the
  // others get a single row.
  const bool stacked = advice || dialog.kind == ShopDialogKind::downgradeWarning;
  if (stacked) {
    // Long choices, one under the other across the card; the recommended
    // plans are cards of their own.
    QHBoxLayout* actions = card->actions();
    while (actions->count() > 0) delete actions->takeAt(0);
    // A QHBoxLayout is a QBoxLayout and can change its direction, so the card's own action row
    // becomes a column.
    actions->setDirection(QBoxLayout::TopToBottom);
    const StatusColors& status = Theme::current().status();
    for (const ShopDialogButton& b : dialog.buttons) {
      if (b.id.startsWith(QLatin1String("switch:"))) continue;
      const QString name = QStringLiteral("shopDialog-") + b.id;
      QPushButton* button = nullptr;
      // The colour marks the weight of the choice: going on with a downgrade is filled in the
      // danger colour, while backing out of a plan with too little traffic is filled in the
      // success colour. Any other "proceed" is outlined and the rest are text buttons.
      if (dialog.kind == ShopDialogKind::downgradeWarning && b.id == QLatin1String("proceed")) {
        button = filledButton(b.text, name, pressFor(b.id));
        tintButton(button, status.danger);
      } else if (dialog.kind == ShopDialogKind::trafficWarning && b.id == QLatin1String("cancel")) {
        button = filledButton(b.text, name, pressFor(b.id));
        tintButton(button, status.success);
      } else if (b.id == QLatin1String("proceed")) {
        button = outlinedButton(b.text, name, pressFor(b.id));
      } else {
        button = textButton(b.text, name, pressFor(b.id));
      }
      actions->addWidget(button);
    }
  } else {
    for (qsizetype i = 0; i < dialog.buttons.size(); ++i) {
      const ShopDialogButton& b = dialog.buttons[i];
      // The last button is the main one and is filled; a single button is therefore filled too.
      const bool last = i == dialog.buttons.size() - 1;
      const QString name = QStringLiteral("shopDialog-") + b.id;
      card->actions()->addWidget(last ? filledButton(b.text, name, pressFor(b.id)) : textButton(b.text, name, pressFor(b.id)));
    }
  }
  // Clicks outside are turned off for these kinds, and Escape then answers "cancel", so leaving by
  // keyboard still gives the caller a definite choice. The route owns the filter.
  if (!shopDialogDismissible(dialog.kind)) {
    route.setDismissible(false);
    new EscapeCancels(&route);
  }
  return card;
}

// The builder keeps its own copy of the dialog. The answer is the pressed id, such as "ok", or
// nullopt when the route closed without a result, which a dismissible dialog allows.
QCoro::Task<std::optional<QString>> showShopDialog(QPointer<QWidget> context, ShopDialog dialog) {
  auto showing = showAppDialogRoute([dialog](DialogRoute& route) { return buildShopDialogCard(route, dialog); },
                                    context);
  const std::optional<QVariant> result = co_await std::move(showing);
  if (!result) co_return std::nullopt;
  co_return result->toString();
}

// Puts the fixed advice between the caller's prefix and suffix. arg() applies to the advice text
// alone, so a percent sign in the prefix or suffix is left untouched.
QString paidNoticeBody(const QString& prefix, const QString& suffix) {
  // Linux has no in-place restart: the client is quit and opened again.
  const QString restart = localizedMessage(QStringLiteral("quit the client and open it again"), QStringLiteral("shopPaidRestartHint"));
  return prefix +
         localizedMessage(QStringLiteral("Paid; please do not buy again. "), QStringLiteral("shopPaidNoRepeat")) +
         localizedMessage(QStringLiteral("Without a \"Proxies\" page, %1; if it never connects, disconnect first, click the sync "
                                         "icon on the \"Proxies\" page and connect again; if the account is not updated, click "
                                         "the refresh icon on the account card of the home page (dashboard); a new plan may "
                                         "take a minute or two to take effect."),
                          QStringLiteral("shopPaidAdvice"))
             .arg(restart) +
         suffix;
}

// A given body replaces the whole text, and the prefix and suffix are then not used; an empty one
// shows no text at all. The pendingResult kind gives the large information icon and lets the user
// dismiss the dialog without pressing its button.
ShopDialog paidNoticeDialog(std::optional<QString> body, const QString& prefix, const QString& suffix) {
  ShopDialog d;
  d.kind = ShopDialogKind::pendingResult;
  d.title = localizedMessage(QStringLiteral("Payment received"), QStringLiteral("shopPaidNoticeTitle"));
  d.text = body ? *body : paidNoticeBody(prefix, suffix);
  d.buttons = {{QStringLiteral("ok"), localizedMessage(QStringLiteral("Got it"), QStringLiteral("shopGotIt"))}};
  return d;
}

}  // namespace quorvex
