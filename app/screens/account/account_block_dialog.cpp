/*
 * Shows the dialog that tells a user why the account is blocked and offers ways out: confirming a
 * payment, buying in the app or on the web, or opening chat. showAccountBlockDialog lets one
 * dialog exist at a time and waits for its route to finish. Inside the dialog, account, payment
 * and status card changes come in through the ports, update a few state fields and end in rebuild,
 * which redraws texts and buttons from that state. A site open runs as a coroutine that may
 * outlast the dialog, so a token and a snapshot of account and reason decide whether its result
 * may still be shown.
 */
#include "screens/account/account_block_dialog.h"

#include "screens/account/account_status_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/json/enum_desc.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/account/account_texts.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// Used only in the log line about an action that is no longer offered.
const QString kOrigin = QStringLiteral("dialog");
constexpr int kCardWidth = 460;

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Compares just the fields that matter for a block. evaluateAccountChange drops a website message
// when one of them differs, so a field left out here can change without clearing that message.
bool sameAccountFacts(const UserInfo& a, const UserInfo& b) {
  return a.id == b.id && a.accountStatus == b.accountStatus && a.userClass == b.userClass &&
         a.planExpire == b.planExpire && a.hasBought == b.hasBought && a.transferTotal == b.transferTotal &&
         a.planType == b.planType;
}

}  // namespace

// Local wording for a reason, used by rebuild when the status card has no primary notice. The
// button text is used only if the card supplies no first action either.
BlockReasonTexts blockReasonTexts(AccountBlockReason reason) {
  // All three purchase reasons share this one hint, asked for with planExpired; only the disabled
  // case asks for its own, with the second argument true.
  const QString pageHint = blockedPurchaseHint(AccountBlockReason::planExpired, false);
  const QString paidHint =
      localizedMessage(QStringLiteral("Just paid? Click \"I have paid\" first to confirm, so you do not buy twice."),
                       QStringLiteral("acctJustPaidHint"));
  switch (reason) {
    case AccountBlockReason::trialExpired:
      return {localizedMessage(QStringLiteral("Trial ended"), QStringLiteral("accountTrialEndedTitle")),
              joinSentences({localizedMessage(QStringLiteral("The free trial lines are off; buy a plan to unlock every line."),
                                              QStringLiteral("acctTrialEndedBody")),
                             paidHint, pageHint}),
              localizedMessage(QStringLiteral("Buy now"), QStringLiteral("acctBuyNow"))};
    case AccountBlockReason::planExpired:
      return {localizedMessage(QStringLiteral("Plan expired"), QStringLiteral("accountPlanExpiredTitle")),
              joinSentences({localizedMessage(QStringLiteral("Your plan has expired; renew it to keep using the service."),
                                              QStringLiteral("acctPlanExpiredBody")),
                             paidHint, pageHint}),
              localizedMessage(QStringLiteral("Renew now"), QStringLiteral("acctRenewNow"))};
    case AccountBlockReason::trafficExhausted:
      // Differs from the other purchase reasons by one more sentence, the advice to wait for a
      // reset, placed between the paid hint and the page hint.
      return {localizedMessage(QStringLiteral("Traffic used up"), QStringLiteral("accountTrafficUsedUpTitle")),
              joinSentences({localizedMessage(QStringLiteral("Your plan's traffic is used up; upgrade the plan to lift "
                                                             "the limit at once."),
                                              QStringLiteral("acctTrafficUsedUpBody")),
                             paidHint,
                             localizedMessage(QStringLiteral("With a plan that grants traffic monthly, you can also wait "
                                                             "for the next traffic reset."),
                                              QStringLiteral("acctMonthlyResetHint")),
                             pageHint}),
              localizedMessage(QStringLiteral("View plans"), QStringLiteral("acctViewPlans"))};
    case AccountBlockReason::disabled:
      return {localizedMessage(QStringLiteral("Account disabled"), QStringLiteral("acctDisabledTitle")),
              joinSentences({localizedMessage(QStringLiteral("This account cannot use the client service. To sort it "
                                                             "out, check the account status on the website or contact "
                                                             "support."),
                                              QStringLiteral("acctDisabledBody")),
                             blockedPurchaseHint(AccountBlockReason::disabled, true)}),
              localizedMessage(QStringLiteral("Go to the website"), QStringLiteral("acctGoToWebsite"))};
  }
  // Reached only by a value that matches no case; the dialog then gets empty texts.
  return {};
}

