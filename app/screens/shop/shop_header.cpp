/*
 * Each function here builds one ready-made widget from theme colours and plain data and returns it
 * without a parent, so the caller has to place it in a layout or own it. The boxes all come from
 * tintedBox, and the tags in them from chipLabel, which uses a label that paints its own
 * background. Nothing is kept between calls: colours, fonts and texts are read once while
 * building, so a change of theme or data needs a new widget. Clicks leave through the callbacks
 * that the caller passes in.
 */
#include "screens/shop/shop_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/flow_layout.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// Gives the colour as #AARRGGBB, a form style sheets accept, so a translucent colour keeps its
// alpha; opaque red becomes #ffff0000.
QString colour(const QColor& c) { return c.name(QColor::HexArgb); }

// A tag painted by itself: a style sheet of its own would make the toolkit
// style each tag apart, which held up the shop's first frame.
class TagLabel final : public QLabel {
 public:
  // The margins set here fit the default font only; a later setFont brings them up to date through
  // changeEvent.
  TagLabel(const QString& text, const QColor& fill, const QColor& ink) : QLabel(text), fill_(fill), ink_(ink) {
    setTextFormat(Qt::PlainText);
    fitMargins();
  }

 protected:
  // The margins are measured from the font, so they have to follow it, or a tag with a larger font
  // would keep the padding of the old one.
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) fitMargins();
  }

  // Replaces QLabel's painting entirely, so the text is drawn here too, inside contentsRect, which
  // leaves out the margins from fitMargins. No wrap flag is passed, so a long text is not broken
  // into lines.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawRoundedRect(QRectF(rect()), radius::sm, radius::sm);
    painter.setPen(ink_);
    painter.setFont(font());
    painter.drawText(contentsRect(), int(alignment()), text());
  }

 private:
  // The padding, and the room of an 'x' a framed label adds, half of it
  // before its text.
  void fitMargins() {
    const int x = fontMetrics().horizontalAdvance(QLatin1Char('x'));
    // Halving rounds down, and the remainder goes to the right: an 'x' 7 pixels wide adds 3 before
    // the text and 4 after it, so the sum stays exact.
    setContentsMargins(space::sm + x / 2, space::xxs, space::sm + x - x / 2, space::xxs);
  }

  QColor fill_;
  QColor ink_;
};

// The name lets style rules and lookups tell the kinds of tag apart. Setting the font after
// construction fires the font change that refits the margins.
QLabel* chipLabel(const QString& text, const QColor& fill, const QColor& ink, const QString& name) {
  auto* label = new TagLabel(text, fill, ink);
  label->setObjectName(name);
  label->setFont(Theme::current().font(TextRole::labelMedium));
  return label;
}

// The box has no parent yet. Its content goes into column(), whose left margin is set from a
// different spacing step than the other three sides.
SharedCard* tintedBox(const QColor& fill, const QString& name) {
  auto* box = new SharedCard(nullptr);
  box->setObjectName(name);
  box->setBackground(fill);
  box->column()->setContentsMargins(space::lg, space::md, space::md, space::md);
  box->column()->setSpacing(space::xs);
  return box;
}

}  // namespace

