#include "screens/home/account/blocked_account_placeholder.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/home/quick_actions.h"
#include "screens/home/status_card/status_card_controller.h"
#include "state/derived_state.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {


QString justPaidHint() {
  return localizedMessage("Just paid? Click \"I have paid\" first to confirm, so you do not buy twice.", "acctJustPaidHint");
}

QString refreshStatusHint() {
  return localizedMessage("If you have already upgraded or been unblocked on the website, click \"Refresh status\" to confirm.",
           "homePlaceholderRefreshHint");
}

// A Latin sentence needs a blank before the next one.
QString joined(const QString& first, const QString& second) {
  if (first.isEmpty() || second.isEmpty()) return first + second;
  const QChar last = first.back();
  return last.unicode() < 0x3000 ? first + u' ' + second : first + second;
}

}  // namespace

PlaceholderContent placeholderContent(std::optional<AccountBlockReason> reason, const QString& missingConfig) {
  if (!reason) {
    return {localizedMessage("Line configuration not received yet", "homePlaceholderNoConfigTitle"), missingConfig, std::nullopt,
            std::nullopt, IconName::networkCheck};
  }
  switch (*reason) {
    case AccountBlockReason::trialExpired:
      return {localizedMessage("Trial ended", "accountTrialEndedTitle"),
              joined(localizedMessage("Buy a plan to unlock every line and connect right away.", "homePlaceholderTrialBody"),
                     justPaidHint()),
              localizedMessage("Go to the shop", "homePlaceholderGoToShop"), std::nullopt, IconName::gift};
    case AccountBlockReason::planExpired:
      return {localizedMessage("Plan expired", "accountPlanExpiredTitle"),
              joined(localizedMessage("Renew to keep using the service.", "homePlaceholderPlanBody"), justPaidHint()),
              localizedMessage("Renew now", "acctRenewNow"), std::nullopt, IconName::refresh};
    case AccountBlockReason::trafficExhausted:
      return {localizedMessage("Traffic used up", "accountTrafficUsedUpTitle"),
              joined(localizedMessage("Upgrade your plan to lift the limit at once; with a plan whose traffic is granted monthly "
                       "you can also wait for the next reset.",
                       "homePlaceholderTrafficBody"),
                     justPaidHint()),
              localizedMessage("View plans", "acctViewPlans"), std::nullopt, IconName::bolt};
    case AccountBlockReason::disabled:
      return {localizedMessage("Account disabled", "acctDisabledTitle"),
              joined(localizedMessage("This account cannot use the client service. Check the account status on the website or "
                       "contact support.",
                       "homePlaceholderDisabledBody"),
                     refreshStatusHint()),
              localizedMessage("Go to the website", "acctGoToWebsite"), std::nullopt, IconName::shield};
  }
  return {};
}

PlaceholderContent applyServerNoticeToPlaceholder(PlaceholderContent content, const StatusCardView& view,
                                                  std::optional<AccountBlockReason> reason,
                                                  const std::function<QString(QString)>& asSentence) {
  const bool noPurchase = view.mode && *view.mode == PurchaseMode::none;
  const std::optional<StatusNotice> primary = view.active ? view.primary : std::nullopt;
  if (primary && reason) {
    if (primary->title) content.title = *primary->title;
    const QString first = primary->lines.isEmpty() ? QString() : primary->lines.first();
    QString body = asSentence ? asSentence(first) : first;
    if (*reason == AccountBlockReason::disabled) body = joined(body, refreshStatusHint());
    else if (!noPurchase) body = joined(body, justPaidHint());
    content.body = body;
    if (primary->actions.isEmpty()) {
      content.callToAction.reset();
      content.serverAction.reset();
    } else {
      content.serverAction = primary->actions.first();
      content.callToAction = actionLabel(*content.serverAction);
    }
    return content;
  }
  if (reason && *reason != AccountBlockReason::disabled && noPurchase) content.callToAction.reset();
  return content;
}

namespace {

IconName actionIcon(const StatusAction& action) {
  if (std::holds_alternative<ChatAction>(action)) return IconName::help;
  if (std::holds_alternative<WebAction>(action)) return IconName::globe;
  if (std::holds_alternative<UpgradeAction>(action)) return IconName::bolt;
  return IconName::cart;
}

IconName callToActionIcon(std::optional<AccountBlockReason> reason) {
  if (reason == AccountBlockReason::disabled) return IconName::globe;
  if (reason == AccountBlockReason::planExpired) return IconName::refresh;
  if (reason == AccountBlockReason::trafficExhausted) return IconName::bolt;
  return IconName::cart;
}

}  // namespace

