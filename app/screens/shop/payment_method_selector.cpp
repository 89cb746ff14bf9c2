/*
 * Draws the payment methods as a column of cards and keeps the key of the chosen one. A new
 * selection or new options goes into the fields first, then rebuild() throws the old cards away
 * and makes new ones from those fields. rows_ maps each key to its present card, and selected()
 * and choose() ask that card whether the key counts. A click goes through choose(), which redraws
 * and then reports to onSelect_; setSelected() and setOptions() redraw without reporting.
 */
#include "screens/shop/payment_method_selector.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// The other icon sizes derive from this one: the check is drawn at 14, the warning at 20 and the
// row icons at 22.
constexpr int kMarkSize = 18;

// The base of the object names in a row: "payMethod-alipay" for the card, with "-title", "-detail"
// or "-mark" added for its parts.
QString rowName(const QString& key) { return QStringLiteral("payMethod-") + key; }

}  // namespace

// With 5000 fen of balance an amount of 5000 is covered and 5001 is not; an amount of 0 is refused
// whatever the balance.
bool balanceCovers(bool allowed, qint64 balanceFen, qint64 amountFen) {
  return allowed && amountFen > 0 && balanceFen >= amountFen;
}

QString defaultPaymentMethod(const std::optional<PaymentOptions>& options, qint64 balanceFen,
                             std::optional<qint64> priceFen) {
  const bool allowed = options && options->balance;
  // Without a price only the permission counts, so even an empty balance is proposed. The Alipay
  // fallback is not checked against the options: its row may be disabled, and selected() then
  // reads empty.
  if (!priceFen) return allowed ? kPayBalance : kPayAlipay;
  return balanceCovers(allowed, balanceFen, *priceFen) ? kPayBalance : kPayAlipay;
}

