/*
 * Builds two tappable shop cards from records passed in by the caller: one offers a team plan with
 * its size range, lowest price and benefits, the other shows an offered seat increase. All work
 * happens in the constructors, which turn the values into label text once, so a changed price
 * table or preview needs a new card. Parts of the plan card without data or a callback are left
 * out, and their pointers stay null, so callers must test those getters.
 */
#include "screens/shop/seat_entry_cards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "screens/shop/seat_view_kit.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/widgets/flow_layout.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {
constexpr int kMaxTags = 6;
}

// The base and the button below each get their own copy of onTap, so it must not be moved into the
// base: the later test of it would then see an empty function.
CustomPlanEntryCard::CustomPlanEntryCard(const SeatPriceTable& table, bool planTypeES, std::function<void()> onTap,
                                         std::function<void()> onManageMembers, QWidget* parent)
    : SharedCard(nullptr, onTap, parent) {
  setObjectName(QStringLiteral("customPlanEntryCard"));
  padSeatCard(this);
  QVBoxLayout* column = this->column();
  title_ = seatLabel(localizedMessage("Custom team plan: choose the team size (%1-%2 people), priced live by size", "seatEntryTitle")
                         .arg(table.seatMin)
                         .arg(table.seatMax),
                     TextRole::titleMedium, this, true);
  // At most four lines; the rest is cut.
  title_->setMaximumHeight(title_->fontMetrics().lineSpacing() * 4);
  column->addWidget(title_);
  if (const QString lowest = lowestSeatPriceText(table); !lowest.isEmpty()) {
    // The yuan sign is added only where the text lacks it: "30" becomes "¥30", while "¥30" stays
    // as it is.
    QString text = lowest.startsWith(QStringLiteral("¥")) ? lowest : QStringLiteral("¥") + lowest;
    price_ = seatLabel(localizedMessage("%1 and up", "seatEntryFrom").arg(text), TextRole::titleLarge, this, true);
    price_->setWordWrap(false);
    column->addWidget(price_);
  }
  if (!table.benefits.isEmpty()) {
    auto* tagBox = new QWidget(this);
    auto* flow = new FlowLayout(tagBox, space::xs, space::xs);
    // The tags line up with the title above them.
    flow->setContentsMargins(0, 0, 0, 0);
    // With eight benefits the first six get a chip; tags_ records just those, not the whole list.
    for (const QString& tag : table.benefits.mid(0, kMaxTags)) {
      tags_ << tag;
      flow->addWidget(new Chip(tag, Chip::Kind::action, [] {}, std::nullopt, tagBox));
    }
    column->addWidget(tagBox);
  }
  auto* row = new QHBoxLayout;
  row->setSpacing(space::sm);
  // The link needs both the ES plan type and a callback; with either missing, members_ stays null.
  if (planTypeES && onManageMembers) {
    members_ = textButton(localizedMessage("Manage members", "seatManageMembers"), QStringLiteral("manageMembers"),
                          std::move(onManageMembers));
    members_->setIcon(icon(IconName::settings, Theme::current().scheme().primary, 16));
    row->addWidget(members_);
  }
  row->addStretch(1);
  column->addLayout(row);
  if (onTap) {
    customise_ = filledButton(localizedMessage("Customise now", "seatCustomise"), QStringLiteral("customise"), onTap);
    column->addWidget(customise_);
  }
}

SeatUpgradeEntryCard::SeatUpgradeEntryCard(const SeatUpgradePreview& preview, std::function<void()> onTap,
                                           QWidget* parent)
    : SharedCard(nullptr, std::move(onTap), parent) {
  setObjectName(QStringLiteral("seatUpgradeEntryCard"));
  padSeatCard(this);
  auto* row = new QHBoxLayout;
  row->setSpacing(space::md);
  auto* mark = plainLabel(this);
  mark->setPixmap(iconPixmap(IconName::add, Theme::current().scheme().primary, 24, devicePixelRatioF()));
  row->addWidget(mark);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(space::xxs);
  texts->addWidget(seatLabel(localizedMessage("Add seats", "seatAddSeats"), TextRole::titleSmall, this, true));
  // The preformatted top-up text is filled in last, so a percent sign with a digit inside it
  // cannot be taken for one of the other placeholders.
  line_ = seatLabel(localizedMessage("Now %1 people · to %2 people, top-up %3", "seatUpgradeLine")
                        .arg(preview.currentSeats)
                        .arg(preview.targetSeats)
                        .arg(preview.topupText),
                    TextRole::bodySmall, this);
  texts->addWidget(line_);
  row->addLayout(texts, 1);
  auto* chevron = plainLabel(this);
  chevron->setPixmap(iconPixmap(IconName::chevronRight, Theme::current().scheme().onSurfaceVariant, 20,
                                devicePixelRatioF()));
  row->addWidget(chevron);
  column()->addLayout(row);
}

}  // namespace quorvex
