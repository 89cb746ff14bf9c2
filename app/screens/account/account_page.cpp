/*
 * Builds the account page from one user record and the ports: rebuild() empties the column and
 * fills it again with a status card, a traffic card if the status view asks for it, an info card,
 * the contributed entries and the sign-out button. Taps on the version row feed
 * DeveloperTapCounter, and the tap that turns developer mode on causes another rebuild(), which
 * then lets the diagnostic entries through. The record, the entries and the tap counter are page
 * members and outlive each rebuild. runManualUpdateCheck needs no page: it works on the ports and
 * the context's UpdateStatus.
 */
#include "screens/account/account_page.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "foundation/logging/app_log.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/app_version.h"
#include "l10n/localized_message.h"
#include "screens/account/sign_out.h"
#include "ui_common/dialogs/run_guarded.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"
#include "ui_common/views/usage_bars.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

constexpr qint64 kTapWindowMs = 5000;
constexpr int kTapsToEnable = 7;

QFrame* divider() {
  auto* line = new QFrame;
  line->setObjectName(QStringLiteral("divider"));
  return line;
}

QWidget* card(QWidget* content, const QColor& background, const QString& name) {
  auto* card = new SharedCard(content);
  card->setObjectName(name);
  card->setBackground(background);
  return card;
}

}  // namespace

// Once enabled, further taps return an empty outcome, so `enabledNow` is reported exactly once and
// the page rebuilds and shows its toast a single time.
DeveloperTapCounter::Outcome DeveloperTapCounter::tap() {
  if (enabled_) return {};
  // Monotonic time keeps the window right when the system clock is changed between two taps.
  const qint64 now = clock_.monotonicMs();
  // The window runs from the first counted tap, not from the previous one. With the first tap at 0
  // ms, a tap at 5000 ms still counts, while one at 5001 ms becomes tap 1 of a new window.
  if (!firstTapMs_ || now - *firstTapMs_ > kTapWindowMs) {
    firstTapMs_ = now;
    count_ = 1;
  } else {
    ++count_;
  }
  if (count_ >= kTapsToEnable) {
    enabled_ = true;
    return {true, std::nullopt};
  }
  // The third tap leaves 7 - 3 = 4 and stays silent; the fourth leaves 3 and is the first to
  // report a remainder, so a few stray clicks reveal nothing.
  const int left = kTapsToEnable - count_;
  if (left <= 3) return {false, left};
  return {};
}

// The date depends on the local time zone: 1741305600 is midnight UTC on 2025-03-07, so it reads
// 2025-03-07 in UTC but 2025-03-06 at UTC-5.
QString formatExpiryDate(qint64 epochSeconds) {
  return QDateTime::fromSecsSinceEpoch(epochSeconds).toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString byteSizeWithBlank(qint64 bytes) { return formatByteSize(bytes).spaced(); }

QCoro::Task<> runManualUpdateCheck(AccountScreenPorts ports) {
  // No update service answers yet: say so instead of a check that checks nothing.
  if (!ports.manualUpdateCheck) {
    showNotAvailable();
    co_return;
  }
  UpdateStatus& status = AppContext::current().service<UpdateStatus>();
  if (status.state().checking) co_return;
  // The status is marked busy before the first suspension and released only after the guarded run
  // has come back. The early returns above leave it untouched, so a second tap cannot clear the
  // mark of the check that is still running.
  status.setUpdateCheckBusy(true);
  std::function<QCoro::Task<bool>()> action = [check = ports.manualUpdateCheck]() -> QCoro::Task<bool> {
    if (!check) {
      appLog(QStringLiteral("[account] update check: not built"));
      co_return true;
    }
    co_await check();
    co_return true;
  };
  // A failed check is told in a toast.
  GuardOptions options;
  options.label = localizedMessage(QStringLiteral("Check for updates"), QStringLiteral("checkUpdate"));
  auto run = runGuardedWithFeedback<bool>(nullptr, std::move(action), std::move(options));
  co_await std::move(run);
  status.setUpdateCheckBusy(false);
}

AccountPage::AccountPage(AccountScreenPorts ports, AccountEntries entries, QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("Account"), QStringLiteral("acctPageTitle")), new QScrollArea,
                   parent),
      ports_(std::move(ports)),
      entries_(std::move(entries)),
      taps_(appClock()) {
  setObjectName(QStringLiteral("accountPage"));
  setSearchEnabled(false);
  setShowBack(true);
  // The record is read once, here, and later rebuilds show the same one. Both `user_` and
  // `column_` must be set before rebuild(), which reads the first and empties the second.
  user_ = ports_.currentUser();
  column_ = scrollingColumn(static_cast<QScrollArea*>(body()), QMargins(16, 8, 16, 24), 16);
  rebuild();
}

