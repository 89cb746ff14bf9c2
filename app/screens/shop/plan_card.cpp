/*
 * Builds a plan card in one pass inside its constructor, so a changed plan or offer needs a new
 * card; afterwards the code here changes just the upgrade button's enabled state and the painted
 * outline. The category picks one accent, which colours the badge, the price and the outline
 * directly and reaches the buttons as a property for the style sheet. Taps leave through the
 * callbacks handed in, and the card itself buys nothing. The section of further tabs works the
 * same way, turning each entry into a tappable card that reports its key.
 */
#include "screens/shop/plan_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "shell/navigation/focus_scope.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/flow_layout.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// A label that paints its own fill and ink. Twenty cards with a style sheet
// on every pill and price each parse and polish them anew; painting from the
// tokens costs nothing at build.
class InkLabel : public QLabel {
 public:
  // The format is set before the text so that QLabel measures the string as plain text. With
  // automatic detection, a text holding markup would be sized as rich text while paintEvent draws
  // the raw characters.
  InkLabel(const QString& text, const QColor& fill, const QColor& ink, int radius) : fill_(fill), ink_(ink), radius_(radius) {
    setTextFormat(Qt::PlainText);
    setText(text);
  }

 protected:
  // Replaces QLabel's own painting, so a style sheet colour has no effect on the text; fill and
  // ink come from the constructor alone. The font, alignment and margins are still read from the
  // label, which keeps the drawing in line with the size QLabel reports.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // A fully transparent fill skips the shape, which is how the price uses this class for
    // coloured text without a background.
    if (fill_.alpha() > 0) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(fill_);
      p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }
    p.setPen(ink_);
    p.setFont(font());
    p.drawText(contentsRect(), int(alignment()), text());
  }

 private:
  QColor fill_;
  QColor ink_;
  int radius_;
};

// The font has to be set on the label as well as measured here, because paintEvent draws with the
// label's font.
QLabel* pill(const QString& text, const QColor& fill, const QColor& ink, const QString& name) {
  auto* label = new InkLabel(text, fill, ink, radius::xs);
  label->setObjectName(name);
  const QFont font = Theme::current().font(TextRole::labelSmall);
  label->setFont(font);
  // The padding, and the x-width indent a framed label gives its text.
  const int indent = QFontMetrics(font).horizontalAdvance(QLatin1Char('x'));
  // The indent is split so that an odd width loses no pixel: with an x of 7, the left gets 3 and
  // the right 7 - 3 = 4, together 7 again.
  label->setContentsMargins(space::sm + indent / 2, space::xxs, space::sm + indent - indent / 2, space::xxs);
  return label;
}

}  // namespace

namespace {

// The theme's style sheet tints a button by this property (one sheet for
// every card instead of one per button).
QString accentName(const QString& category) {
  // These categories must match the ones in planAccent, or a card's buttons would take another
  // colour than its price and badge.
  if (category == QStringLiteral("enterprise_traffic")) return QStringLiteral("orange");
  if (category == QStringLiteral("enterprise_custom")) return QStringLiteral("purple");
  return QStringLiteral("green");
}

}  // namespace

// Reads the current theme at each call and keeps nothing, so a widget that stores the result keeps
// the colour of the theme it was built under.
StatusColor planAccent(const QString& category) {
  const CategoryAccents accents = categoryAccentsFor(Theme::current().scheme());
  if (category == QStringLiteral("enterprise_traffic")) return accents.orange;
  if (category == QStringLiteral("enterprise_custom")) return accents.purple;
  return accents.green;
}