// The reason and account a site open was started for. finishSiteOpen compares both with the
// present state, so a result that belongs to another account or reason changes no message.
struct AccountBlockDialog::SiteOpen {
  AccountBlockReason reason;
  std::optional<qint64> userId;
};

// Builds the fixed widgets once; everything that depends on state is left to the rebuild at the
// end. The base card starts with an empty title and a bare scroll area, which are filled in here.
AccountBlockDialog::AccountBlockDialog(DialogRoute& route, AccountBlockReason reason, QPointer<QWidget> opener,
                                       AccountScreenPorts ports, QWidget* parent)
    : DialogCard(QString(), new QScrollArea, parent),
      route_(&route),
      opener_(std::move(opener)),
      ports_(std::move(ports)),
      shown_(reason) {
  title_ = titleLabel();
  title_->setObjectName(QStringLiteral("blockDialogTitle"));
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("blockDialogContent"));
  auto* contentBox = new QVBoxLayout(content);
  contentBox->setContentsMargins(0, 0, space::sm, 0);
  contentBox->setSpacing(space::snug);
  body_ = plainLabel();
  body_->setObjectName(QStringLiteral("blockDialogBody"));
  body_->setWordWrap(true);
  body_->setFont(Theme::current().font(TextRole::bodyMedium));
  body_->setProperty("textRole", QStringLiteral("muted"));
  feedback_ = plainLabel();
  feedback_->setObjectName(QStringLiteral("blockDialogFeedback"));
  feedback_->setWordWrap(true);
  feedback_->setFont(Theme::current().font(TextRole::bodySmall));
  contentBox->addWidget(body_);
  contentBox->addWidget(feedback_);
  contentBox->addStretch(1);
  // The cast relies on the QScrollArea handed to DialogCard above, so the two must change
  // together. The local variable content hides the method of that name, hence this->.
  scroll_ = static_cast<QScrollArea*>(this->content());
  scroll_->setWidget(content);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  actions_ = actions();

  // baseline_ holds the account as it was on opening and is what gains are measured against;
  // lastSeen_ moves on with each evaluation and detects the latest change.
  baseline_ = ports_.currentUser();
  lastSeen_ = baseline_;
  // The callbacks can fire after the dialog is destroyed; the QPointer is null by then and they do
  // nothing.
  QPointer<AccountBlockDialog> self(this);
  const auto onAccount = [self] {
    if (self) self->scheduleEvaluation();
  };
  // Account and payment changes may alter the reason, so they go through an evaluation. A status
  // card change only needs a redraw.
  watches_ << ports_.watchAccount(onAccount) << ports_.watchPaymentConfirm(onAccount)
           << ports_.watchStatusCard([self] {
                if (self) self->rebuild();
              });
  rebuild();
}

// Defined here because siteOpen_ is a unique_ptr to SiteOpen, which is complete only in this file;
// a destructor defaulted in the header could not delete it.
AccountBlockDialog::~AccountBlockDialog() = default;

QString AccountBlockDialog::title() const { return title_->text(); }
QString AccountBlockDialog::body() const { return body_->text(); }
// isHidden reads the label's own hidden flag, so the text is also reported while the dialog itself
// is not on screen yet.
QString AccountBlockDialog::feedback() const { return feedback_->isHidden() ? QString() : feedback_->text(); }

// Skips entries whose button has been destroyed. The order is that of the row: secondary, confirm,
// primary.
QList<QPushButton*> AccountBlockDialog::buttons() const {
  QList<QPushButton*> out;
  for (const auto& b : buttons_)
    if (b) out << b;
  return out;
}