BlockedAccountPlaceholder::BlockedAccountPlaceholder(HomeContext& home, QWidget* parent)
    : QWidget(parent), home_(home) {
  setObjectName(QStringLiteral("blockedAccountPlaceholder"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(space::xxl, space::xxl, space::xxl, space::xxl);
  wasBlocked_ = home_.sources.restriction().has_value();
  if (home_.sources.user()) seenUserId_ = home_.sources.user()->id;
  connect(&home_.sources, &HomeSources::userChanged, this, &BlockedAccountPlaceholder::schedule);
  connect(&home_.sources, &HomeSources::restrictionChanged, this, &BlockedAccountPlaceholder::schedule);
  connect(&home_.sources, &HomeSources::flagsChanged, this, &BlockedAccountPlaceholder::schedule);
  if (home_.statusCards) {
    connect(home_.statusCards, &StatusCardController::viewChanged, this, &BlockedAccountPlaceholder::rebuild);
  }
  rebuild();
}

QString BlockedAccountPlaceholder::titleText() const {
  if (updated_ && !home_.sources.restriction()) return localizedMessage("Account updated", "acctUpdatedTitle");
  return content_.title;
}

void BlockedAccountPlaceholder::schedule() {
  // Several changes in one turn are looked at once, after all of them.
  const int token = ++token_;
  QPointer<BlockedAccountPlaceholder> self(this);
  QMetaObject::invokeMethod(
      this, [self, token] { if (self) self->reevaluate(token); }, Qt::QueuedConnection);
}

void BlockedAccountPlaceholder::evaluateNow() { reevaluate(token_); }

void BlockedAccountPlaceholder::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  schedule();
}

void BlockedAccountPlaceholder::reevaluate(int token) {
  if (token != token_ || !isVisible()) return;
  const std::optional<UserInfo>& user = home_.sources.user();
  const std::optional<AccountBlockReason> reason = home_.sources.restriction();
  const std::optional<qint64> id = user ? std::optional<qint64>(user->id) : std::nullopt;
  if (id != seenUserId_) {
    seenUserId_ = id;
    wasBlocked_ = reason.has_value();
    updated_ = false;
  }
  if (reason) wasBlocked_ = true;
  updated_ = user && !reason && !user->blockReason() && (wasBlocked_ || home_.sources.paymentConfirmUpdated());
  rebuild();
}

void BlockedAccountPlaceholder::rebuild() {
  const std::optional<AccountBlockReason> reason = home_.sources.restriction();
  const QString missing = home_.ports.missingLineConfigText ? home_.ports.missingLineConfigText() : QString();
  const StatusCardView view = home_.statusCards ? home_.statusCards->view() : StatusCardView{};
  content_ = applyServerNoticeToPlaceholder(placeholderContent(reason, missing), view, reason, home_.ports.asSentence);

  if (inner_) {
    inner_->hide();
    inner_->deleteLater();
  }
  inner_ = new QWidget(this);
  column_->addWidget(inner_);
  auto* box = new QVBoxLayout(inner_);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(space::md);
  const ColorScheme& s = Theme::current().scheme();
  auto* mark = plainLabel(inner_);
  mark->setPixmap(iconPixmap(content_.icon, s.primary, 48, devicePixelRatioF()));
  box->addWidget(mark, 0, Qt::AlignHCenter);
  auto* title = plainLabel(titleText(), inner_);
  title->setObjectName(QStringLiteral("placeholderTitle"));
  title->setFont(Theme::current().font(TextRole::titleMedium));
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  box->addWidget(title);
  auto* body = plainLabel(content_.body, inner_);
  body->setObjectName(QStringLiteral("placeholderBody"));
  body->setWordWrap(true);
  body->setAlignment(Qt::AlignCenter);
  body->setProperty("textRole", QStringLiteral("muted"));
  box->addWidget(body);
  cta_ = nullptr;
  secondary_ = nullptr;
  if (content_.callToAction) {
    cta_ = new QPushButton(*content_.callToAction, inner_);
    cta_->setObjectName(QStringLiteral("placeholderCallToAction"));
    cta_->setProperty("kind", QStringLiteral("filled"));
    cta_->setFixedWidth(200);
    const IconName glyph = content_.serverAction ? actionIcon(*content_.serverAction) : callToActionIcon(reason);
    cta_->setIcon(icon(glyph, s.onPrimary, 18));
    connect(cta_, &QPushButton::clicked, this, [this] {
      QMetaObject::invokeMethod(this, [this] { pressCallToAction(); }, Qt::QueuedConnection);
    });
    box->addWidget(cta_, 0, Qt::AlignHCenter);
  }
  if (view.active && view.primary && view.primary->actions.size() > 1) {
    const StatusAction second = view.primary->actions.at(1);
    secondary_ = new QPushButton(actionLabel(second), inner_);
    secondary_->setObjectName(QStringLiteral("placeholderSecondary"));
    secondary_->setFlat(true);
    connect(secondary_, &QPushButton::clicked, this, [this, second] {
      QMetaObject::invokeMethod(
          this, [this, second] { runStatusCardAction(home_, second, QStringLiteral("placeholder")); },
          Qt::QueuedConnection);
    });
    box->addWidget(secondary_, 0, Qt::AlignHCenter);
  }
  if (home_.ports.accountStatusPanel) {
    if (QWidget* panel = home_.ports.accountStatusPanel(reason, AccountBlockDialogEntry::placeholder, !updated_)) {
      panel->setParent(inner_);
      box->addWidget(panel);
    }
  }
  updateGeometry();
}

void BlockedAccountPlaceholder::pressCallToAction() {
  if (content_.serverAction) {
    runStatusCardAction(home_, *content_.serverAction, QStringLiteral("placeholder"));
    return;
  }
  if (home_.sources.restriction() == AccountBlockReason::disabled) {
    if (home_.ports.openUserSite) home_.ports.openUserSite();
    return;
  }
  const StatusCardView view = home_.statusCards ? home_.statusCards->view() : StatusCardView{};
  if (purchaseEntry(view) == PurchaseEntry::none) {
    appLog(QStringLiteral("[status-card] placeholder CTA clicked while the rule is none → ignored"));
    return;
  }
  runPurchaseEntry(home_, QStringLiteral("placeholder"));
}

void BlockedAccountPlaceholder::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Theme::current().scheme().outlineVariant, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius::lg, radius::lg);
}

}  // namespace quorvex