PaymentMethodSelector::PaymentMethodSelector(std::optional<PaymentOptions> options, qint64 balanceFen,
                                             std::function<void(const QString&)> onSelect, QWidget* parent)
    : QWidget(parent), options_(options), balanceFen_(balanceFen), onSelect_(std::move(onSelect)) {
  setObjectName(QStringLiteral("paymentMethodSelector"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(space::sm);
  // selected_ is still empty here, so no row is marked until setSelected() or a click.
  rebuild();
}

void PaymentMethodSelector::setOptions(std::optional<PaymentOptions> options, qint64 balanceFen) {
  options_ = options;
  balanceFen_ = balanceFen;
  rebuild();
}

// The key is stored unchecked and onSelect_ is not called, so a caller that sets the selection
// itself gets no echo.
void PaymentMethodSelector::setSelected(const QString& key) {
  selected_ = key;
  rebuild();
}

// The stored key outlives a disabled row. With "wxpay" stored and neither direct nor split allowed
// this answers empty; once setOptions() allows split payments it answers "wxpay" again.
QString PaymentMethodSelector::selected() const { return isRowEnabled(selected_) ? selected_ : QString(); }

bool PaymentMethodSelector::isShown(const QString& key) const { return rows_.contains(key); }

bool PaymentMethodSelector::isRowEnabled(const QString& key) const {
  const auto it = rows_.constFind(key);
  // Qt also reports a card as disabled while a parent is disabled, so disabling the whole selector
  // makes selected() empty.
  return it != rows_.constEnd() && (*it)->isEnabled();
}

void PaymentMethodSelector::choose(const QString& key) {
  if (!isRowEnabled(key)) return;
  selected_ = key;
  // The redraw comes before the callback, so a listener that reads selected() already gets the new
  // key. Choosing the row that is already chosen reports again.
  rebuild();
  if (onSelect_) onSelect_(key);
}

void PaymentMethodSelector::rebuild() {
  // The old rows go from sight at once: their deletion waits for the event
  // loop, and meanwhile they would show through the gaps of the new ones.
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // A click reaches this point from the card's own handler, through choose(). Deleting the
      // card directly would destroy it while that handler is still running.
      w->deleteLater();
    }
    // takeAt() hands the layout item over to the caller, and deleting the item does not delete its
    // widget.
    delete item;
  }
  // The old pointers must not be asked again. When the options are missing the map stays empty, so
  // no key is shown or enabled.
  rows_.clear();
  const ColorScheme& scheme = Theme::current().scheme();

  if (!options_) {
    // Nothing to choose: the order's options did not come.
    const StatusColor warn = Theme::current().status().warning;
    auto* box = new SharedCard(nullptr);
    box->setObjectName(QStringLiteral("payMethodsUnavailable"));
    box->setBackground(warn.container);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(space::md, space::md, space::md, space::md);
    row->setSpacing(space::sm);
    auto* mark = plainLabel();
    mark->setPixmap(iconPixmap(IconName::warning, warn.onContainer, kMarkSize + 2, devicePixelRatioF()));
    row->addWidget(mark, 0, Qt::AlignTop);
    QLabel* text = roleLabel(localizedMessage(QStringLiteral("Payment methods are unavailable; refresh and try again"),
                                              QStringLiteral("shopPayMethodsUnavailable")),
                             TextRole::bodyMedium);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(warn.onContainer.name()));
    row->addWidget(text, 1);
    box->column()->addLayout(row);
    column_->addWidget(box);
    return;
  }

  // The online methods are payable directly or, failing that, in split
  // payments; the balance row is always payable when shown.
  const bool online = options_->direct || options_->split;
  // The order of the specs is the order on screen; an empty detail leaves out the second line.
  struct RowSpec {
    QString key;
    QString title;
    QString detail;
    IconName icon;
    bool enabled;
  };
  QList<RowSpec> specs;
  // Unlike the online rows, which stay visible but disabled, the balance row is left out when it
  // is not allowed. It is enabled even at a balance of 0, because this class holds no amount to
  // compare with.
  if (options_->balance) {
    specs.append({kPayBalance, localizedMessage(QStringLiteral("Account balance"), QStringLiteral("shopPayBalanceRow")),
                  QStringLiteral("¥") + formatYuan(balanceFen_), IconName::gift, true});
  }
  specs.append({kPayAlipay, localizedMessage(QStringLiteral("Alipay"), QStringLiteral("shopPayAlipay")), {},
                IconName::cart, online});
  specs.append({kPayWxpay, localizedMessage(QStringLiteral("WeChat Pay"), QStringLiteral("shopPayWxpay")), {},
                IconName::cart, online});

  for (const RowSpec& spec : specs) {
    // A disabled row is never drawn as chosen, even when its key is stored, which keeps the
    // picture in step with selected().
    const bool chosen = spec.enabled && spec.key == selected_;
    const QColor ink = !spec.enabled ? withAlpha(scheme.onSurface, 97) : scheme.onSurface;
    const QColor iconInk = !spec.enabled ? withAlpha(scheme.onSurface, 97)
                                         : chosen ? scheme.primary
                                                  : scheme.onSurfaceVariant;
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(space::md, space::md, space::md, space::md);
    row->setSpacing(space::md);
    auto* icon = plainLabel();
    icon->setPixmap(iconPixmap(spec.icon, iconInk, kMarkSize + 4, devicePixelRatioF()));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(space::xxs);
    QLabel* title = roleLabel(spec.title, TextRole::bodyLarge, rowName(spec.key) + QStringLiteral("-title"));
    // The HexArgb form carries the alpha of the faded ink; the plain name() would drop it.
    title->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name(QColor::HexArgb)));
    texts->addWidget(title);
    if (!spec.detail.isEmpty()) {
      QLabel* detail = roleLabel(spec.detail, TextRole::bodySmall, rowName(spec.key) + QStringLiteral("-detail"), true);
      texts->addWidget(detail);
    }
    row->addLayout(texts, 1);
    auto* mark = plainLabel();
    mark->setObjectName(rowName(spec.key) + QStringLiteral("-mark"));
    mark->setFixedSize(kMarkSize, kMarkSize);
    if (chosen) {
      mark->setPixmap(iconPixmap(IconName::check, scheme.onPrimary, kMarkSize - 4, devicePixelRatioF()));
      mark->setAlignment(Qt::AlignCenter);
      mark->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                              .arg(scheme.primary.name())
                              .arg(kMarkSize / 2));
    } else {
      mark->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: %2px;")
                              .arg(scheme.outlineVariant.name())
                              .arg(kMarkSize / 2));
    }
    row->addWidget(mark);

    // The click handler needs its own copy of the key, since specs is gone when this method
    // returns.
    const QString key = spec.key;
    auto* card = new SelectableCard(body, SelectableCard::Kind::outlined, chosen,
                                    spec.enabled ? std::function<void()>([this, key] { choose(key); })
                                                 : std::function<void()>(),
                                    nullptr, radius::md);
    card->setObjectName(rowName(spec.key));
    card->setEnabled(spec.enabled);
    card->setAccessibleName(spec.title);
    column_->addWidget(card);
    rows_.insert(spec.key, card);
  }
}

}  // namespace quorvex