// Appends a button to the row and to buttons_, so calls must come in display order. A webBound
// button is created disabled while a site open runs and nothing enables it later; a change of
// siteOpening_ therefore needs a rebuild to show.
QPushButton* AccountBlockDialog::addButton(const QString& label, bool filledStyle, bool webBound,
                                           std::function<void()> onPressed) {
  auto* button = new QPushButton(label, this);
  button->setFont(Theme::current().font(TextRole::labelLarge));
  button->setCursor(Qt::PointingHandCursor);
  if (filledStyle) button->setProperty("kind", QStringLiteral("filled"));
  if (webBound && siteOpening_) button->setEnabled(false);
  connect(button, &QPushButton::clicked, this, [onPressed] { onPressed(); });
  actions_->addWidget(button);
  buttons_ << button;
  return button;
}

// Redraws the whole dialog from current state and can be called at any time. An account that is
// usable again wins over the card's notice, and the notice wins over the local texts.
void AccountBlockDialog::rebuild() {
  for (const auto& b : buttons_)
    if (b) {
      // rebuild can run inside a click on one of these buttons, as when a web button starts
      // openServiceSite. Deleting the sender during its own signal would crash, so it is taken
      // out, hidden and deleted later.
      actions_->removeWidget(b);
      b->hide();
      b->deleteLater();
    }
  buttons_.clear();
  confirm_ = nullptr;
  // The confirm button belongs to the panel but is also listed in buttons_, so the loop above has
  // already retired it before its panel goes.
  if (panel_) {
    actions_->removeWidget(panel_);
    panel_->hide();
    panel_->deleteLater();
    panel_ = nullptr;
  }

  const StatusCardState card = ports_.statusCard();
  const PurchaseChannel channel = card.purchaseChannel();
  const bool serverNotice = !updated_ && card.primary.has_value();
  const BlockReasonTexts texts = blockReasonTexts(shown_);
  std::optional<StatusCardAction> primary, secondary;
  // The notice's first action becomes the filled button on the right and the second the plain one
  // on the left; further actions are not shown here.
  if (serverNotice && !card.primary->actions.isEmpty()) primary = card.primary->actions.first();
  if (serverNotice && card.primary->actions.size() >= 2) secondary = card.primary->actions.at(1);

  if (updated_) title_->setText(localizedMessage(QStringLiteral("Account updated"), QStringLiteral("acctUpdatedTitle")));
  else if (serverNotice) title_->setText(card.primary->title);
  else title_->setText(texts.title);

  // Only the first line of the notice is used; value(0) gives an empty string if it has none.
  if (updated_) body_->setText(linePropagationText());
  else if (serverNotice)
    body_->setText(joinSentences({asSentence(card.primary->lines.value(0)),
                                  blockedPurchaseHint(shown_, channel.kind != PaymentConfirmSurface::none)}));
  else body_->setText(texts.body);

  // Once the account is updated the feedback line is hidden, even if a website message is still
  // stored in override_.
  const QString fb = updated_ ? QString() : feedbackText();
  feedback_->setText(fb);
  feedback_->setVisible(!fb.isEmpty());

  QPointer<AccountBlockDialog> self(this);
  // The updated state has a single button and no panel, so confirm_ stays null here and callers
  // must allow for that.
  if (updated_) {
    addButton(localizedMessage(QStringLiteral("Got it"), QStringLiteral("acctGotIt")), true, false, [self] {
      if (self) self->closeDialog();
    });
    fitContent();
    return;
  }
  // Takes the action by value: the button outlives the local card, and its click is checked
  // against a fresh card in handleDialogCardAction.
  const auto runs = [self](StatusCardAction action) {
    return [self, action] {
      if (self) self->handleDialogCardAction(action);
    };
  };
  // The left slot takes the card's second action if there is one. Otherwise it is "Later" when the
  // account is disabled or there is nowhere to buy, and a web purchase in the remaining cases.
  if (secondary) {
    addButton(secondary->label, false, secondary->kind == StatusCardActionKind::web, runs(*secondary));
  } else if (shown_ == AccountBlockReason::disabled || channel.kind == PaymentConfirmSurface::none) {
    addButton(localizedMessage(QStringLiteral("Later"), QStringLiteral("acctLater")), false, false, [self] {
      if (self) self->closeDialog();
    });
  } else {
    addButton(localizedMessage(QStringLiteral("Buy on the web"), QStringLiteral("acctBuyOnWeb")), false, true, [self] {
      if (self) self->webPurchase();
    });
  }

  // The panel starts the confirmation itself; the dialog keeps its own line.
  panel_ = new AccountStatusPanel(ports_, shown_, AccountBlockDialogEntry::dialog, false, [self] {
    if (self) self->confirmTapped();
  }, this);
  // Listed in buttons_ although the panel owns it, so that fitContent counts its height and the
  // next rebuild retires it.
  confirm_ = panel_->button();
  confirm_->setObjectName(QStringLiteral("blockDialogConfirm"));
  confirm_->setFont(Theme::current().font(TextRole::labelLarge));
  actions_->addWidget(panel_);
  buttons_ << confirm_;

  // The right slot follows the card, then the reason, then the channel. With no card action, a
  // reason other than disabled and no purchase channel, the row has no filled button from this
  // dialog at all.
  if (primary) {
    addButton(primary->label, true, primary->kind == StatusCardActionKind::web, runs(*primary));
  } else if (shown_ == AccountBlockReason::disabled) {
    addButton(texts.button, true, true, [self] {
      if (self) self->openServiceSite(QStringLiteral("/user"));
    });
  } else if (channel.kind != PaymentConfirmSurface::none) {
    addButton(texts.button, true, channel.kind == PaymentConfirmSurface::web, [self] {
      if (self) self->defaultPurchase();
    });
  }
  fitContent();
}