// The initialisers rely on the member order in the class: plan_ is filled first, then accent_
// reads plan_.category. The parameter plan is moved from by then, so the body must use plan_. Both
// button pointers stay null unless the action area below creates them.
PlanCard::PlanCard(CatalogPlan plan, PlanCardActions actions, std::function<void()> buy,
                   std::optional<UpgradePlan> upgradeOption, std::function<void()> upgrade, QWidget* parent)
    : QWidget(parent), plan_(std::move(plan)), accent_(planAccent(plan_.category)) {
  setObjectName(QStringLiteral("planCard-%1").arg(plan_.id));
  setFocusPolicy(Qt::StrongFocus);
  // The rounded background comes from paintEvent, so the style sheet is kept from filling the
  // widget's rectangle as well.
  setAttribute(Qt::WA_StyledBackground, false);
  const Theme& theme = Theme::current();
  const ColorScheme& scheme = theme.scheme();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::lg, space::lg, space::lg, space::lg);
  column->setSpacing(space::sm);

  if (plan_.isRecommended) {
    QLabel* badge = pill(planBadgeText(plan_), accent_.color, accent_.onColor, QStringLiteral("planBadge"));
    column->addWidget(badge, 0, Qt::AlignLeft);
  }

  QLabel* title = roleLabel(planCardTitle(plan_.name), TextRole::titleMedium, QStringLiteral("planTitle"));
  QFont titleFont = title->font();
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  // Room for two lines of the title and a small margin; a longer name is cut off instead of
  // stretching the card. The weight is set first because the height is taken from the final font.
  title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + space::xxs);
  column->addWidget(title);

  auto* priceRow = new QHBoxLayout;
  priceRow->setSpacing(space::sm);
  QLabel* price = new InkLabel(yuanText(plan_.priceFen), Qt::transparent, accent_.color, 0);
  price->setObjectName(QStringLiteral("planPrice"));
  QFont priceFont = theme.font(TextRole::headlineSmall);
  priceFont.setWeight(QFont::Bold);
  price->setFont(priceFont);
  priceRow->addWidget(price);
  // The original price is struck through only when it is really higher: 3000 fen against 2500
  // shows it, 2500 against 2500 does not. Legacy plans never show it.
  if (plan_.originalPriceFen > plan_.priceFen && !plan_.isLegacy) {
    QLabel* original = roleLabel(yuanText(plan_.originalPriceFen), TextRole::bodyMedium,
                                 QStringLiteral("planOriginalPrice"), true);
    original->setWordWrap(false);
    QFont struck = original->font();
    struck.setStrikeOut(true);
    original->setFont(struck);
    priceRow->addWidget(original);
  }
  if (!plan_.discountTag.isEmpty()) {
    // A legacy plan's tag gets its own deep orange, so it stands apart from the category colour
    // used for the other tags.
    const StatusColor tag = plan_.isLegacy ? categoryAccentsFor(scheme).deepOrange : accent_;
    priceRow->addWidget(pill(plan_.discountTag, tag.color, tag.onColor, QStringLiteral("planDiscountTag")));
  }
  priceRow->addStretch(1);
  column->addLayout(priceRow);

  const QStringList features = planFeatureChips(plan_.description);
  // Without features no box is added, since even an empty one would take up the column's spacing.
  if (!features.isEmpty()) {
    auto* chipBox = new QWidget;
    chipBox->setObjectName(QStringLiteral("planFeatures"));
    auto* flow = new FlowLayout(chipBox, space::xs, space::xs);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const QString& feature : features)
      flow->addWidget(pill(feature, scheme.surfaceContainerHighest, scheme.onSurfaceVariant, QStringLiteral("planFeature")));
    column->addWidget(chipBox);
  }

  // The action area, by what the card may offer.
  const bool hasUpgrade = upgradeOption.has_value();
  // The option may be read only when it is present; otherwise the label stays empty and no upgrade
  // button is made.
  const QString upLabel = hasUpgrade ? upgradeLabel(upgradeOption->upgradeAmountFen, upgradeOption->durationLabel)
                                     : QString();
  // Captures the constructor's locals by reference, so it may be called only while the constructor
  // runs and must not be stored.
  auto makeUpgrade = [&](bool filled) {
    QPushButton* b = filled ? filledButton(upLabel, QStringLiteral("planUpgrade"), upgrade)
                            : outlinedButton(upLabel, QStringLiteral("planUpgrade"), upgrade);
    QFont f = b->font();
    f.setWeight(QFont::DemiBold);
    b->setFont(f);
    b->setToolTip(upLabel);
    // The property is set before the button is first shown. Style sheet rules that select by
    // property are matched when the widget is polished, so a later change would need a new polish
    // to be seen.
    b->setProperty("accent", accentName(plan_.category));
    return b;
  };
  // With upgradeOnly, the upgrade is the main button and therefore filled; if there is no offer,
  // the card has no button at all. With all, buying is the filled button, and the upgrade stands
  // outlined beside it when both an offer and a callback exist. Any other value leaves the card
  // without buttons.
  if (actions == PlanCardActions::upgradeOnly && hasUpgrade) {
    column->addSpacing(space::xs);
    upgrade_ = makeUpgrade(true);
    column->addWidget(upgrade_);
  } else if (actions == PlanCardActions::all) {
    column->addSpacing(space::xs);
    auto* row = new QHBoxLayout;
    row->setSpacing(space::sm);
    buy_ = filledButton(localizedMessage(QStringLiteral("Buy now"), QStringLiteral("shopBuyNow")),
                        QStringLiteral("planBuy"), std::move(buy));
    buy_->setProperty("accent", accentName(plan_.category));
    // Equal stretch gives both buttons the same share of the row; a lone buy button takes the full
    // width.
    row->addWidget(buy_, 1);
    if (hasUpgrade && upgrade) {
      upgrade_ = makeUpgrade(false);
      row->addWidget(upgrade_, 1);
    }
    column->addLayout(row);
  }
  new CardArrowHandoff(this);
}