// Replaces the whole content instead of updating single widgets, so no pointer to a card or row
// may be kept across a call.
void AccountPage::rebuild() {
  while (QLayoutItem* item = column_->takeAt(0)) {
    // Deletion is deferred because rebuild() can be running inside the tap handler of the version
    // row, which is itself in this column; deleting it at once would destroy the row under its own
    // handler. The layout item is separate from the widget, belongs to the caller after takeAt()
    // and can go immediately.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  // Without a user the page is one label centred between two stretches. There is no version row
  // then, so developer mode cannot be reached from this state.
  if (!user_) {
    column_->addStretch(1);
    auto* none = roleLabel(localizedMessage(QStringLiteral("Not signed in"), QStringLiteral("acctNotSignedIn")),
                       TextRole::bodyLarge, QStringLiteral("accountSignedOut"));
    none->setAlignment(Qt::AlignCenter);
    column_->addWidget(none);
    column_->addStretch(1);
    return;
  }
  const AccountStatusView view = statusDescriber(ports_)(*user_);
  column_->addWidget(buildAccountStatusCard(*user_, view));
  if (view.showTraffic) column_->addWidget(buildTrafficCard(*user_));
  column_->addWidget(buildAccountInfoCard(*user_));

  const ColorScheme& s = Theme::current().scheme();
  QPointer<AccountPage> self(this);
  auto* entries = new QWidget;
  auto* entriesBox = new QVBoxLayout(entries);
  entriesBox->setContentsMargins(0, space::xs, 0, space::xs);
  entriesBox->setSpacing(0);
  for (AccountEntryPlace place : enumMembers<AccountEntryPlace>()) {
    // Info card places are skipped because buildAccountInfoCard() puts them in its own card; they
    // would otherwise show twice. Developer places wait for the tap counter.
    if (inAccountInfoCard(place) || (forDevelopers(place) && !taps_.enabled())) continue;
    for (QWidget* entry : entries_.build(place, entries)) entriesBox->addWidget(entry);
  }
  column_->addWidget(card(entries, s.surfaceContainer, QStringLiteral("accountEntries")));

  auto* signOut = new QPushButton(localizedMessage(QStringLiteral("Sign out"), QStringLiteral("acctSignOut")));
  signOut->setObjectName(QStringLiteral("accountSignOut"));
  signOut->setFont(Theme::current().font(TextRole::labelLarge));
  signOut->setCursor(Qt::PointingHandCursor);
  // The height also feeds the corner radius below, so change it here and not in the style sheet,
  // or the pill shape no longer fits.
  constexpr int kSignOutHeight = 44;
  signOut->setMinimumHeight(kSignOutHeight);
  signOut->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: %3px; }")
                             .arg(s.errorContainer.name(), s.onErrorContainer.name())
                             .arg(radius::pillFor(kSignOutHeight)));
  connect(signOut, &QPushButton::clicked, this, [self] {
    if (self) startLeaving(signOutFromAccountPage(QPointer<QWidget>(self.data()), self->ports_), QStringLiteral("[account] sign-out"));
  });
  column_->addWidget(signOut);
  column_->addStretch(1);
}

// `view.blocked` decides colours, icon and texts together, so the card cannot mix a warning icon
// with the normal colours.
QWidget* AccountPage::buildAccountStatusCard(const UserInfo& user, const AccountStatusView& view) {
  const ColorScheme& s = Theme::current().scheme();
  const QColor background = view.blocked ? s.errorContainer : s.primaryContainer;
  const QColor foreground = view.blocked ? s.onErrorContainer : s.onPrimaryContainer;
  auto* body = new QWidget;
  // Set on the container, this colours the labels added below, which therefore get no colour of
  // their own.
  body->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(foreground.name()));
  auto* box = new QVBoxLayout(body);
  box->setContentsMargins(space::xl, space::loose, space::xl, space::loose);
  box->setSpacing(space::tight);
  auto* head = new QHBoxLayout;
  head->setSpacing(space::snug);
  auto* icon = plainLabel();
  icon->setPixmap(iconPixmap(view.blocked ? IconName::warning : IconName::shield, foreground, 24));
  head->addWidget(icon);
  QLabel* plan = roleLabel(view.planLabel, TextRole::titleMedium, QStringLiteral("accountPlanLabel"));
  QFont bold = plan->font();
  bold.setBold(true);
  plan->setFont(bold);
  head->addWidget(plan, 1);
  box->addLayout(head);
  // A block takes precedence over the date: a blocked account shows the view's title even when
  // `planExpire` is set. A `planExpire` of 0 or less counts as having no date, and the remaining
  // text stands in for it.
  QString status;
  if (view.blocked) status = view.title;
  else if (user.planExpire > 0)
    status = localizedMessage(QStringLiteral("Expires: {x}"), QStringLiteral("acctExpiresOn"),
                              {formatExpiryDate(user.planExpire)});
  else status = view.remainingText;
  box->addWidget(roleLabel(status, TextRole::bodyMedium, QStringLiteral("accountStatusLine")));
  if (!view.blocked) box->addWidget(roleLabel(view.remainingText, TextRole::bodyMedium, QStringLiteral("accountRemaining")));
  if (view.hint) box->addWidget(roleLabel(*view.hint, TextRole::bodySmall, QStringLiteral("accountHint")));
  return card(body, background, QStringLiteral("accountStatusCard"));
}

