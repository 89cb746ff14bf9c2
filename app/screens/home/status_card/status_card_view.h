#pragma once
// What the screens read of the status card: the card filtered by its
// purchase rule and the plan's expiry, and whether it fits the account.
#include <optional>

#include "screens/home/status_card/status_card.h"

namespace quorvex {

struct StatusCardView {
  bool active = false;
  std::optional<PurchaseMode> mode;
  std::optional<QString> path;
  std::optional<StatusNotice> primary;
  QList<StatusNotice> notices;
  bool primaryForRestriction = false;
  bool showUsage = false;
  bool operator==(const StatusCardView&) const = default;
};

enum class PurchaseEntry { inAppShop, webPage, none };
PurchaseEntry purchaseEntry(const StatusCardView& view);

// `planExpired`: the plan's expiry has passed (notices ending with the
// plan are withdrawn).
StatusCardView buildStatusCardView(const std::optional<StatusCard>& card, bool shown,
                                   const std::optional<UserInfo>& user, bool planExpired,
                                   bool restricted);

// The action still offered by the view (in the primary or a notice).
bool isStatusCardActionOffered(const StatusCardView& view, const StatusAction& action);
// The card opens the shop when tapped: no actions of its own and a shop
// purchase rule.
bool cardOpensShop(const StatusCardView& view);

// The notice body folds when its lines hold more than this many characters.
inline constexpr int kNoticeBodyFoldChars = 70;
bool noticeBodyFolds(const QList<QString>& lines);

}  // namespace quorvex
