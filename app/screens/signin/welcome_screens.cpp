/*
 * Builds the welcome screen and the screen for a disabled account. The welcome screen starts a
 * one-second timer when it is first shown; ticks lower the number on the start button, and the
 * last one leaves through enter(), as both buttons do. The entered_ flag lets that exit happen
 * once, and refresh() draws both buttons from entered_ and secondsLeft_. The disabled screen keeps
 * no state and hands its three actions straight to its buttons.
 */
#include "screens/signin/welcome_screens.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "screens/signin/signin_widgets.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

QString welcomeMaskEmail(const QString& email) {
  const qsizetype at = email.indexOf(u'@');
  if (at < 2) return email;
  const QString local = email.left(at);
  if (local.size() <= 2) return email;
  return local.front() + QString(local.size() - 2, u'*') + local.back() + email.mid(at);
}

// The plan text needs both a class above 0 and a plan name; class 1 with an empty name still gets
// the trial text. No user at all means the account information is not there yet, so nothing is
// said about a plan.
QString linePreparationText(const std::optional<UserInfo>& user) {
  if (!user)
    return localizedMessage(QStringLiteral("Getting usable lines ready for you; the main screen opens shortly."),
                            QStringLiteral("welcomeLinesPreparing"));
  if (user->userClass > 0 && !user->planName.isEmpty())
    return localizedMessage(QStringLiteral("Your regular lines are open and the popular websites work normally. A "
                                           "higher plan unlocks more high-speed lines and streaming lines."),
                            QStringLiteral("welcomeLinesPlan"));
  return localizedMessage(QStringLiteral("Your trial lines are open and everyday websites work normally. A full plan "
                                         "unlocks more high-speed lines and streaming lines."),
                          QStringLiteral("welcomeLinesTrial"));
}

namespace {

QWidget* lineCard(const std::optional<UserInfo>& user) {
  auto* body = new QWidget;
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(space::lg, space::md, space::lg, space::md);
  row->setSpacing(space::md);
  auto* glyph = plainLabel();
  glyph->setPixmap(iconPixmap(IconName::globe, Theme::current().scheme().primary, 22));
  row->addWidget(glyph, 0, Qt::AlignTop);
  row->addWidget(roleLabel(linePreparationText(user), TextRole::bodyMedium, QStringLiteral("welcomeLineNote")), 1);
  return new SharedCard(body);
}

}  // namespace

// The clock is not owned and is first used in showEvent, so it must still exist then; null selects
// the application clock. Building the screen does not start the countdown.
WelcomeScreen::WelcomeScreen(std::optional<UserInfo> user, Actions actions, Clock* clock, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), clock_(clock) {
  setObjectName(QStringLiteral("welcomeScreen"));
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(productMark(IconName::check, 72), 0, Qt::AlignHCenter);
  column->addSpacing(space::xl);
  auto* title = roleLabel(localizedMessage(QStringLiteral("Welcome to Quorvex"), QStringLiteral("welcomeTitle")),
                          TextRole::headlineSmall, QStringLiteral("welcomeTitleText"));
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  column->addSpacing(space::sm);
  const QString line =
      user ? localizedMessage(QStringLiteral("Account %1 is ready"), QStringLiteral("welcomeAccountReady"))
                 .arg(welcomeMaskEmail(user->email))
           : localizedMessage(QStringLiteral("Your account is ready; the main screen opens shortly"),
                              QStringLiteral("welcomeReadyNoUser"));
  auto* account = roleLabel(line, TextRole::bodyMedium, QStringLiteral("welcomeAccountLine"), true);
  account->setAlignment(Qt::AlignHCenter);
  column->addWidget(account);
  column->addSpacing(space::xl);
  // The port is asked only for a known user. A null card, whether from a missing port or returned
  // by it, also leaves out the spacing, so no gap remains.
  if (QWidget* plan = user && actions_.planSummary ? actions_.planSummary(*user) : nullptr) {
    plan->setObjectName(QStringLiteral("welcomePlanCard"));
    column->addWidget(plan);
    column->addSpacing(space::snug);
  }
  column->addWidget(lineCard(user));
  column->addSpacing(space::xxl);
  // Created without a text; refresh() at the end of the constructor supplies it and also touches
  // plans_, so it can run only once both buttons exist.
  start_ = filledButton({}, QStringLiteral("welcomeStart"), [this] { enter(); });
  start_->setMinimumHeight(48);
  column->addWidget(start_);
  column->addSpacing(space::tight);
  plans_ = textButton(localizedMessage(QStringLiteral("Plans and upgrades"), QStringLiteral("welcomePlans")),
                      QStringLiteral("welcomePlans"), [this] {
                        // A repeated enter() does nothing, but openShop would still run, so this
                        // check keeps a second press from pushing another shop page. The shell is
                        // entered first because the shop goes above it.
                        if (entered_) return;
                        enter();
                        if (actions_.openShop) actions_.openShop();
                      });
  column->addWidget(plans_, 0, Qt::AlignHCenter);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(space::xxl, space::xxl, space::xxl, space::xxl);
  outer->addStretch(1);
  // With 800 available the content is 480 wide; with 600 it takes all 600.
  auto* capped = new CappedColumn(content, 480, 720);
  outer->addWidget(capped);
  outer->addStretch(1);
  refresh();
}

