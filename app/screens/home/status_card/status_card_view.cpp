/*
 * Reduces a stored status card to what the screens may show, then answers questions about the
 * result. buildStatusCardView drops notices withdrawn with an expired plan and strips actions the
 * purchase mode does not allow. The helpers read the finished view, so an action missing from it
 * is not offered. These functions keep no state of their own.
 */
#include "screens/home/status_card/status_card_view.h"

namespace quorvex {

// A view without a mode, such as the empty one, falls to the in-app shop.
PurchaseEntry purchaseEntry(const StatusCardView& view) {
  if (!view.mode || *view.mode == PurchaseMode::inApp) return PurchaseEntry::inAppShop;
  return *view.mode == PurchaseMode::web ? PurchaseEntry::webPage : PurchaseEntry::none;
}

namespace {

// Purchase web paths need inApp or web mode, other web paths and chat pass in every mode, and the
// remaining actions need inApp.
bool actionKept(const StatusAction& action, PurchaseMode mode) {
  if (const auto* web = std::get_if<WebAction>(&action)) {
    return !isPurchaseWebPath(web->path) || mode == PurchaseMode::inApp || mode == PurchaseMode::web;
  }
  if (std::holds_alternative<ChatAction>(action)) return true;
  return mode == PurchaseMode::inApp;
}

StatusNotice filtered(StatusNotice notice, PurchaseMode mode) {
  QList<StatusAction> kept;
  for (const StatusAction& a : notice.actions) {
    if (actionKept(a, mode)) kept.append(a);
  }
  notice.actions = kept;
  return notice;
}

}  // namespace

StatusCardView buildStatusCardView(const std::optional<StatusCard>& card, bool shown,
                                   const std::optional<UserInfo>& user, bool planExpired, bool restricted) {
  if (!card || !shown || !user) return {};
  // A card made for another account basis gives the empty view, as a missing card does.
  if (card->basis != localCardBasis(*user)) return {};
  StatusCardView view;
  const PurchaseMode mode = card->purchase.mode;
  if (card->primary && !(card->primary->endsWithPlan && planExpired)) view.primary = filtered(*card->primary, mode);
  for (const StatusNotice& notice : card->notices) {
    if (notice.endsWithPlan && planExpired) continue;
    StatusNotice f = filtered(notice, mode);
    // Filtering can empty a notice that held only actions; it is dropped here, while the primary
    // stays even without actions.
    if (f.title || !f.lines.isEmpty() || f.note || !f.actions.isEmpty()) view.notices.append(f);
  }
  view.active = true;
  view.mode = mode;
  if (mode == PurchaseMode::web) view.path = card->purchase.path;
  view.primaryForRestriction = view.primary.has_value() && restricted;
  view.showUsage = card->showUsage;
  return view;
}

bool isStatusCardActionOffered(const StatusCardView& view, const StatusAction& action) {
  if (!view.active) return false;
  if (view.primary && view.primary->actions.contains(action)) return true;
  for (const StatusNotice& n : view.notices) {
    if (n.actions.contains(action)) return true;
  }
  return false;
}

bool noticeBodyFolds(const QList<QString>& lines) {
  qsizetype total = 0;
  // Counts code points, so an emoji stored as a surrogate pair adds 1, not 2. A total of 70 stays
  // open and 71 folds.
  for (const QString& line : lines) total += line.toStdU32String().size();
  return total > kNoticeBodyFoldChars;
}

bool cardOpensShop(const StatusCardView& view) {
  const bool ownActions = view.primary && !view.primary->actions.isEmpty();
  return !ownActions && purchaseEntry(view) == PurchaseEntry::inAppShop;
}

}  // namespace quorvex