// The null result for in-app purchases means the caller must check before adding the widget to a
// layout.
QWidget* purchaseRuleNotice(PaymentConfirmSurface rule, std::function<void()> onOpenWeb) {
  if (rule == PaymentConfirmSurface::inApp) return nullptr;
  const StatusColor info = Theme::current().status().info;
  SharedCard* box = tintedBox(info.container, QStringLiteral("purchaseRuleNotice"));
  auto* row = new QHBoxLayout;
  row->setSpacing(space::sm);
  auto* icon = plainLabel();
  icon->setPixmap(iconPixmap(IconName::info, info.onContainer, 20, box->devicePixelRatioF()));
  row->addWidget(icon, 0, Qt::AlignTop);
  // The text has two cases only: none gets the account message, and whatever else gets past the
  // check above gets the website message.
  const QString text =
      rule == PaymentConfirmSurface::none
          ? localizedMessage(QStringLiteral("This account cannot buy or upgrade in the client; the account card on the "
                                            "home page says why."),
                             QStringLiteral("shopRuleNoneNotice"))
          : localizedMessage(QStringLiteral("Migration prices are offered on the website."),
                             QStringLiteral("shopRuleWebNotice"));
  QLabel* label = roleLabel(text, TextRole::bodyMedium, QStringLiteral("purchaseRuleText"));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(colour(info.onContainer)));
  row->addWidget(label, 1);
  box->column()->addLayout(row);
  // Only the web rule has somewhere to send the user; for none the callback is dropped unused.
  if (rule == PaymentConfirmSurface::web) {
    QPushButton* go = tonalButton(localizedMessage(QStringLiteral("Go to the website"), QStringLiteral("shopRuleWebButton")),
                                  QStringLiteral("purchaseRuleWeb"), std::move(onOpenWeb));
    // The namespace is spelled out because the local label named icon hides the function of that
    // name.
    go->setIcon(quorvex::icon(IconName::globe, info.onContainer, 18));
    box->column()->addWidget(go, 0, Qt::AlignRight);
  }
  return box;
}

// The texts, the chips and the blocked state are worked out by shopAccountSummary; this function
// only chooses colours and lays them out.
QWidget* accountSummaryCard(const UserSummary& user) {
  const Theme& theme = Theme::current();
  const ColorScheme& scheme = theme.scheme();
  const ShopAccountSummary summary = shopAccountSummary(user);
  SharedCard* card = tintedBox(scheme.surfaceContainer, QStringLiteral("accountSummaryCard"));
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(space::sm);
  auto* icon = plainLabel();
  icon->setPixmap(iconPixmap(IconName::shield, scheme.primary, 22, card->devicePixelRatioF()));
  titleRow->addWidget(icon, 0, Qt::AlignTop);
  QLabel* title = roleLabel(summary.title, TextRole::titleMedium, QStringLiteral("accountSummaryTitle"));
  // Caps the title at two lines of its own font plus a small allowance, so a long plan name cannot
  // push the chips far down. With a line spacing of 20 the cap is 40 plus space::xxs.
  title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + space::xxs);
  titleRow->addWidget(title, 1);
  card->column()->addLayout(titleRow);

  // The chips sit in a widget of their own because the flow layout needs the card's full width to
  // break them into rows.
  auto* chips = new QWidget;
  chips->setObjectName(QStringLiteral("accountSummaryChips"));
  auto* flow = new FlowLayout(chips, space::xs, space::xs);
  flow->setContentsMargins(0, 0, 0, 0);
  const StatusColor danger = theme.status().danger;
  for (const ShopAccountChip& chip : summary.chips) {
    // An alert chip differs in colours and in object name; the order stays that of the summary.
    QLabel* label = chip.alert ? chipLabel(chip.text, danger.container, danger.onContainer, QStringLiteral("accountChipAlert"))
                               : chipLabel(chip.text, scheme.surfaceContainerHighest, scheme.onSurfaceVariant,
                                           QStringLiteral("accountChip"));
    flow->addWidget(label);
  }
  card->column()->addWidget(chips);
  if (summary.hint) {
    // A blocked account's hint is turned to the danger colour by the style sheet below, and
    // roleLabel's last argument is false for it.
    QLabel* hint = roleLabel(*summary.hint, TextRole::bodySmall, QStringLiteral("accountSummaryHint"), !summary.blocked);
    if (summary.blocked) hint->setStyleSheet(QStringLiteral("color: %1;").arg(colour(danger.color)));
    card->column()->addWidget(hint);
  }
  return card;
}