// Fixes the card's size to its texts and centres it in the parent. In an 800 by 600 parent the
// width is min(460, 768) = 460 and the text width 404. With 100 of text, a title of 28 and buttons
// of 36, the scroll area is 104 and the card 24 + 28 + 16 + 104 + 16 + 36 + 18 = 242, placed at
// 170, 179.
void AccountBlockDialog::fitContent() {
  const int width = parentWidget() && parentWidget()->width() > 0 ? std::min(kCardWidth, parentWidget()->width() - 32)
                                                                  : kCardWidth;
  const int textWidth = width - 48 - 8;
  // Wrapped labels answer their height only once styled.
  for (QLabel* label : {title_, body_, feedback_}) label->ensurePolished();
  int content = body_->heightForWidth(textWidth);
  if (!feedback_->isHidden()) content += 10 + feedback_->heightForWidth(textWidth);
  // The texts scroll inside the card when the window is too low for them.
  const int room = parentWidget() && parentWidget()->height() > 0 ? parentWidget()->height() - 32 - 180 : 420;
  // The inner max keeps the upper bound above 40, which std::clamp needs. A parent 300 high gives
  // a room of 88, so the limit becomes 120 and longer text scrolls.
  const int scrollHeight = std::clamp(content + 4, 40, std::max(room, 120));
  scroll_->setFixedHeight(scrollHeight);
  int actionsHeight = 0;
  for (QPushButton* b : buttons()) actionsHeight = std::max(actionsHeight, b->sizeHint().height());
  const int height = 24 + title_->heightForWidth(width - 48) + 16 + scrollHeight + 16 + actionsHeight + 18;
  QWidget* host = parentWidget();
  // The card keeps 32 free in the parent's height; without a parent it takes its full computed
  // height and is not moved.
  setFixedSize(width, host && host->height() > 0 ? std::min(height, host->height() - 32) : height);
  if (host) move((host->width() - this->width()) / 2, (host->height() - this->height()) / 2);
}

// Picks one message by rank: the website message, then the payment confirmation's, then the note
// on a changed but still blocked account. Clearing override_ is what lets the lower ranks show.
QString AccountBlockDialog::feedbackText() const {
  if (override_) return *override_;
  const QString phase =
      paymentConfirmFeedbackText(ports_.paymentConfirm(), shown_, AccountBlockDialogEntry::dialog, statusDescriber(ports_));
  if (!phase.isEmpty()) return phase;
  return accountChanged_.value_or(QString());
}

