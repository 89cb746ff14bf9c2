#pragma once
// The head items of the enterprise tab: the custom team plan's card and
// the entry that adds seats to a running team plan.
#include <QPushButton>
#include <functional>

#include "shop/shop_records.h"
#include "ui_common/views/cards.h"

class QLabel;

namespace quorvex {

class CustomPlanEntryCard : public SharedCard {
  Q_OBJECT
 public:
  // Without onTap the card has neither its button nor a tap; without
  // onManageMembers no member link.
  CustomPlanEntryCard(const SeatPriceTable& table, bool planTypeES, std::function<void()> onTap,
                      std::function<void()> onManageMembers = {}, QWidget* parent = nullptr);
  QLabel* title() const { return title_; }
  QLabel* price() const { return price_; }
  QStringList tags() const { return tags_; }
  QPushButton* customiseButton() const { return customise_; }
  QPushButton* membersButton() const { return members_; }

 private:
  QLabel* title_;
  QLabel* price_ = nullptr;
  QStringList tags_;
  QPushButton* customise_ = nullptr;
  QPushButton* members_ = nullptr;
};

class SeatUpgradeEntryCard : public SharedCard {
  Q_OBJECT
 public:
  SeatUpgradeEntryCard(const SeatUpgradePreview& preview, std::function<void()> onTap, QWidget* parent = nullptr);
  QLabel* line() const { return line_; }

 private:
  QLabel* line_;
};

}  // namespace quorvex
