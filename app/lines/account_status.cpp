/*
 * Judges an account from its user record and the current time, and produces the flags and texts to
 * display. The view is first filled with what holds for each outcome; then suspension, expiry and
 * used-up data are tested in that order, and the first match returns. Only an account that passes
 * all three is left unblocked. The block description reduces this view to a kind, a title and a
 * hint, or works from a bare status word when there is no user record. The texts are already in
 * the current language, so a change of language needs a new result.
 */
#include "lines/account_status.h"

#include <QStringList>

#include "l10n/localized_message.h"

namespace quorvex {

namespace {

constexpr qint64 kLargePersonalBytes = 214748364800;  // 200 GiB
// The suspend reason is the service's text: shown as it comes, but bounded.
constexpr int kReasonLimit = 200;

// Matches upper-case codes exactly; the caller trims and upper-cases first.
bool isEnterpriseCode(const QString& code) {
  static const QStringList codes{QStringLiteral("EF"), QStringLiteral("ES"), QStringLiteral("EL"),
                                 QStringLiteral("CP"), QStringLiteral("CI"), QStringLiteral("CO")};
  return codes.contains(code);
}

QString planLabel(const UserInfo& user, const QString& code) {
  // One code covers two cases: without a purchase, "P" is still the trial.
  if (code == QLatin1String("P"))
    return user.hasBought ? localizedMessage("Personal plan", "acctPlanPersonal") : localizedMessage("Sign-up trial", "acctPlanSignupTrial");
  if (code == QLatin1String("A")) return localizedMessage("Sign-up trial", "acctPlanSignupTrial");
  if (code == QLatin1String("T")) return localizedMessage("Trial service", "acctPlanTrialService");
  if (code == QLatin1String("EF")) return localizedMessage("Data plan", "acctPlanData");
  if (code == QLatin1String("ES")) return localizedMessage("Enterprise plan", "acctPlanEnterprise");
  if (code == QLatin1String("EL")) return localizedMessage("Live-streaming line", "acctPlanLiveLine");
  if (code == QLatin1String("CP")) return localizedMessage("Custom plan", "acctPlanCustom");
  if (code == QLatin1String("CI")) return localizedMessage("Custom entry", "acctPlanCustomEntry");
  if (code == QLatin1String("CO")) return localizedMessage("Custom exit", "acctPlanCustomExit");
  // An unknown or empty code shows the service's own plan name, cut to the limit; a blank name
  // leaves the user class to decide.
  const QString name = user.planName.trimmed().left(kReasonLimit);
  if (!name.isEmpty()) return name;
  return user.userClass < 1 ? localizedMessage("Not activated", "acctPlanNotActivated") : localizedMessage("Current service", "acctPlanCurrent");
}

QString remainingText(const UserInfo& user, qint64 nowSeconds, qint64 remainingSeconds) {
  qint64 left = 0;
  // A set expiry date wins over remainingSeconds. With neither above 0 there is no end to count
  // down to, which reads as long-term.
  if (user.planExpire > 0) {
    left = user.planExpire - nowSeconds;
  } else {
    if (remainingSeconds <= 0) return localizedMessage("Available long-term", "acctRemainLongTerm");
    left = remainingSeconds;
  }
  // Exactly 0 seconds left is not yet expired, in line with the strict comparison in the view's
  // own expiry test.
  if (left < 0) return localizedMessage("Expired", "acctRemainExpired");
  if (left < 86400) return localizedMessage("Expires today", "acctRemainToday");
  // Whole days, rounded down: 200000 seconds give 2.
  return localizedMessage(QStringLiteral("{x} days left"), QStringLiteral("acctRemainDays"),
                          {QString::number(left / 86400)});
}

QString contactOnline() { return localizedMessage("Please contact Quorvex online support", "acctHintContactOnline"); }

}  // namespace

AccountStatusView buildAccountStatusView(const UserInfo& user, qint64 nowSeconds, qint64 remainingSeconds) {
  // Normalised once, so " ef " is handled as "EF" in each comparison below.
  const QString code = user.planType.trimmed().toUpper();
  const bool enterprise = isEnterpriseCode(code);
  const bool personalOrNone = code.isEmpty() || code == QLatin1String("P");
  // An empty code is not trial-like even without a purchase; only "A", "T" and an unbought "P"
  // are.
  const bool trialLike = code == QLatin1String("A") || code == QLatin1String("T") ||
                         (code == QLatin1String("P") && !user.hasBought);
  // A bought personal plan this large is treated differently twice: its traffic is not shown, and
  // running out of data is reported as a suspension.
  const bool largePersonal =
      personalOrNone && user.hasBought && user.userClass >= 3 && user.transferTotal >= kLargePersonalBytes;

  bool showTraffic = false;
  // The order matters: no allowance hides the traffic whatever the code, then the three named
  // codes show it, and other codes that are not personal, unknown ones included, hide it.
  if (user.transferTotal < 1) showTraffic = false;
  else if (code == QLatin1String("EF") || code == QLatin1String("A") || code == QLatin1String("T")) showTraffic = true;
  else if (!personalOrNone) showTraffic = false;
  else showTraffic = !largePersonal;

  // Using exactly the full allowance counts as used up. A total of 0 means no allowance to compare
  // with, so then only the status word can say so.
  const bool trafficExhausted = (user.transferTotal >= 1 && user.transferUsed >= user.transferTotal) ||
                                user.accountStatus == QLatin1String("traffic_exhausted");
  // User class 0 is expired even when the expiry date lies ahead; a date of 0 is no date and
  // expires nothing.
  const bool expired = user.accountStatus == QLatin1String("expired") || user.userClass == 0 ||
                       (user.planExpire > 0 && user.planExpire < nowSeconds);

  AccountStatusView view;
  view.planLabel = planLabel(user, code);
  view.lineKind = enterprise ? localizedMessage("Enterprise line", "acctLineEnterprise") : localizedMessage("Personal line", "acctLinePersonal");
  view.remainingText = remainingText(user, nowSeconds, remainingSeconds);
  view.trafficLimited = showTraffic;
  view.lineClass = code == QLatin1String("EF") ? 1 : enterprise ? 2 : 0;
  // Starts as blocked, so each early return below reports a block without setting it; only the
  // last path clears it.
  view.blocked = true;

  // Tested first, so an account both disabled and past its date is shown as suspended.
  if (user.accountStatus == QLatin1String("disabled")) {
    view.title = localizedMessage("Account suspended", "acctTitleSuspended");
    view.hint = contactOnline();
    view.blockKind = AccountDisplayIssue::suspended;
    return view;
  }
  if (expired) {
    // Replaces the text computed above, which could still read "5 days left" when user class 0 is
    // what made the account expired.
    view.remainingText = localizedMessage("Expired", "acctRemainExpired");
    if (trialLike) view.title = localizedMessage("Trial ended", "acctTitleTrialEnded");
    else if (code == QLatin1String("EF")) view.title = localizedMessage("Data plan expired", "acctTitleDataPlanExpired");
    else if (code == QLatin1String("ES")) view.title = localizedMessage("Enterprise plan expired", "acctTitleEnterpriseExpired");
    else view.title = localizedMessage("Plan expired", "acctTitlePlanExpired");
    if (trialLike) view.hint = localizedMessage("Buy a plan to keep using the service", "acctHintBuyPlan");
    else if (enterprise)
      view.hint = localizedMessage("Renew through customer service to keep using the service", "acctHintRenewViaSupport");
    else view.hint = localizedMessage("Renew to keep using the service", "acctHintRenew");
    view.blockKind = AccountDisplayIssue::expired;
    return view;
  }
  if (trafficExhausted) {
    if (code == QLatin1String("EF")) {
      view.title = localizedMessage("Data plan used up", "acctTitleDataPlanUsedUp");
      view.hint = localizedMessage("Contact customer service to renew or buy more data", "acctHintBuyMoreData");
      view.blockKind = AccountDisplayIssue::trafficDepleted;
    } else if (code == QLatin1String("ES") || code == QLatin1String("EL")) {
      // These two codes report a suspension, not used-up data, so the block kind derived from this
      // view is `disabled`.
      view.title = localizedMessage("Account status abnormal", "acctTitleAbnormal");
      view.hint = localizedMessage("Please contact customer service for help", "acctHintContactSupport");
      view.blockKind = AccountDisplayIssue::suspended;
    } else if (code == QLatin1String("CP") || code == QLatin1String("CI") || code == QLatin1String("CO") ||
               largePersonal) {
      view.title = localizedMessage("Account suspended", "acctTitleSuspended");
      // A reason of only spaces is empty after trimming and gives way to the support hint.
      const QString reason = user.suspendReason.value_or(QString()).trimmed().left(kReasonLimit);
      view.hint = reason.isEmpty() ? contactOnline() : reason;
      view.blockKind = AccountDisplayIssue::suspended;
    } else if (trialLike) {
      view.title = localizedMessage("Trial data used up", "acctTitleTrialDataUsedUp");
      view.hint = localizedMessage("Buy a plan to keep using the service", "acctHintBuyPlan");
      view.blockKind = AccountDisplayIssue::trafficDepleted;
    } else {
      view.title = localizedMessage("Data used up", "acctTitleDataUsedUp");
      view.hint = localizedMessage("Upgrade your plan or wait for the data to reset", "acctHintUpgradeOrWait");
      view.blockKind = AccountDisplayIssue::trafficDepleted;
    }
    return view;
  }
  // A usable account has no problem to name, so its title is the remaining time.
  view.title = view.remainingText;
  if (code == QLatin1String("ES"))
    view.hint = localizedMessage("Enterprise customers can contact customer service to renew or change the service",
                    "acctHintEnterprise");
  // Set only here: blocked views keep the field's default, though trafficLimited is filled for
  // them too.
  view.showTraffic = showTraffic;
  view.blocked = false;
  view.blockKind = AccountDisplayIssue::none;
  return view;
}

AccountStatusView describeAccountStatus(const UserInfo& user, qint64 nowSeconds) {
  return buildAccountStatusView(user, nowSeconds);
}

AccountBlock describeAccountBlock(const std::optional<UserInfo>& user, const std::optional<QString>& stateStatus,
                                  qint64 nowSeconds) {
  // Without a user record the status word alone decides. An unknown or absent word gives the same
  // default block as an account without problems.
  if (!user) {
    const QString status = stateStatus.value_or(QString());
    if (status == QLatin1String("disabled"))
      return {false, AccountBlockKind::disabled, localizedMessage("Account status unavailable", "acctBlockDisabledTitle"),
              localizedMessage("This account is suspended. Contact customer service, then check again.", "acctBlockDisabledHint")};
    if (status == QLatin1String("expired"))
      return {false, AccountBlockKind::expired, localizedMessage("Plan status unavailable", "acctBlockExpiredTitle"),
              localizedMessage("Your plan has expired. Renew it, then check the lines again.", "acctBlockExpiredHint")};
    if (status == QLatin1String("traffic_exhausted"))
      return {false, AccountBlockKind::trafficExhausted, localizedMessage("Data status unavailable", "acctBlockTrafficTitle"),
              localizedMessage("Your data is used up. Upgrade your plan or wait for the reset, then check the lines again.",
                  "acctBlockTrafficHint")};
    return {};
  }
  const AccountStatusView view = describeAccountStatus(*user, nowSeconds);
  AccountBlock block;
  switch (view.blockKind) {
    case AccountDisplayIssue::none: return block;
    // A suspended view becomes `disabled`, the kind the bare status word "disabled" also gives, so
    // both paths agree.
    case AccountDisplayIssue::suspended: block.kind = AccountBlockKind::disabled; break;
    case AccountDisplayIssue::expired: block.kind = AccountBlockKind::expired; break;
    case AccountDisplayIssue::trafficDepleted: block.kind = AccountBlockKind::trafficExhausted; break;
  }
  block.usable = false;
  block.title = view.title;
  // Each blocked path of the view sets a hint at present; the default covers a path added without
  // one.
  block.hint = view.hint.value_or(localizedMessage("The account's status may affect the proxy connection. Contact customer service.",
                                      "acctBlockDefaultHint"));
  return block;
}

// Gives fixed identifiers, not translated text. The switch has no default, so compilers can warn
// about a kind left out; a value outside the enumeration gives an empty string.
QString accountBlockKindName(AccountBlockKind kind) {
  switch (kind) {
    case AccountBlockKind::disabled: return QStringLiteral("disabled");
    case AccountBlockKind::expired: return QStringLiteral("expired");
    case AccountBlockKind::trafficExhausted: return QStringLiteral("trafficExhausted");
    case AccountBlockKind::suspended: return QStringLiteral("suspended");
  }
  return {};
}

}  // namespace quorvex