// Scrolls the feedback line into view once per new text; the same text is not revealed again until
// a different one has been announced. Call it after rebuild, which puts the text into the label.
void AccountBlockDialog::announceFeedback() {
  if (updated_) return;
  const QString fb = feedbackText();
  if (fb.isEmpty() || fb == lastAnnounced_) return;
  lastAnnounced_ = fb;
  QPointer<AccountBlockDialog> self(this);
  // Waits for the next event loop turn so the layout can take in the new text before the label's
  // position is used.
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    // Qt does not support exceptions leaving an event handler, so a failure to scroll is only
    // logged.
    try {
      self->scroll_->ensureWidgetVisible(self->feedback_);
    } catch (...) {
      appLog(QStringLiteral("[AccountBlockDialog] reveal feedback failed: ") +
                 describeException(std::current_exception()) + QStringLiteral("\n(no trace)"),
             LogLevel::warning);
    }
  });
}

// Merges a burst of notifications into one evaluation. Three calls in a row take tokens n+1, n+2
// and n+3, and when the timers fire only the last still equals evaluationToken_.
void AccountBlockDialog::scheduleEvaluation() {
  const int token = ++evaluationToken_;
  // Noted now and not in the timer, because the confirmation may have left the checking phase by
  // then.
  if (ports_.paymentConfirm().phase == PaymentConfirmStatus::checking) tapPending_ = true;
  QPointer<AccountBlockDialog> self(this);
  QTimer::singleShot(0, this, [self, token] {
    if (self && self->evaluationToken_ == token) self->evaluateAccountChange();
  });
}

// Works out whether the account is usable again, better but still blocked, or unchanged, then
// redraws. Being signed out, having no user or seeing another account than on opening leaves the
// dialog as it stands.
void AccountBlockDialog::evaluateAccountChange() {
  // Read and cleared before the early returns, so a skipped evaluation does not hand the flag to
  // the next one. It is used only in the log line below.
  const bool tapPending = tapPending_;
  tapPending_ = false;
  const std::optional<UserInfo> user = ports_.currentUser();
  if (!ports_.signedIn() || !user) return;
  if (baseline_ && user->id != baseline_->id) return;
  const std::optional<AccountBlockReason> reason = ports_.currentBlockReason();
  const AccountStatusView view = statusDescriber(ports_)(*user);
  // Both sources must agree. If there is no block reason but the status view still reports an
  // issue, the dialog keeps its old reason and does not claim an update.
  const bool nowUpdated = !reason && view.blockKind == AccountDisplayIssue::none;

  std::optional<QString> changedText;
  // Gains are measured from the opening state, so the note survives later evaluations. A userClass
  // going from 1 to 2 while still blocked sets it; a drop from 2 to 1 with nothing else improved
  // does not.
  if (!nowUpdated && reason && baseline_) {
    const bool better = baseline_->planExpire < user->planExpire || baseline_->userClass < user->userClass ||
                        baseline_->transferTotal < user->transferTotal || (!baseline_->hasBought && user->hasBought);
    if (better) changedText = entitlementChangeText(baseline_, *user, statusDescriber(ports_), false);
  }
  // Unlike the gain above, this compares with the previous evaluation. New facts or a new reason
  // make the website message stale, and resetting siteToken_ keeps a site open still running from
  // writing its result.
  const bool changed = !lastSeen_ || !sameAccountFacts(*lastSeen_, *user);
  if (changed || (reason && *reason != shown_)) {
    override_.reset();
    siteToken_ = 0;
  }
  lastSeen_ = user;
  if (reason) shown_ = *reason;
  // Taken before the two fields are overwritten, so the log records the step from no visible
  // change to a change and not each later evaluation.
  const bool wasQuiet = !updated_ && !accountChanged_;
  updated_ = nowUpdated;
  accountChanged_ = changedText;
  if (wasQuiet && (updated_ || accountChanged_)) {
    // -1 stands for no finished site open so far.
    const qint64 since = siteOpenedAtMs_ ? appClock().monotonicMs() - *siteOpenedAtMs_ : -1;
    appLog(QStringLiteral("[AccountBlockDialog] account changed while open kind=") +
           (updated_ ? QStringLiteral("updated") : QStringLiteral("entitlementStillBlocked")) +
           QStringLiteral(" tapPending=") + boolText(tapPending) + QStringLiteral(" busy=") +
           boolText(ports_.accountRefreshBusy()) + QStringLiteral(" sinceSiteOpenMs=") + QString::number(since));
  }
  rebuild();
  announceFeedback();
}