void PlanCard::setUpgradeEnabled(bool enabled) {
  // A card without an upgrade button ignores the call, so the owner can go through all its cards
  // without asking first. The buy button is not touched.
  if (upgrade_) upgrade_->setEnabled(enabled);
}

void PlanCard::paintEvent(QPaintEvent*) {
  const ColorScheme& scheme = Theme::current().scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(scheme.surfaceContainerLow);
  // The recommended outline comes before the focus outline, so a recommended card keeps its accent
  // border when it has the focus.
  if (plan_.isRecommended) {
    p.setPen(QPen(accent_.color, 2));
  } else if (hasFocus()) {
    p.setPen(QPen(scheme.primary, 1));
  } else {
    p.setPen(Qt::NoPen);
  }
  // A pen is centred on the path, so the 2 pixel outline reaches 1 pixel beyond it. Pulling the
  // rectangle in by 1 on each side keeps the whole stroke inside the widget; without that its
  // outer half would be clipped.
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius::lg, radius::lg);
}

MorePlansSection::MorePlansSection(const QString& key, const QList<MorePlansEntry>& entries,
                                   std::function<void(const QString&)> onSelect, QWidget* parent)
    : QWidget(parent) {
  setObjectName(key);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::sm);
  // With no entries the widget stays empty but valid: it keeps its name and has neither header nor
  // cards.
  if (entries.isEmpty()) return;
  const ColorScheme& scheme = Theme::current().scheme();
  auto* header = new QHBoxLayout;
  header->setSpacing(space::sm);
  // Makes a new line at each call, because a widget can sit in only one place and the header needs
  // one on either side.
  auto divider = [&] {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.outlineVariant.name()));
    return line;
  };
  header->addWidget(divider(), 1);
  QLabel* title = roleLabel(localizedMessage(QStringLiteral("More plans"), QStringLiteral("shopMorePlans")),
                            TextRole::labelLarge, QStringLiteral("morePlansHeader"), true);
  title->setWordWrap(false);
  header->addWidget(title);
  header->addWidget(divider(), 1);
  column->addLayout(header);
  for (const MorePlansEntry& entry : entries) {
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(space::lg, space::md, space::md, space::md);
    row->setSpacing(space::md);
    auto* icon = plainLabel();
    // The entry's key is read as a plan category here, so a key that planAccent does not know gets
    // the green icon. The device pixel ratio keeps the pixmap sharp on scaled screens.
    icon->setPixmap(iconPixmap(IconName::cart, planAccent(entry.key).color, 22, devicePixelRatioF()));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(space::xxs);
    texts->addWidget(roleLabel(entry.title, TextRole::titleSmall, QStringLiteral("morePlansTitle")));
    if (entry.subtitle)
      texts->addWidget(roleLabel(*entry.subtitle, TextRole::bodySmall, QStringLiteral("morePlansSubtitle"), true));
    row->addLayout(texts, 1);
    auto* chevron = plainLabel();
    chevron->setPixmap(iconPixmap(IconName::chevronRight, scheme.onSurfaceVariant, 20, devicePixelRatioF()));
    row->addWidget(chevron);
    // The tap comes long after this loop has ended, so the handler holds its own copies of the key
    // and the callback; a reference to entry would dangle.
    const QString entryKey = entry.key;
    auto* card = new SharedCard(body, [onSelect, entryKey] {
      if (onSelect) onSelect(entryKey);
    });
    card->setObjectName(QStringLiteral("morePlans-") + entry.key);
    card->setCursor(Qt::PointingHandCursor);
    column->addWidget(card);
  }
}

}  // namespace quorvex
