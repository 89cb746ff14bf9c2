#include "screens/home/account/account_improved_host.h"

#include <QTimer>

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/home/account_status_view.h"
#include "screens/home/home_sources.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex {

namespace {

bool usable(const UserInfo& u) { return !u.blockReason().has_value(); }

bool personalTrafficExhausted(const UserInfo& u) {
  const QString type = u.planType.trimmed().toUpper();
  return u.blockReason() == AccountBlockReason::trafficExhausted && (type == QStringLiteral("P") || type.isEmpty());
}

void log(const QString& line) { appLog(QStringLiteral("[AccountImproved] ") + line); }

// The notice's text for an improvement of `current`.
QString improvementNoticeText(AccountImprovementKind kind, const UserInfo& current);

}  // namespace

std::optional<AccountImprovementKind> classifyAccountImprovement(const UserInfo& p, const UserInfo& c,
                                                                 std::optional<qint64> highestExpiry,
                                                                 std::optional<qint64> highestClass) {
  if (p.id != c.id) return std::nullopt;
  const bool ok = usable(c);
  if (p.blockReason() && ok) return AccountImprovementKind::recovered;
  if (p.planExpire < c.planExpire && (!highestExpiry || *highestExpiry < c.planExpire)) {
    if (c.blockReason()) return AccountImprovementKind::extendedStillBlocked;
    if (ok) return AccountImprovementKind::extended;
  }
  if (ok && p.userClass < c.userClass && (!highestClass || *highestClass < c.userClass)) {
    return AccountImprovementKind::upgraded;
  }
  return std::nullopt;
}

namespace {

QString improvementNoticeText(AccountImprovementKind kind, const UserInfo& current) {
  const HomeAccountStatus view = describeHomeAccount(current);
  if (kind == AccountImprovementKind::extendedStillBlocked) {
    if (personalTrafficExhausted(current)) {
      return localizedMessage(QStringLiteral("Your plan has been extended ({x}), but this period's data is still used up. Renewing the same plan does not top up this period's data right away, so please don't buy it again."),
                              QStringLiteral("homeImprovedExtended"), {view.remainingText});
    }
    return localizedMessage(QStringLiteral("Your account details were updated ({x}), "),
                            QStringLiteral("homeImprovedStillBlockedHead"), {view.remainingText}) +
           localizedMessage(QStringLiteral("but it is still '{x}'. Please don't buy again."),
                            QStringLiteral("homeImprovedStillBlockedTail"), {view.title});
  }
  QString text = localizedMessage(QStringLiteral("Account updated ({x})."), QStringLiteral("homeImprovedUpdated"), {view.remainingText});
  if (kind == AccountImprovementKind::recovered) text += localizedMessage(QStringLiteral(" If you have just renewed or a restriction was just lifted, the lines may take a minute or two to work."), QStringLiteral("homeImprovedRecoveredHint"));
  return text;
}

}  // namespace

AccountImprovedHost::AccountImprovedHost(HomeSources& sources, AccountImprovedPorts ports, QObject* parent)
    : QObject(parent), sources_(sources), ports_(std::move(ports)) {
  reset();
  connect(&sources_, &HomeSources::userChanged, this, &AccountImprovedHost::observe);
}

std::optional<AccountImprovementKind> AccountImprovedHost::pending() const {
  return pending_ ? std::optional(pending_->kind) : std::nullopt;
}

bool AccountImprovedHost::authenticated() const {
  return ports_.authenticated ? ports_.authenticated() : sources_.user().has_value();
}
bool AccountImprovedHost::resumed() const { return !ports_.appResumed || ports_.appResumed(); }
std::optional<QString> AccountImprovedHost::coverReason() const {
  return ports_.coverReason ? ports_.coverReason() : std::nullopt;
}

void AccountImprovedHost::reset() {
  last_ = sources_.user();
  highestExpiry_ = last_ ? std::optional(last_->planExpire) : std::nullopt;
  highestClass_ = last_ ? std::optional(last_->userClass) : std::nullopt;
  pending_.reset();
}

void AccountImprovedHost::drop(const QString& reason, std::optional<AccountImprovementKind> kind) {
  const auto known = pending_ ? std::optional(pending_->kind) : kind;
  pending_.reset();
  if (known) log(QStringLiteral("kind=%1 dropped(%2)").arg(memberName(*known), reason));
}

void AccountImprovedHost::observe() {
  try {
    const std::optional<UserInfo> current = sources_.user();
    if (!current || !last_ || last_->id != current->id) return reset();
    const UserInfo previous = *last_;
    last_ = current;
    const auto kind = classifyAccountImprovement(previous, *current, highestExpiry_, highestClass_);
    if (!authenticated()) return drop(QStringLiteral("signed_out"), kind);
    if (const auto cover = coverReason()) return drop(*cover, kind);
    if (pending_ && classifyAccountImprovement(pending_->previous, *current, highestExpiry_, highestClass_) !=
                        pending_->kind) {
      drop(QStringLiteral("account_changed"));
    }
    if (kind) pending_ = Pending{previous, *kind};
    if (!pending_) return;
    if (resumed()) scheduleShow();
    else log(QStringLiteral("kind=%1 deferred").arg(memberName(pending_->kind)));
  } catch (...) {
    pending_.reset();
    log(QStringLiteral("observe failed: ") + describeException(std::current_exception()) + u'\n');
  }
}

void AccountImprovedHost::onResumed() { scheduleShow(); }

void AccountImprovedHost::onPaymentChecking() {
  if (resumed()) drop(QStringLiteral("confirmation"));
}

void AccountImprovedHost::scheduleShow() {
  if (!pending_ || showScheduled_) return;
  showScheduled_ = true;
  // After the next frame.
  QTimer::singleShot(0, this, [this] {
    showScheduled_ = false;
    show();
  });
}

void AccountImprovedHost::show() {
  try {
    if (!pending_) return;
    const std::optional<UserInfo> current = sources_.user();
    if (!authenticated() || !current || current->id != pending_->previous.id) return drop(QStringLiteral("account_changed"));
    if (classifyAccountImprovement(pending_->previous, *current, highestExpiry_, highestClass_) != pending_->kind) {
      return drop(QStringLiteral("account_changed"));
    }
    if (const auto cover = coverReason()) return drop(*cover);
    if (!resumed()) return;
    if (ports_.paymentIdle && !ports_.paymentIdle()) return drop(QStringLiteral("confirmation"));
    const AccountImprovementKind kind = pending_->kind;
    pending_.reset();
    showToast(improvementNoticeText(kind, *current), std::nullopt, false, std::chrono::seconds(6));
    highestExpiry_ = current->planExpire;
    highestClass_ = current->userClass;
    log(QStringLiteral("kind=%1 shown").arg(memberName(kind)));
  } catch (...) {
    pending_.reset();
    log(QStringLiteral("show failed: ") + describeException(std::current_exception()) + u'\n');
  }
}

}  // namespace quorvex