QWidget* AccountPage::buildTrafficCard(const UserInfo& user) {
  const ColorScheme& s = Theme::current().scheme();
  auto* body = new QWidget;
  auto* box = new QVBoxLayout(body);
  box->setContentsMargins(space::xl, space::lg, space::xl, space::lg);
  box->setSpacing(space::snug);
  box->addWidget(roleLabel(localizedMessage(QStringLiteral("Traffic usage"), QStringLiteral("acctTrafficUsage")),
                       TextRole::titleSmall));
  box->addWidget(new TrafficUsageBar(user.transferUsed, user.transferTotal));
  // The total is raised to at least 0 first because std::clamp requires its upper bound not to be
  // below the lower one. With a total of 100 and 130 used, the difference of -30 becomes 0 left,
  // while the used column still shows 130.
  const qint64 total = std::max<qint64>(user.transferTotal, 0);
  const qint64 left = std::clamp<qint64>(user.transferTotal - user.transferUsed, 0, total);
  auto* row = new QHBoxLayout;
  // Adds one value-over-caption cell; the equal stretch gives the cells the same share of the row.
  const auto column = [&](qint64 bytes, const QString& caption, const QString& name) {
    auto* cell = new QVBoxLayout;
    cell->setSpacing(space::xxs);
    QLabel* value = roleLabel(byteSizeWithBlank(bytes), TextRole::titleMedium, name);
    value->setAlignment(Qt::AlignCenter);
    QLabel* under = roleLabel(caption, TextRole::labelMedium);
    under->setAlignment(Qt::AlignCenter);
    under->setProperty("textRole", QStringLiteral("muted"));
    cell->addWidget(value);
    cell->addWidget(under);
    row->addLayout(cell, 1);
  };
  column(user.transferUsed, localizedMessage(QStringLiteral("Used"), QStringLiteral("acctTrafficUsed")),
         QStringLiteral("accountTrafficUsed"));
  column(total, localizedMessage(QStringLiteral("Total"), QStringLiteral("acctTrafficTotal")),
         QStringLiteral("accountTrafficTotal"));
  column(left, localizedMessage(QStringLiteral("Left"), QStringLiteral("acctTrafficLeft")),
         QStringLiteral("accountTrafficLeft"));
  box->addLayout(row);
  return card(body, s.surfaceContainer, QStringLiteral("accountTrafficCard"));
}

QWidget* AccountPage::buildAccountInfoCard(const UserInfo& user) {
  const ColorScheme& s = Theme::current().scheme();
  auto* body = new QWidget;
  auto* box = new QVBoxLayout(body);
  box->setContentsMargins(0, space::xs, 0, space::xs);
  box->setSpacing(0);
  auto* email = new ListItem({.title = localizedMessage(QStringLiteral("E-mail"), QStringLiteral("acctEmail")),
                              .subtitle = user.email});
  email->setObjectName(QStringLiteral("account-email"));
  box->addWidget(email);
  box->addWidget(divider());
  // Each entry brings the divider that follows it. With no entry, the e-mail and version rows are
  // separated by the single divider above, and no double line appears.
  for (AccountEntryPlace place : enumMembers<AccountEntryPlace>()) {
    if (!inAccountInfoCard(place)) continue;
    for (QWidget* entry : entries_.build(place, body)) {
      box->addWidget(entry);
      box->addWidget(divider());
    }
  }
  QPointer<AccountPage> self(this);
  auto* version = new ListItem(
      {.title = localizedMessage(QStringLiteral("Version"), QStringLiteral("acctVersion")),
       .subtitle = QStringLiteral("Quorvex ") + versionLabelText(ports_.appVersion(), ports_.buildNumber()),
       .onTap = [self] {
         if (self) self->onVersionTapped();
       }});
  version->setObjectName(QStringLiteral("account-version"));
  box->addWidget(version);
  return card(body, s.surfaceContainer, QStringLiteral("accountInfoCard"));
}

// Takes over `page` in either case: it goes to the port, or is deleted when no port is set, so
// callers must not use or delete it afterwards.
void AccountPage::pushPage(QWidget* page) {
  if (ports_.pushPage) ports_.pushPage(this, page);
  else delete page;
}

void AccountPage::onVersionTapped() {
  const DeveloperTapCounter::Outcome outcome = taps_.tap();
  if (outcome.enabledNow) {
    // The counter is already enabled here, so this rebuild includes the diagnostic entries.
    // Developer mode lives in this page's counter, and a newly created page starts with it off.
    rebuild();
    if (isVisible())
      showToast(localizedMessage(QStringLiteral("Developer mode on — diagnostic entries shown"),
                                 QStringLiteral("acctDeveloperModeOn")),
                std::nullopt, false, std::chrono::seconds(2));
    return;
  }
  // The fifth tap, for example, leaves 2 and reads "2 more clicks", the sixth uses the singular
  // form; the first three show nothing.
  if (outcome.remaining)
    showToast(pluralMessage(*outcome.remaining, QStringLiteral("acctDeveloperTapsLeft"),
                            {QStringLiteral("1 more click to turn on developer mode"), {}, {},
                             QStringLiteral("{x} more clicks to turn on developer mode")}),
              std::nullopt, false, std::chrono::milliseconds(800));
}

}  // namespace quorvex