// Does nothing when the route is gone or already closed, so a late click or timer may call it.
void AccountBlockDialog::closeDialog() {
  if (route_ && !route_->isClosed()) route_->close(std::nullopt);
}

// Drops the website message so the confirmation's own text can show, and disowns a site open still
// running. Redrawing at once would read the payment phase before the confirmation has begun.
void AccountBlockDialog::confirmTapped() {
  appLog(QStringLiteral("[AccountBlockDialog] confirm tapped"));
  override_.reset();
  siteToken_ = 0;
  QPointer<AccountBlockDialog> self(this);
  // The panel starts the confirmation once this returns.
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->rebuild();
    self->announceFeedback();
  });
}

// The channel is read again at the click, as it may have changed since the button was built; none
// is therefore possible here although no button is made for it.
void AccountBlockDialog::defaultPurchase() {
  const PurchaseChannel channel = ports_.statusCard().purchaseChannel();
  switch (channel.kind) {
    case PaymentConfirmSurface::inApp: {
      // Copied out first, since closing may take the dialog and its ports_ with it.
      auto openShop = ports_.openShop;
      closeDialog();
      openShop({}, {});
      return;
    }
    case PaymentConfirmSurface::web:
      openServiceSite(channel.sitePath);
      return;
    case PaymentConfirmSurface::none:
      appLog(QStringLiteral("[AccountBlockDialog] default purchase clicked while the rule is none → ignored"));
      return;
  }
}

// Offers the web even when the default is the in-app shop, and then goes to the /user page; a web
// channel supplies its own path.
void AccountBlockDialog::webPurchase() {
  const PurchaseChannel channel = ports_.statusCard().purchaseChannel();
  switch (channel.kind) {
    case PaymentConfirmSurface::inApp:
      openServiceSite(QStringLiteral("/user"));
      return;
    case PaymentConfirmSurface::web:
      openServiceSite(channel.sitePath);
      return;
    case PaymentConfirmSurface::none:
      appLog(QStringLiteral("[AccountBlockDialog] web purchase clicked while the rule is none → ignored"));
      return;
  }
}

// Looks for an equal action in the card as it is now, in its primary notice or in the extras. A
// card that is not attached offers nothing.
bool AccountBlockDialog::isStatusCardActionOffered(const StatusCardAction& action, const QString& origin) const {
  const StatusCardState card = ports_.statusCard();
  bool offered = false;
  if (card.attached) {
    if (card.primary && card.primary->actions.contains(action)) offered = true;
    for (const StatusCardNotice& extra : card.extras)
      if (extra.actions.contains(action)) offered = true;
  }
  if (!offered)
    appLog(QStringLiteral("[status-card] action \"") + action.label + QStringLiteral("\" on ") + origin +
           QStringLiteral(" no longer offered → refresh only"));
  return offered;
}

