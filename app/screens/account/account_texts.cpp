/*
 * Chooses the account wording from plain values: paymentConfirmFeedbackText() switches on the
 * confirmation phase and hands the "still blocked" case to entitlementChangeText(), while
 * accountUpdatedText() covers accounts that changed. Both of these pick between the same two
 * private texts, depending on whether a personal plan is out of traffic. The describe callback
 * turns a user record into the view that supplies the title and remaining text, and it is called
 * only in branches that need it. joinSentences() and asSentence() handle the punctuation where
 * pieces meet.
 */
#include "screens/account/account_texts.h"

#include "l10n/localized_message.h"

namespace quorvex {

namespace {

// Used when the plan runs longer but its traffic is still used up. The short form leaves out the
// ways to recover at once; both forms take the remaining text as {x}.
QString extendedText(const AccountStatusView& view, bool shortForm) {
  if (shortForm)
    return localizedMessage(QStringLiteral("Your plan was extended ({x}), but its traffic is still used up. Renewing "
                                           "the same tier does not refill this period's traffic; please do not buy "
                                           "again."),
                            QStringLiteral("acctExtendedStillOutShort"), {view.remainingText});
  return localizedMessage(QStringLiteral("Your plan was extended ({x}), but its traffic is still used up. Renewing "
                                         "the same personal tier does not refill this period's traffic; please do "
                                         "not buy again. To get going right away, upgrade your plan or wait for the "
                                         "next traffic reset."),
                          QStringLiteral("acctExtendedStillOutLong"), {view.remainingText});
}

// The placeholders differ between the forms: the short one has the remaining text as {x} and the
// title as {y}, the long one has only the title, as {x}. The argument lists must follow that
// order.
QString notExtendedText(const AccountStatusView& view, bool shortForm) {
  if (shortForm)
    return localizedMessage(QStringLiteral("Your account details were updated ({x}), but it is still "
                                                      "\"{y}\". Please do not buy again."),
                                       QStringLiteral("acctChangedStillBlockedShort"), {view.remainingText, view.title});
  return localizedMessage(QStringLiteral("Your account details were updated, but it is still \"{x}\". Please do not "
                                         "buy again; if anything is unclear, contact online support."),
                          QStringLiteral("acctChangedStillBlockedLong"), {view.title});
}

// An empty text matches none of the marks used in this file, so callers get false for it.
bool endsWithAny(const QString& text, const QStringList& marks) {
  for (const QString& mark : marks)
    if (text.endsWith(mark)) return true;
  return false;
}

}  // namespace

QString confirmLabel(std::optional<AccountBlockReason> reason) {
  if (reason == AccountBlockReason::disabled)
    return localizedMessage(QStringLiteral("Refresh status"), QStringLiteral("acctRefreshStatus"));
  return localizedMessage(QStringLiteral("I have paid"), QStringLiteral("acctIHavePaid"));
}

// True only when the record and the view agree that traffic is used up and the plan is personal.
// The plan type is compared trimmed and in upper case, so " p " counts as "P", and an empty type
// counts as personal too. The view has to be the one described from this same record.
bool isPersonalTrafficExhausted(const UserInfo& record, const AccountStatusView& view) {
  const QString planType = record.planType.trimmed().toUpper();
  return record.blockReason() == AccountBlockReason::trafficExhausted &&
         (planType == QLatin1String("P") || planType.isEmpty()) && view.blockKind == AccountDisplayIssue::trafficDepleted;
}

QString paymentConfirmFeedbackText(const PaymentConfirmState& state, std::optional<AccountBlockReason> reason,
                                   AccountBlockDialogEntry placement,
                                   const std::function<AccountStatusView(const UserInfo&)>& describe) {
  // Taken from the same function that labels the button, so that a text telling the user to click
  // "{x}" names the button really on screen.
  const QString label = confirmLabel(reason);
  switch (state.phase) {
    case PaymentConfirmStatus::idle:
      return {};
    case PaymentConfirmStatus::checking:
      // The first attempt shows the plain "checking" text; from the second one on the text says
      // that nothing has changed yet, so a longer wait does not look stuck.
      if (state.attempts > 1)
        return localizedMessage(QStringLiteral("No change yet, still checking… (up to 8 checks; longer on a slow "
                                               "network)"),
                                QStringLiteral("acctConfirmStillChecking"));
      return localizedMessage(QStringLiteral("Checking the account status…"), QStringLiteral("acctConfirmChecking"));
    case PaymentConfirmStatus::updated:
      // Only the account card gets the detailed text with the remaining plan, and only if a newest
      // record exists. The other places, or a missing record, fall back to the bare "Account
      // updated".
      if (placement == AccountBlockDialogEntry::accountCard && state.newest)
        return accountUpdatedText(AccountImprovementKind::recovered, *state.newest, describe);
      return localizedMessage(QStringLiteral("Account updated"), QStringLiteral("acctUpdatedTitle"));
    case PaymentConfirmStatus::entitlementUpdatedStillBlocked:
      // Without a newest record there is nothing to describe, and the empty result makes the panel
      // hide its line.
      if (!state.newest) return {};
      // The last argument is shortForm: the dialog gets the long text, the card and the
      // placeholder the short one.
      return entitlementChangeText(state.baseline, *state.newest, describe,
                                   placement != AccountBlockDialogEntry::dialog);
    case PaymentConfirmStatus::notChanged:
      if (reason == AccountBlockReason::disabled)
        return localizedMessage(QStringLiteral("No change yet. If you have just dealt with it on the website, click "
                                               "\"Refresh status\" again in a few minutes; if it still does not "
                                               "recover, contact online support."),
                                QStringLiteral("acctNotChangedDisabled"));
      if (placement != AccountBlockDialogEntry::dialog)
        return localizedMessage(QStringLiteral("No change yet. If you have paid, do not buy again; click \"I have "
                                               "paid\" again in a few minutes."),
                                QStringLiteral("acctNotChangedShort"));
      // Renewing the same personal tier may leave the traffic used up, so this case advises an
      // upgrade instead of the general "payment takes a while" text. Without a newest record the
      // general text is used.
      if (state.newest && isPersonalTrafficExhausted(*state.newest, describe(*state.newest)))
        return localizedMessage(QStringLiteral("No change yet. Renewing the same personal tier usually waits for the "
                                               "next traffic reset; to recover right away, upgrade your plan. If you "
                                               "have paid, do not buy the same plan again; if nothing changes after "
                                               "10 minutes, contact online support."),
                                QStringLiteral("acctNotChangedPersonalTraffic"));
      return localizedMessage(QStringLiteral("No change yet. A payment sometimes takes a little while to arrive; click "
                                             "\"I have paid\" again in a few minutes. If you have paid, do not buy "
                                             "again, and make sure you paid with this account; if nothing changes "
                                             "after 10 minutes, contact online support."),
                              QStringLiteral("acctNotChangedDialog"));
    case PaymentConfirmStatus::failed:
      switch (placement) {
        case AccountBlockDialogEntry::placeholder:
          return localizedMessage(QStringLiteral("Cannot check right now. Check your network, then click \"{x}\"."),
                                  QStringLiteral("acctConfirmFailedPlaceholder"), {label});
        case AccountBlockDialogEntry::dialog:
          return localizedMessage(QStringLiteral("Cannot check right now. If you are connected, close this window "
                                                 "first, disconnect on the home page and then click \"{x}\"; if that "
                                                 "does not help, check your network."),
                                  QStringLiteral("acctConfirmFailedDialog"), {label});
        case AccountBlockDialogEntry::accountCard:
          return localizedMessage(QStringLiteral("Cannot check right now. If you are connected, disconnect first and "
                                                 "then click \"{x}\"; if that does not help, check your network."),
                                  QStringLiteral("acctConfirmFailedCard"), {label});
      }
      // Reached only if placement holds none of the enumerators above; the inner switch returns
      // for each of the three.
      return {};
    case PaymentConfirmStatus::paused:
      return localizedMessage(QStringLiteral("Checking paused; click \"{x}\" when you are back to continue."),
                              QStringLiteral("acctConfirmPaused"), {label});
  }
  return {};
}

QString entitlementChangeText(const std::optional<UserInfo>& baseline, const UserInfo& current,
                              const std::function<AccountStatusView(const UserInfo&)>& describe, bool shortForm) {
  const AccountStatusView view = describe(current);
  // Counts as extended only if a baseline exists, its expiry lies strictly before the current one,
  // and the personal traffic is still used up. An equal expiry or a missing baseline gives the
  // "details were updated" text, as does an extended plan that is blocked for another reason.
  const bool extended =
      baseline && baseline->planExpire < current.planExpire && isPersonalTrafficExhausted(current, view);
  return extended ? extendedText(view, shortForm) : notExtendedText(view, shortForm);
}

QString accountUpdatedText(AccountImprovementKind kind, const UserInfo& current,
                           const std::function<AccountStatusView(const UserInfo&)>& describe) {
  const AccountStatusView view = describe(current);
  // Unlike entitlementChangeText(), no expiry dates are compared here: the caller has already
  // stated through kind that the plan was extended. The short form is always used.
  if (kind == AccountImprovementKind::extendedStillBlocked)
    return isPersonalTrafficExhausted(current, view) ? extendedText(view, true) : notExtendedText(view, true);
  QString text = localizedMessage(QStringLiteral("Account updated ({x})."), QStringLiteral("acctUpdatedWithRemaining"),
                                  {view.remainingText});
  // Only a recovered account gets the hint about the lines, since it has just regained access; for
  // other kinds the text ends after the remaining plan.
  if (kind == AccountImprovementKind::recovered)
    text = joinSentences({text, localizedMessage(QStringLiteral("If you have just renewed or been unblocked, the lines may take a "
                                            "minute or two to take effect."),
                             QStringLiteral("acctRecoveredLinesHint"))});
  return text;
}

// Builds the result from left to right and looks only at the last character so far and the first
// of the next part. "A." and "B" give "A. B", while "好。" and "B" give "好。B", because "。" lies
// above 0x80. No blank is doubled if either side already has one.
QString joinSentences(const QStringList& parts) {
  QString out;
  for (const QString& part : parts) {
    // Skipping empty parts lets callers pass an optional sentence without a test, and it keeps
    // part.front() below from being called on an empty string.
    if (part.isEmpty()) continue;
    // Full-width marks need no blank after them; Latin ones do.
    if (!out.isEmpty() && out.back().unicode() < 0x80 && !out.back().isSpace() && !part.front().isSpace())
      out += u' ';
    out += part;
  }
  return out;
}

// Looks behind closing marks to decide whether the sentence has already ended. "Done.)" is seen as
// "Done." and stays as it is; "(see below)" becomes "(see below)。"; "Wait," loses its comma and
// becomes "Wait。". Blank input gives an empty string, not a lone "。".
QString asSentence(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return trimmed;
  static const QStringList closing = {QStringLiteral("」"), QStringLiteral("』"), QStringLiteral("）"),
                                      QStringLiteral(")"),  QStringLiteral("\""), QStringLiteral("’")};
  static const QStringList ending = {QStringLiteral("。"), QStringLiteral("！"), QStringLiteral("？"),
                                     QStringLiteral("…"),  QStringLiteral("!"),  QStringLiteral("?"),
                                     QStringLiteral(".")};
  static const QStringList pausing = {QStringLiteral("，"), QStringLiteral("、"), QStringLiteral("；"),
                                      QStringLiteral("："), QStringLiteral(","),  QStringLiteral(";"),
                                      QStringLiteral(":")};
  QString core = trimmed;
  bool droppedClosing = false;
  while (!core.isEmpty() && endsWithAny(core, closing)) {
    // Chopping one unit is enough because each closing mark in the list is a single UTF-16 unit; a
    // longer mark added there would need a different cut. The loop removes nested marks such as
    // ".\")" one by one.
    core.chop(1);
    droppedClosing = true;
  }
  if (endsWithAny(core, ending)) return trimmed;
  QString out = trimmed;
  // A pausing mark is replaced only when it is the very last character. In "(a,)" the comma stands
  // inside the bracket, so droppedClosing is set and the result is "(a,)。". Only one mark is
  // removed.
  if (!droppedClosing && endsWithAny(out, pausing)) out.chop(1);
  return out + QStringLiteral("。");
}

// Returns a clause without a capital or a full stop, because it is inserted as {x} in the middle
// of the two texts below.
QString restartAppHint(TextPlatform platform) {
  if (platform == TextPlatform::mobile)
    return localizedMessage(QStringLiteral("swipe the app away in recent tasks and open it again"),
                            QStringLiteral("acctRestartHintMobile"));
  return localizedMessage(QStringLiteral("choose \"Quit\" on the Tools page and open the app again"),
                          QStringLiteral("acctRestartHintDesktop"));
}

QString linePropagationText(TextPlatform platform) {
  // The restart hint lands inside the closing brackets, as the way out for someone without a
  // "Lines" page.
  return localizedMessage(QStringLiteral("If you have just renewed or been unblocked, the lines may take a minute or "
                                         "two to recognise this account; if web pages do not open meanwhile, wait a "
                                         "moment and try again. If it never connects, disconnect first, then click the "
                                         "sync icon on the \"Proxies\" page and connect again (without a \"Lines\" "
                                         "page, {x})."),
                          QStringLiteral("acctLinePropagation"), {restartAppHint(platform)});
}

QString missingLineConfigText(TextPlatform platform) {
  return localizedMessage(QStringLiteral("If you have paid, there is no need to buy again. The line configuration has "
                                         "not arrived yet; if it never does, {x}, and the app will fetch it again."),
                          QStringLiteral("acctMissingLineConfig"), {restartAppHint(platform)});
}

QString blockedPurchaseHint(AccountBlockReason reason, bool hasPurchaseChannel) {
  // A disabled account returns early and ignores hasPurchaseChannel; its hint names the "Refresh
  // status" button, matching confirmLabel().
  if (reason == AccountBlockReason::disabled)
    return localizedMessage(QStringLiteral("If you have upgraded or been unblocked on the website, click \"Refresh "
                                           "status\" to confirm. If you are connected and the website does not "
                                           "open, disconnect on the home page first and try again."),
                            QStringLiteral("acctDisabledHint"));
  // Stays empty without a purchase channel. joinSentences() then drops it, so the result is the
  // connection hint alone, with no leading blank.
  QString text;
  if (hasPurchaseChannel)
    text = localizedMessage(QStringLiteral("Just paid? Click \"I have paid\" first to confirm, so you do not buy "
                                           "twice."),
                            QStringLiteral("acctJustPaidHint"));
  return joinSentences({text, localizedMessage(QStringLiteral("If you are connected and the page does not open, "
                                                              "disconnect on the home page first and try again."),
                                               QStringLiteral("acctPageNotOpeningHint"))});
}

}  // namespace quorvex