// A widget can get several show events. An existing timer or a finished entry returns early, so
// two countdowns never run side by side.
void WelcomeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (timer_ || entered_) return;
  Clock& clock = clock_ ? *clock_ : appClock();
  timer_ = clock.createTimer();
  timer_->setSingleShot(false);
  timer_->setCallback([this] { tick(); });
  timer_->start(std::chrono::seconds(1));
}

void WelcomeScreen::tick() {
  if (!isVisible()) {
    timer_->stop();
    return;
  }
  // Starting from 5, the first four ticks show 4, 3, 2 and 1. The fifth finds 1 and enters, so the
  // button never reads 0.
  if (secondsLeft_ > 1) {
    --secondsLeft_;
    refresh();
    return;
  }
  timer_->stop();
  enter();
}

// The flag is set before the action runs, so a call that comes back here while the shell opens
// returns at once. The buttons are redrawn first too, and show the entering state during a slow
// action. The timer is null if this is called before the first show.
void WelcomeScreen::enter() {
  if (entered_) return;
  entered_ = true;
  if (timer_) timer_->stop();
  refresh();
  if (actions_.enterMainShell) actions_.enterMainShell();
}

// The start button stays enabled after entering, since a further press ends at the check in
// enter(). The seconds are filled into the countdown text only, as arg() belongs to the second
// branch.
void WelcomeScreen::refresh() {
  start_->setText(entered_ ? localizedMessage(QStringLiteral("Entering…"), QStringLiteral("welcomeEntering"))
                           : localizedMessage(QStringLiteral("Start now (%1s)"), QStringLiteral("welcomeStartNow"))
                                 .arg(secondsLeft_));
  plans_->setEnabled(!entered_);
}

AccountDisabledScreen::AccountDisabledScreen(Actions actions, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("accountDisabledScreen"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::xxl, space::xxl, space::xxl, space::xxl);
  column->setSpacing(0);
  column->addStretch(1);
  column->addWidget(productMark(IconName::warning, 72), 0, Qt::AlignHCenter);
  column->addSpacing(space::xl);
  auto* title = roleLabel(localizedMessage(QStringLiteral("Account disabled"), QStringLiteral("disabledTitle")),
                          TextRole::headlineSmall, QStringLiteral("disabledTitleText"));
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  column->addSpacing(space::snug);
  // Two separately translated sentences share one label, with the line break added here and not in
  // the translations.
  auto* text = roleLabel(
      localizedMessage(QStringLiteral("This account cannot use the client's services right now."),
                       QStringLiteral("disabledText")) +
          u'\n' +
          localizedMessage(QStringLiteral("To sort this out, check the account status on the website or contact support."),
                           QStringLiteral("disabledHint")),
      TextRole::bodyMedium, QStringLiteral("disabledMessage"), true);
  text->setAlignment(Qt::AlignHCenter);
  column->addWidget(text);
  column->addSpacing(space::wide);
  auto* site = filledButton(localizedMessage(QStringLiteral("Go to the website"), QStringLiteral("gateOpenWebsite")),
                            QStringLiteral("disabledWebsite"), actions.openWebsite);
  site->setIcon(icon(IconName::globe, Theme::current().scheme().onPrimary, 18));
  // The same fixed width as the retry button below, so the two line up whatever the length of
  // their translated texts.
  site->setFixedWidth(220);
  column->addWidget(site, 0, Qt::AlignHCenter);
  column->addSpacing(space::snug);
  auto* retry = tonalButton(localizedMessage(QStringLiteral("Try signing in again"), QStringLiteral("disabledRetry")),
                            QStringLiteral("disabledRetry"), actions.retry);
  retry->setIcon(icon(IconName::refresh, Theme::current().scheme().onSecondaryContainer, 18));
  retry->setFixedWidth(220);
  column->addWidget(retry, 0, Qt::AlignHCenter);
  column->addSpacing(space::tight);
  column->addWidget(textButton(localizedMessage(QStringLiteral("Sign out of the account"), QStringLiteral("disabledSignOut")),
                               QStringLiteral("disabledSignOut"), actions.signOut),
                    0, Qt::AlignHCenter);
  column->addStretch(1);
}

}  // namespace quorvex