// Runs an action from the card. The button holds the action from the time it was built, so one
// withdrawn since then only refreshes the card and leaves the dialog open.
void AccountBlockDialog::handleDialogCardAction(const StatusCardAction& action) {
  if (!isStatusCardActionOffered(action, kOrigin)) {
    ports_.refreshStatusCard();
    return;
  }
  appLog(QStringLiteral("[AccountBlockDialog] card action \"") + action.label + QStringLiteral("\" (") +
         actionTypeName(action.kind) + u')');
  switch (action.kind) {
    case StatusCardActionKind::cs: {
      // Chat needs a widget that stays when this dialog closes: the opener if it is visible,
      // otherwise the visible root.
      QWidget* host = opener_ && opener_->isVisible() ? opener_.data() : nullptr;
      if (!host) {
        QWidget* root = ports_.rootContext ? ports_.rootContext() : nullptr;
        if (root && root->isVisible()) host = root;
      }
      // Closing can destroy the host too; the QPointer turns that into the skipped case below.
      QPointer<QWidget> target(host);
      auto openChat = ports_.openChat;
      closeDialog();
      if (!target) {
        appLog(QStringLiteral("[AccountBlockDialog] no host context below the root overlay → chat skipped"));
        return;
      }
      if (!openChat) {
        appLog(QStringLiteral("[AccountBlockDialog] chat: not built"));
        return;
      }
      openChat(target);
      return;
    }
    case StatusCardActionKind::web:
      openServiceSite(action.path);
      return;
    case StatusCardActionKind::upgrade:
    case StatusCardActionKind::shop: {
      auto openShop = ports_.openShop;
      closeDialog();
      // An upgrade passes its plan ids and an empty category; a shop action passes its category
      // and an empty id list.
      openShop(action.kind == StatusCardActionKind::upgrade ? action.planIds : QList<qint64>{},
               action.kind == StatusCardActionKind::shop ? action.category : QString());
      return;
    }
  }
}

// Starts opening a page of the service site and shows progress. Without a path it goes to /user
// and does not call markSentToWeb. The outcome arrives in finishSiteOpen.
void AccountBlockDialog::openServiceSite(std::optional<QString> path) {
  // One open at a time: the snapshot in siteOpen_ has room for a single attempt.
  if (siteOpening_) return;
  const std::optional<UserInfo> user = ports_.currentUser();
  siteOpen_ = std::make_unique<SiteOpen>(SiteOpen{shown_, user ? std::optional<qint64>(user->id) : std::nullopt});
  siteToken_ = ++siteTokens_;
  // Paths come from the service; one without its leading slash would read
  // as part of the host ("@other.example/...").
  QString sitePath = path.value_or(QStringLiteral("/user"));
  // An empty path becomes "/", and "pay" becomes "/pay".
  if (!sitePath.startsWith(u'/')) sitePath.prepend(u'/');
  const QString url = QStringLiteral("https://") + ports_.webHost() + sitePath;
  if (path) ports_.markSentToWeb();
  // This flag and the message must be set before rebuild, which reads them to disable the web
  // buttons and fill the feedback line.
  siteOpening_ = true;
  override_ = localizedMessage(QStringLiteral("Opening the website…"), QStringLiteral("acctOpeningSite"));
  rebuild();
  announceFeedback();
  runSiteOpen(QPointer<AccountBlockDialog>(this), url, siteToken_, ports_);
}

// Takes its arguments by value, so they live in the coroutine and the open can finish after the
// dialog is gone; self is checked only after the wait.
QCoro::Task<> AccountBlockDialog::runSiteOpen(QPointer<AccountBlockDialog> self, QString url, int token,
                                              AccountScreenPorts ports) {
  OpenUrlResult result = OpenUrlResult::failed;
  // A throw counts as a failed open. finishSiteOpen must still run, or siteOpening_ would stay set
  // and the web buttons disabled.
  try {
    auto opening = ports.openSite(url);
    result = co_await std::move(opening);
  } catch (...) {
    appLog(QStringLiteral("[AccountBlockDialog] open site threw: ") + describeException(std::current_exception()),
           LogLevel::warning);
    result = OpenUrlResult::failed;
  }
  appLog(QStringLiteral("[AccountBlockDialog] open site result=") + memberName(result));
  if (self) self->finishSiteOpen(result, url, token);
}