QWidget* levelDisplayCard(const QList<LevelDisplayRow>& rows) {
  if (rows.isEmpty()) return nullptr;
  const ColorScheme& scheme = Theme::current().scheme();
  SharedCard* card = tintedBox(scheme.surfaceContainerLow, QStringLiteral("levelDisplayCard"));
  // One line per row in the order given, the tag at its own width and the description taking the
  // rest.
  for (const LevelDisplayRow& row : rows) {
    auto* line = new QHBoxLayout;
    line->setSpacing(space::sm);
    QLabel* tag = row.isHighlighted
                      ? chipLabel(row.label + QStringLiteral(":"), withAlpha(scheme.primary, 31), scheme.primary,
                                  QStringLiteral("levelTagHighlighted"))
                      : chipLabel(row.label + QStringLiteral(":"), scheme.surfaceContainerHighest, scheme.onSurface,
                                  QStringLiteral("levelTag"));
    QFont tagFont = tag->font();
    tagFont.setWeight(QFont::DemiBold);
    // Setting the bolder font again sends another font change, so the tag's margins are measured
    // anew for the heavier weight.
    tag->setFont(tagFont);
    line->addWidget(tag, 0, Qt::AlignTop);
    QLabel* desc = roleLabel(row.desc, TextRole::bodyMedium, QStringLiteral("levelDesc"));
    if (row.isHighlighted)
      desc->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(colour(scheme.primary)));
    line->addWidget(desc, 1);
    card->column()->addLayout(line);
  }
  return card;
}

QWidget* statusBanner(const ShopBanner& banner, std::function<void()> onCompare, std::function<void()> onClose) {
  const Theme& theme = Theme::current();
  // Warning is the fallback: a tone that neither check below matches keeps it.
  StatusColor tone = theme.status().warning;
  if (banner.tone == ShopBanner::Tone::danger) tone = theme.status().danger;
  if (banner.tone == ShopBanner::Tone::upgrade)
    // A tint of the tertiary accent reads in both light and dark.
    tone = {theme.scheme().tertiary, theme.scheme().onTertiary,
            blend(theme.scheme().surface, theme.scheme().tertiary, 0.16), theme.scheme().onSurface};
  // The key becomes part of the object name, so a banner with the key "upgrade" is found as
  // "banner-upgrade".
  SharedCard* box = tintedBox(tone.container, QStringLiteral("banner-") + banner.key);
  auto* row = new QHBoxLayout;
  row->setSpacing(space::sm);
  auto* icon = plainLabel();
  // The icon goes by the banner's key while the colours go by its tone, so a new upgrade-like key
  // needs a change here to get the gift.
  icon->setPixmap(iconPixmap(banner.key == QStringLiteral("upgrade") ? IconName::gift : IconName::warning,
                             tone.onContainer, 20, box->devicePixelRatioF()));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(space::xxs);
  QLabel* title = roleLabel(banner.title, TextRole::titleSmall, QStringLiteral("bannerTitle"));
  title->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(colour(tone.onContainer)));
  texts->addWidget(title);
  // An empty message adds no label, which would otherwise leave a gap under the title.
  if (!banner.message.isEmpty()) {
    QLabel* message = roleLabel(banner.message, TextRole::bodyMedium, QStringLiteral("bannerMessage"));
    message->setStyleSheet(QStringLiteral("color: %1;").arg(colour(tone.onContainer)));
    texts->addWidget(message);
  }
  // The address only decides whether the link appears. It is not handed to onCompare, so the
  // caller's callback has to know where to go.
  if (!banner.compareUrl.isEmpty()) {
    QPushButton* link = textButton(localizedMessage(QStringLiteral("Compare plans"), QStringLiteral("shopCompareLink")),
                                   QStringLiteral("bannerCompare"), std::move(onCompare));
    // The font is copied, changed and set back, since the button's own font cannot be edited in
    // place.
    QFont f = link->font();
    f.setUnderline(true);
    link->setFont(f);
    texts->addWidget(link, 0, Qt::AlignLeft);
  }
  row->addLayout(texts, 1);
  // Nothing here hides the banner; onClose has to remove it or rebuild the page without it.
  QToolButton* close = iconButton(IconName::close, localizedMessage(QStringLiteral("Close"), QStringLiteral("shopBannerClose")),
                                  std::move(onClose), 18);
  close->setObjectName(QStringLiteral("bannerClose"));
  row->addWidget(close, 0, Qt::AlignTop);
  box->column()->addLayout(row);
  return box;
}

}  // namespace quorvex