// Ends the attempt in two parts: the web buttons are always released while the route is open, but
// the message and time change only if the result still fits.
void AccountBlockDialog::finishSiteOpen(OpenUrlResult result, QString url, int token) {
  if (!route_ || route_->isClosed()) return;
  siteOpening_ = false;
  const std::optional<UserInfo> user = ports_.currentUser();
  // An open started for planExpired by user 7 no longer counts once the reason is
  // trafficExhausted, another user is signed in, the token was reset or the account is updated.
  const bool current = token == siteToken_ && siteOpen_ && ports_.signedIn() && user &&
                       siteOpen_->userId == user->id && siteOpen_->reason == shown_ && !updated_;
  if (current) {
    // The time the attempt ended, whichever result it had; it feeds sinceSiteOpenMs in the log.
    siteOpenedAtMs_ = appClock().monotonicMs();
    switch (result) {
      case OpenUrlResult::opened:
        override_ = shown_ == AccountBlockReason::disabled
                        ? localizedMessage(QStringLiteral("Sign in to the same account on the website to sort it out, "
                                                          "then come back here and click \"Refresh status\"."),
                                           QStringLiteral("acctSiteOpenedDisabled"))
                        : localizedMessage(QStringLiteral("Sign in to the same account on the website to pay, then "
                                                          "come back here and click \"I have paid\"."),
                                           QStringLiteral("acctSiteOpenedPay"));
        break;
      case OpenUrlResult::copiedLink:
        override_ = localizedMessage(QStringLiteral("Could not open a browser; the website link was copied, paste "
                                                    "it into a browser."),
                                     QStringLiteral("acctSiteLinkCopied"));
        break;
      case OpenUrlResult::failed:
        override_ = localizedMessage(QStringLiteral("Could not open a browser or copy the link; type the website "
                                                    "address into a browser yourself: {x}."),
                                     QStringLiteral("acctSiteOpenFailed"), {url});
        break;
    }
  }
  // Needed for an outdated result as well, since only new buttons pick up the cleared
  // siteOpening_.
  rebuild();
  if (current) announceFeedback();
}

namespace {

QCoro::Task<> showBlockDialogRoute(QPointer<QWidget> opener, AccountBlockReason reason, AccountScreenPorts ports) {
  std::function<QWidget*(DialogRoute&)> builder = [opener, reason, ports](DialogRoute& route) {
    auto* dialog = new AccountBlockDialog(route, reason, opener, ports);
    // The constructor runs without a parent, so its first fit uses the fallback width of 460 and
    // room of 420. This second fit, one loop turn later, can use the host the route has given the
    // dialog.
    QTimer::singleShot(0, dialog, [dialog] { dialog->fitContent(); });
    return dialog;
  };
  auto shown = showAppDialogRoute(std::move(builder), opener);
  co_await std::move(shown);
}

}  // namespace

// Shows the dialog unless one is already open; a second call logs, returns at once and does not
// wait for the first. Without ports from the caller it uses accountScreenPorts().
QCoro::Task<> showAccountBlockDialog(QPointer<QWidget> opener, AccountBlockReason reason,
                                     AccountBlockDialogOpener entry,
                                     std::optional<AccountScreenPorts> ports) {
  AccountBlockDialogToken& open = AppContext::current().service<AccountBlockDialogToken>();
  if (open.current) {
    appLog(QStringLiteral("[AccountBlockDialog] suppressed duplicate show"));
    co_return;
  }
  // Only the pointer's identity matters, not the number: it shows at the end whether the slot
  // still belongs to this call.
  auto token = std::make_shared<int>(0);
  open.current = token;
  appLog(QStringLiteral("[AccountBlockDialog] shown reason=") + blockReasonName(reason) + QStringLiteral(" entry=") +
         entryName(entry));
  // Kept for comparison after the wait: it is dereferenced only once the current context proves to
  // serve the same object.
  AccountBlockDialogToken* holder = &open;
  // Held back so the slot is freed on failure too; otherwise a failed show would block later
  // dialogs as duplicates.
  std::exception_ptr failure;
  try {
    auto showing = showBlockDialogRoute(opener, reason, ports ? std::move(*ports) : accountScreenPorts());
    co_await std::move(showing);
  } catch (...) {
    failure = std::current_exception();
  }
  // The context may be gone once the dialog has closed with its window.
  if (AppContext::hasCurrent() && &AppContext::current().service<AccountBlockDialogToken>() == holder &&
      holder->current == token)
    holder->current.reset();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvex
