/*
 * Shows a warning card when something stands in the way of the system proxy, and a guide page with
 * the steps to sort it out. A sources object holds the conflict state, an optional notice and the
 * TUN flag; each real change emits a signal on which the card and an open guide page rebuild
 * themselves from scratch. Button presses start coroutines that retry the proxy or clean up
 * leftovers, then report through a toast. Both widgets keep references to the sources and the
 * resolution object, so those two must outlive them. A busy flag is raised before a retry is
 * awaited and the widget is rebuilt, which disables its buttons meanwhile.
 */
#include "screens/home/conflict/conflict_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// An equal value returns before the signal, so repeated scans with the same result do not tear
// down and recreate the buttons. The new value is stored before changed() goes out, because the
// connected rebuilds read it back through state().
void ConflictSources::setState(ConflictState state) {
  if (state == state_) return;
  state_ = state;
  emit changed();
}
// The optional is compared as a whole: clearing an already empty notice is silent, while a notice
// that differs only in offersDiagnostics still triggers a rebuild, since that flag decides whether
// a button appears.
void ConflictSources::setNotice(std::optional<OwnershipNotice> notice) {
  if (notice == notice_) return;
  notice_ = std::move(notice);
  emit changed();
}
// Only the portOccupiedNotOurs card text depends on this flag, yet a change rebuilds the card and
// the guide in whatever state they are.
void ConflictSources::setTunOn(bool on) {
  if (on == tunOn_) return;
  tunOn_ = on;
  emit changed();
}

// Drives visibility, size hints and painting alike, so the three cannot disagree. A state not
// listed here, such as the initial unknown, gives no card; a new state needs an entry here as well
// as its own branch in rebuild().
bool conflictBannerVisible(ConflictState state) {
  return state == ConflictState::residualThirdParty || state == ConflictState::coexisting ||
         state == ConflictState::portOccupiedNotOurs || state == ConflictState::portOwnershipUnverified;
}

namespace {

// One attempt to take the system proxy back; none when the result may no
// longer be shown (the screen that asked has gone on).
QCoro::Task<std::optional<ResolveOutcome>> resolveOnce(ConflictResolution* resolution, QString origin,
                                                       QString failureLine) {
  // The starting value is also the answer for a failed attempt: if resolveConflict() throws, the
  // exception is logged and the caller gets stillConflict, which the banner reports as a proxy
  // that is still taken, for 3 seconds.
  ResolveOutcome outcome = ResolveOutcome::stillConflict;
  try {
    auto attempt = resolution->resolveConflict();
    outcome = co_await std::move(attempt);
  } catch (...) {
    // The exception ends here, so neither runResolve needs a handler of its own around the
    // attempt.
    appLog(failureLine + describeException(std::current_exception()), LogLevel::warning);
  }
  // Asked only after the attempt has ended, whether it returned or threw, because the user may
  // have moved on while it ran. The origin tells the card's request from the guide's. The
  // resolution pointer is used after the wait, so it has to stay valid that long.
  if (!resolution->mayShowResult(origin)) co_return std::nullopt;
  co_return outcome;
}

// Title and text for an unverified port without a notice are shared by the card and the guide
// page, so both give the same explanation.
QString ownershipTitle() { return localizedMessage(QStringLiteral("This app has paused the system proxy"), QStringLiteral("homeConflictOwnershipTitle")); }
QString ownershipText() { return localizedMessage(QStringLiteral("Could not confirm that the local proxy port belongs to this app, so the system proxy was paused; please disconnect and connect again."), QStringLiteral("homeConflictOwnershipText")); }
// Button labels are functions, so each rebuild asks for the text again. On the card they are also
// the names by which press() finds a button, so two labels in one row should not read the same.
QString guideLabel() { return localizedMessage(QStringLiteral("See how to fix it"), QStringLiteral("homeConflictGuide")); }
QString laterLabel() { return localizedMessage(QStringLiteral("Not now"), QStringLiteral("homeConflictLater")); }
QString cleanLabel() { return localizedMessage(QStringLiteral("Clean up"), QStringLiteral("homeConflictClean")); }
QString diagnosticsLabel() { return localizedMessage(QStringLiteral("Open diagnostics"), QStringLiteral("homeConflictDiagnostics")); }
QString resolvedLabel() { return localizedMessage(QStringLiteral("I've fixed it"), QStringLiteral("homeConflictResolved")); }
QString gotItLabel() { return localizedMessage(QStringLiteral("Got it"), QStringLiteral("homeConflictGotIt")); }
QString guideResolveLabel() { return localizedMessage(QStringLiteral("I've done the steps above"), QStringLiteral("homeConflictGuideResolve")); }
QString whyHeading() { return localizedMessage(QStringLiteral("Why am I seeing this?"), QStringLiteral("homeConflictWhy")); }

// A notice counts only in the two port states. One still set while the state is coexisting, for
// instance, is ignored, and the card shows its ordinary text for changed proxy settings. The
// caller gets a copy, not a reference into the sources.
std::optional<OwnershipNotice> noticeFor(const ConflictSources& s) {
  if (s.state() != ConflictState::portOwnershipUnverified && s.state() != ConflictState::portOccupiedNotOurs) {
    return std::nullopt;
  }
  return s.notice();
}

// The label is stored as the object name too, which is what buttonLabels() and press() read. A
// caller that shows a temporary caption has to set the name back itself.
QPushButton* button(const QString& label, QWidget* parent, bool filled = false) {
  auto* b = new QPushButton(label, parent);
  b->setObjectName(label);
  if (filled) b->setProperty("kind", QStringLiteral("filled"));
  return b;
}

}  // namespace

// Pairs each outcome with a text and a display time: 2 seconds where nothing is left to do, 3
// where the user should act or wait, and 4 for noEffect, whose text asks for a check by hand.
std::pair<QString, milliseconds> bannerResolveNotice(ResolveOutcome outcome) {
  switch (outcome) {
    case ResolveOutcome::success: return {localizedMessage(QStringLiteral("Quorvex's proxy is restored"), QStringLiteral("homeConflictBannerRestored")), 2s};
    case ResolveOutcome::stillConflict: return {localizedMessage(QStringLiteral("The system proxy is still taken; follow 'See how to fix it'"), QStringLiteral("homeConflictBannerStillConflict")), 3s};
    case ResolveOutcome::stillOccupiedUnknown:
      return {localizedMessage(QStringLiteral("The network port is still taken; use 'See how to fix it' to track it down"), QStringLiteral("homeConflictBannerStillOccupied")), 3s};
    case ResolveOutcome::noEffect:
      return {localizedMessage(QStringLiteral("The proxy was written but the system did not apply it; please check it once by hand in the system's Proxy settings"), QStringLiteral("homeConflictBannerNoEffect")), 4s};
    case ResolveOutcome::notApplicable: return {localizedMessage(QStringLiteral("Quorvex is not running in system proxy mode; nothing to restore"), QStringLiteral("homeConflictNotApplicable")), 2s};
    case ResolveOutcome::unproven: return {localizedMessage(QStringLiteral("Still confirming who owns the port; the system proxy has not been written yet. Please try again later"), QStringLiteral("homeConflictUnproven")), 3s};
  }
  // The switch has no default, so a compiler can warn when an enumerator is missing. A value that
  // matches no case ends here, with a text that claims no success.
  return {localizedMessage(QStringLiteral("Could not confirm who owns the port; the system proxy was not written"), QStringLiteral("homeOwnershipUnconfirmed")), 3s};
}

// Same outcomes as on the banner, but worded for someone already reading the steps, so the texts
// point to this page instead of to the guide button. stillOccupiedUnknown stays for 4 seconds here
// against 3 on the banner, as its text is longer.
std::pair<QString, milliseconds> guideResolveNotice(ResolveOutcome outcome) {
  switch (outcome) {
    case ResolveOutcome::success: return {localizedMessage(QStringLiteral("Quorvex's system proxy has been written again; please try once more"), QStringLiteral("homeConflictGuideRestored")), 2s};
    case ResolveOutcome::stillConflict:
      return {localizedMessage(QStringLiteral("The system proxy is still taken; check each step on this page, then click again"), QStringLiteral("homeConflictGuideStillConflict")), 3s};
    case ResolveOutcome::stillOccupiedUnknown:
      return {localizedMessage(QStringLiteral("The network port is still taken. Check each step on this page; if you cannot find the program holding it, restart the computer"), QStringLiteral("homeConflictGuideStillOccupied")), 4s};
    case ResolveOutcome::noEffect:
      return {localizedMessage(QStringLiteral("The proxy settings were written, but the system did not apply them; please check them once by hand in the system's Proxy settings"), QStringLiteral("homeConflictGuideNoEffect")), 4s};
    case ResolveOutcome::notApplicable: return {localizedMessage(QStringLiteral("Quorvex is not running in system proxy mode; nothing to restore"), QStringLiteral("homeConflictNotApplicable")), 2s};
    case ResolveOutcome::unproven: return {localizedMessage(QStringLiteral("Still confirming who owns the port; the system proxy has not been written yet. Please try again later"), QStringLiteral("homeConflictUnproven")), 3s};
  }
  return {localizedMessage(QStringLiteral("Could not confirm who owns the port; the system proxy was not written"), QStringLiteral("homeOwnershipUnconfirmed")), 3s};
}

// ---- banner -----------------------------------------------------------

ProxyConflictBanner::ProxyConflictBanner(ConflictSources& sources, ConflictResolution& resolution, ConflictPorts ports,
                                         QWidget* parent)
    : QWidget(parent), sources_(sources), resolution_(resolution), ports_(std::move(ports)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::lg, space::md, space::lg, space::md);
  column->setSpacing(space::tight);
  auto* header = new QHBoxLayout;
  auto* icon = plainLabel(this);
  icon->setPixmap(iconPixmap(IconName::warning, Theme::current().status().warning.onContainer, 20, devicePixelRatioF()));
  header->addWidget(icon);
  title_ = plainLabel(this);
  QFont f = Theme::current().font(TextRole::titleSmall);
  f.setWeight(QFont::DemiBold);
  title_->setFont(f);
  header->addWidget(title_, 1);
  column->addLayout(header);
  body_ = plainLabel(this);
  body_->setWordWrap(true);
  body_->setFont(Theme::current().font(TextRole::bodySmall));
  column->addWidget(body_);
  // This container lives as long as the card; rebuild() replaces only the buttons inside it.
  buttons_ = new QWidget(this);
  // Constructing the layout with the widget installs it there. rebuild() casts it back to
  // QHBoxLayout without a check, so the type here and the cast have to change together.
  new QHBoxLayout(buttons_);
  buttons_->layout()->setContentsMargins(0, space::xs, 0, 0);
  column->addWidget(buttons_);
  // Connected only once title_, body_ and buttons_ exist, since rebuild() uses all three and the
  // header gives them no initial value. The direct call after it fills the card for the state that
  // already holds, for which no signal will come.
  connect(&sources_, &ConflictSources::changed, this, &ProxyConflictBanner::rebuild);
  rebuild();
}

// A zero size in a quiet state keeps the card from claiming room in the surrounding layout. The
// state is read afresh at each call, so rebuild() has to call updateGeometry() for the layout to
// ask again.
QSize ProxyConflictBanner::sizeHint() const {
  return conflictBannerVisible(sources_.state()) ? QWidget::sizeHint() : QSize(0, 0);
}
QSize ProxyConflictBanner::minimumSizeHint() const {
  return conflictBannerVisible(sources_.state()) ? QWidget::minimumSizeHint() : QSize(0, 0);
}

QString ProxyConflictBanner::titleText() const { return title_->text(); }
QString ProxyConflictBanner::bodyText() const { return body_->text(); }

// Reads the object names and not the captions, so a button showing the busy mark is still listed
// under its usual label.
QStringList ProxyConflictBanner::buttonLabels() const {
  QStringList out;
  for (auto* b : buttons_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) out << b->objectName();
  return out;
}

// Clicks every button of that name; an unknown label does nothing, and neither does a disabled
// button, since click() ignores those. A click can rebuild the row while this loop runs, but the
// old buttons are deleted later, so the pointers in the list still hold for the rest of the loop.
void ProxyConflictBanner::press(const QString& label) {
  for (auto* b : buttons_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (b->objectName() == label) b->click();
  }
}

// Derives the whole card from sources_ and busy_. It runs at construction, on each change of the
// sources and before and after a retry, so it must give the same card however often it is called.
void ProxyConflictBanner::rebuild() {
  const ConflictState state = sources_.state();
  setVisible(conflictBannerVisible(state));
  // Rebuilt from a button's own press: the old ones go after it returns.
  for (auto* b : buttons_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    b->hide();
    // Taking the old button out of buttons_ at once matters because its deletion is delayed:
    // otherwise buttonLabels(), press() and the lookup of the last button further down would still
    // find it.
    b->setParent(nullptr);
    b->deleteLater();
  }
  while (QLayoutItem* item = buttons_->layout()->takeAt(0)) delete item;
  // The old buttons are already gone by now, but the title and body keep their last text while the
  // card is hidden. The layout is told so that it picks up the zero size hint.
  if (!conflictBannerVisible(state)) {
    updateGeometry();
    return;
  }
  const auto notice = noticeFor(sources_);
  // A notice takes precedence over the built-in texts of both port states, so this test has to
  // come first.
  if (notice) {
    title_->setText(notice->title);
    body_->setText(notice->text);
  } else if (state == ConflictState::portOwnershipUnverified) {
    title_->setText(ownershipTitle());
    body_->setText(ownershipText());
  } else if (state == ConflictState::portOccupiedNotOurs) {
    title_->setText(localizedMessage(QStringLiteral("Web pages may not open"), QStringLiteral("homeConflictPortTitle")));
    // One sentence joined from three translated parts, of which only the middle one depends on the
    // TUN flag. A translation has to keep the parts fitting together in this order.
    body_->setText(localizedMessage(QStringLiteral("The network port Quorvex needs is already in use, "), QStringLiteral("homeConflictPortBodyStart")) +
                   (sources_.tunOn() ? localizedMessage(QStringLiteral("so even with the virtual adapter (TUN) on, browsers and other apps may still fail to open pages"), QStringLiteral("homeConflictPortBodyTun"))
                                     : localizedMessage(QStringLiteral("so browsers and other apps may fail to open pages (even while Quorvex shows Connected)"), QStringLiteral("homeConflictPortBodyNoTun"))) +
                   localizedMessage(QStringLiteral(". First quit Quorvex completely and open it again; if that does not help, check whether another proxy or accelerator program is running and quit it completely; if it still fails, restart the computer and try again — click 'See how to fix it' below for illustrated steps."), QStringLiteral("homeConflictPortBodyEnd")));
  } else if (state == ConflictState::residualThirdParty) {
    title_->setText(localizedMessage(QStringLiteral("Old proxy settings were left in the system"), QStringLiteral("homeConflictResidualTitle")));
    body_->setText(localizedMessage(QStringLiteral("They may affect browsing. Clean up only turns off the system proxy switch and does not change your network configuration."), QStringLiteral("homeConflictResidualBody")));
  } else {
    // Only coexisting gets this far: the hidden states returned above and the other three visible
    // ones have their own branches.
    title_->setText(localizedMessage(QStringLiteral("The system proxy settings were changed"), QStringLiteral("homeConflictChangedTitle")));
    body_->setText(localizedMessage(QStringLiteral("The current system proxy was not written by Quorvex; Quorvex's settings may have been overwritten, which can stop browsers from working properly. If you are running another proxy or accelerator program, quit it completely first, then try again."), QStringLiteral("homeConflictChangedBody")));
  }
  auto* row = static_cast<QHBoxLayout*>(buttons_->layout());
  QPointer<ProxyConflictBanner> self(this);
  // Appends a button and makes the first one in the row the filled one, so the order of the add()
  // calls decides which action stands out. Each button takes its enabled state from busy_ at this
  // moment, which is why a change of busy_ must be followed by a rebuild.
  auto add = [&](const QString& label, std::function<void()> action) {
    QPushButton* b = button(label, buttons_, row->count() == 0);
    b->setEnabled(!busy_);
    connect(b, &QPushButton::clicked, this, std::move(action));
    row->insertWidget(row->count(), b);
  };
  auto later = [this] { (void)sources_.state(); };
  auto guide = [this] { openConflictGuide(sources_, resolution_, ports_, {}); };
  if (state == ConflictState::residualThirdParty) {
    add(cleanLabel(), [self, this] {
      // The coroutine starts inside this call and runs until its first real wait. Dropping the
      // task object does not cancel it; it carries on and keeps its own copies of the arguments.
      auto task = runClean(self, ports_);
      Q_UNUSED(task);
    });
    add(laterLabel(), later);
  } else if (state == ConflictState::portOwnershipUnverified || notice) {
    // Diagnostics depend on the notice asking for them. With such a notice the row is diagnostics,
    // filled, then "Not now"; without one, "Not now" is the only button and therefore the filled
    // one.
    if (notice && notice->offersDiagnostics) {
      add(diagnosticsLabel(), [this] {
        // The port may be left empty, and calling an empty std::function would throw, so the press
        // then does nothing.
        if (ports_.openDiagnostics) ports_.openDiagnostics();
      });
    }
    add(laterLabel(), later);
  } else if (state == ConflictState::portOccupiedNotOurs) {
    // No retry button is offered in this state. The guide matches that: its button here only
    // closes the page, because the steps end with restarting the app.
    add(guideLabel(), guide);
    add(laterLabel(), later);
  } else {
    add(guideLabel(), guide);
    add(busy_ ? QStringLiteral("…") : resolvedLabel(), [self, this] {
      if (busy_) return;
      auto task = runResolve(self, &resolution_);
      Q_UNUSED(task);
    });
    // During a retry the caption is "…", and button() has just used it as the object name as well.
    // Setting the usual name again lets press() and buttonLabels() recognise the button. It is the
    // last child because it was created last, so this line has to stay ahead of the next add().
    buttons_->findChildren<QPushButton*>().back()->setObjectName(resolvedLabel());
    add(laterLabel(), later);
  }
  row->addStretch(1);
  updateGeometry();
}

// Static, with a QPointer instead of this, because the card may be deleted while the attempt is
// awaited; self is therefore tested again after the wait. The first test turns away a second start
// while one is running.
QCoro::Task<> ProxyConflictBanner::runResolve(QPointer<ProxyConflictBanner> self, ConflictResolution* resolution) {
  if (!self || self->busy_) co_return;
  // Raised before the rebuild and the wait, so the buttons are already disabled when control
  // returns to the event loop.
  self->busy_ = true;
  self->rebuild();
  auto attempt =
      resolveOnce(resolution, QStringLiteral("conflict-banner"), QStringLiteral("[proxy-conflict] resolve failed: "));
  const std::optional<ResolveOutcome> outcome = co_await std::move(attempt);
  if (!outcome || !self) co_return;
  // Lowered before the rebuild, which reads it to enable the buttons and bring back the normal
  // caption.
  self->busy_ = false;
  self->rebuild();
  const auto [text, duration] = bannerResolveNotice(*outcome);
  showToast(text, std::nullopt, false, duration);
}

// Takes the ports by value, so the clean function stays available in the coroutine even if the
// card is deleted during the wait. It changes neither busy_ nor the state; the card disappears
// only once the sources report another state.
QCoro::Task<> ProxyConflictBanner::runClean(QPointer<ProxyConflictBanner> self, ConflictPorts ports) {
  // Also the result when no cleanResidual is plugged in: the user is then told for 5 seconds that
  // there is nothing to clean up. An exception leads to the same notice.
  ResidualCleanOutcome outcome = ResidualCleanOutcome::noActionNeeded;
  try {
    if (ports.cleanResidual) {
      auto clean = ports.cleanResidual();
      outcome = co_await std::move(clean);
    }
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] cleanResidual failed (fail-open → noActionNeeded): ") +
           describeException(std::current_exception()));
    outcome = ResidualCleanOutcome::noActionNeeded;
  }
  // Decides only about the toast. By now the clean itself has finished, whether or not the card
  // still exists.
  if (!self) co_return;
  switch (outcome) {
    case ResidualCleanOutcome::cleared: showToast(localizedMessage(QStringLiteral("System proxy turned off"), QStringLiteral("homeConflictCleared")), std::nullopt, false, 3s); break;
    case ResidualCleanOutcome::noActionNeeded:
      showToast(localizedMessage(QStringLiteral("The state has changed; nothing to clean up"), QStringLiteral("homeConflictCleanNotNeeded")), std::nullopt, false, 5s);
      break;
    case ResidualCleanOutcome::needsAdminUnresolved:
      showToast(localizedMessage(QStringLiteral("The system proxy is still on; try again or switch to the virtual adapter"), QStringLiteral("homeConflictCleanFailed")), std::nullopt, false, 5s);
      break;
  }
}

void ProxyConflictBanner::paintEvent(QPaintEvent*) {
  if (!conflictBannerVisible(sources_.state())) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::current().status().warning.container);
  // The background is inset by 2 pixels at top and bottom: for a card 80 high it starts at 2 and
  // is 76 high. The full width is kept.
  p.drawRoundedRect(QRectF(rect()).adjusted(0, 2, 0, -2), radius::menu, radius::menu);
}

// ---- guide ------------------------------------------------------------

void openConflictGuide(ConflictSources& sources, ConflictResolution& resolution, ConflictPorts ports, QStringList apps) {
  // Tested before the page is created, because a page built with no navigator to receive it would
  // have no owner.
  if (!ports.pushPage) return;
  // Copied out first, since ports is moved into the page in the very call that pushes it.
  auto push = ports.pushPage;
  push(new ConflictGuidePage(sources, resolution, std::move(ports), std::move(apps)));
}

ConflictGuidePage::ConflictGuidePage(ConflictSources& sources, ConflictResolution& resolution, ConflictPorts ports,
                                     QStringList apps, QWidget* parent)
    : QWidget(parent), sources_(sources), resolution_(resolution), ports_(std::move(ports)), apps_(std::move(apps)) {
  new QVBoxLayout(this);
  layout()->setContentsMargins(0, 0, 0, 0);
  // The layout is already in place, which rebuild() relies on when it swaps the content.
  connect(&sources_, &ConflictSources::changed, this, &ConflictGuidePage::rebuild);
  rebuild();
  // The scan runs only if the caller named no programs, as the card's guide button does. The page
  // is complete before it starts, so the user can read while waiting.
  if (apps_.isEmpty()) {
    auto task = rescan(QPointer<ConflictGuidePage>(this), ports_);
    Q_UNUSED(task);
  }
}

// Programs named by the caller win; scan results are used only when there were none. This choice
// also decides which version of the guide a taken port gets.
QStringList ConflictGuidePage::shownApps() const { return apps_.isEmpty() ? rescanned_ : apps_; }

QString ConflictGuidePage::actionLabel() const { return action_ ? action_->text() : QString(); }

// Searches below content_, so the page title outside it and the caption of the action button are
// not included. Empty labels are skipped.
QStringList ConflictGuidePage::texts() const {
  QStringList out;
  if (!content_) return out;
  for (QLabel* l : content_->findChildren<QLabel*>()) {
    if (!l->text().isEmpty()) out << l->text();
  }
  return out;
}

// Builds a complete new content tree from the state, the notice, the known programs and busy_,
// then swaps it for the old one. The page does not close itself when the state changes.
void ConflictGuidePage::rebuild() {
  // Starts without a parent and gets one from the scroll area below. content_ and action_ refer to
  // the new widgets from here on, while the old ones wait for deletion with their page.
  content_ = new QWidget;
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(space::lg, space::sm, space::lg, space::lg);
  column->setSpacing(space::sm);
  auto section = [&](const QString& heading) {
    auto* h = plainLabel(heading, content_);
    QFont f = Theme::current().font(TextRole::titleSmall);
    f.setWeight(QFont::DemiBold);
    h->setFont(f);
    column->addWidget(h);
  };
  auto text = [&](const QString& t) {
    auto* l = plainLabel(t, content_);
    l->setWordWrap(true);
    column->addWidget(l);
  };
  const ConflictState state = sources_.state();
  const auto notice = noticeFor(sources_);
  const QStringList apps = shownApps();
  // Reset on each rebuild, since pressAction() goes by this flag and not by the caption. Only the
  // last branch below turns it on, together with the retry caption.
  resolveButton_ = false;
  QString actionText = gotItLabel();
  if (state == ConflictState::portOwnershipUnverified || notice) {
    title_ = notice ? notice->title : ownershipTitle();
    section(whyHeading());
    text(notice ? notice->text : ownershipText());
  } else if (state == ConflictState::portOccupiedNotOurs && apps.isEmpty()) {
    // Shown while no program is known. If the scan then finds one, the next rebuild takes the
    // branch below, so the title changes and the program is listed by name. A notice outranks both
    // versions.
    title_ = localizedMessage(QStringLiteral("Fixing a taken network port"), QStringLiteral("homeGuidePortTitle"));
    section(whyHeading());
    text(localizedMessage(QStringLiteral("The network port Quorvex needs is already in use. The usual cause is another proxy or accelerator program running on the computer; it can also be a network process left running in the background."), QStringLiteral("homeGuidePortIntro")));
    section(localizedMessage(QStringLiteral("What to do"), QStringLiteral("homeGuideDoThis")));
    text(localizedMessage(QStringLiteral("① If another proxy or accelerator program is running: quit it completely, turn off its launch at startup, then open Quorvex again."), QStringLiteral("homeGuideStepQuitOther")));
    text(localizedMessage(QStringLiteral("② If you cannot find such a program: restart the computer, then open only Quorvex — this clears network processes left in the background."), QStringLiteral("homeGuideStepRestart")));
    text(localizedMessage(QStringLiteral("If the message still appears after a restart, some program most likely starts with your session. Check your desktop's startup applications (GNOME Tweaks → Startup Applications, KDE System Settings → Autostart, or the folder ~/.config/autostart) and remove extra proxy programs; there is no need to keep restarting."), QStringLiteral("homeGuideStillAfterRestart")));
    text(localizedMessage(QStringLiteral("Note: this message only tells whether the system proxy was taken over this time; it cannot judge the name resolution, rules or service state of a particular website. If other websites work and only one will not open, the cause is most likely elsewhere — please upload your logs and contact support about that website."), QStringLiteral("homeGuideNote")));
    text(localizedMessage(QStringLiteral("If none of the above helps, use 'Upload logs' in the app and contact support; we will help you track it down."), QStringLiteral("homeGuideLastResort")));
  } else {
    // Takes every remaining state, including those in which the card is hidden. If the state falls
    // back to unknown while the page is open, the steps stay and the button offers a retry.
    title_ = localizedMessage(QStringLiteral("Fixing a conflict with another proxy program"), QStringLiteral("homeGuideOtherTitle"));
    section(whyHeading());
    text(localizedMessage(QStringLiteral("The system proxy on Windows, macOS and Linux is a single global setting that only one program can hold at a time. This time the network port Quorvex needs is already in use, so the system proxy was not written — browsers and other apps may not work properly because of this."), QStringLiteral("homeGuideOtherIntro")));
    if (!apps.isEmpty()) {
      section(localizedMessage(QStringLiteral("Conflicting programs found"), QStringLiteral("homeGuideDetectedApps")));
      for (const QString& app : apps) text(QStringLiteral("· ") + app);
    }
    section(localizedMessage(QStringLiteral("Follow these steps (recommended)"), QStringLiteral("homeGuideStepsRecommended")));
    text(localizedMessage(QStringLiteral("Open the other program and turn off these three switches in order:"), QStringLiteral("homeGuideTurnOffThree")));
    // The third column is the other program's own menu wording, left untranslated.
    const QString rows[3][4] = {
        {QStringLiteral("1"), localizedMessage(QStringLiteral("System proxy"), QStringLiteral("homeGuideSwitchSystemProxy")),
         QStringLiteral("System Proxy"),
         localizedMessage(QStringLiteral("This is the root of the conflict; it must be off"), QStringLiteral("homeGuideSwitchSystemProxyWhy"))},
        {QStringLiteral("2"), localizedMessage(QStringLiteral("Virtual adapter"), QStringLiteral("homeGuideSwitchTun")),
         QStringLiteral("TUN Mode / Tun 模式"),
         localizedMessage(QStringLiteral("It takes over all traffic and bypasses other proxies"), QStringLiteral("homeGuideSwitchTunWhy"))},
        {QStringLiteral("3"), localizedMessage(QStringLiteral("Launch at startup"), QStringLiteral("homeGuideSwitchAutoLaunch")),
         QStringLiteral("Auto Launch / Run at Startup"),
         localizedMessage(QStringLiteral("If left on, the conflict returns at the next startup"), QStringLiteral("homeGuideSwitchAutoLaunchWhy"))}};
    // Each switch gives two lines, the names and then the reason. Untranslated, the first reads
    // "1. System proxy / System Proxy  must be off"; the third row leaves out the ending, because
    // i < 2 no longer holds.
    for (int i = 0; i < 3; ++i) {
      text(rows[i][0] + QStringLiteral(". ") + rows[i][1] + QStringLiteral(" / ") + rows[i][2] +
           (i < 2 ? localizedMessage(QStringLiteral("  must be off"), QStringLiteral("homeGuideMustOff")) : QString()));
      text(rows[i][3]);
    }
    // With the port taken, the app has to be restarted to get it back, so the button keeps "Got
    // it" and closes the page. Otherwise a retry from here can work, and the button offers it.
    if (state == ConflictState::portOccupiedNotOurs) {
      text(localizedMessage(QStringLiteral("Menus differ between programs, but these three switches are usually under 'Settings → General' or 'System settings'. After turning them off, quit the other program (menu bar / taskbar icon → Quit / Exit), then [quit Quorvex completely and open it again] (choose 'Quit' from Quorvex's menu bar / taskbar icon, then open it again); only then is the port handed back to Quorvex."), QStringLiteral("homeGuideMenusRestart")));
    } else {
      text(localizedMessage(QStringLiteral("Menus differ between programs, but these three switches are usually under 'Settings → General' or 'System settings'. After turning them off, go back to the other program's main window and quit it (menu bar / taskbar icon → Quit / Exit), then come back to Quorvex and click the button below."), QStringLiteral("homeGuideMenusReturn")));
      resolveButton_ = true;
      actionText = busy_ ? localizedMessage(QStringLiteral("Checking again…"), QStringLiteral("homeGuideRechecking")) : guideResolveLabel();
    }
  }
  action_ = new QPushButton(actionText, content_);
  action_->setEnabled(!busy_);
  connect(action_, &QPushButton::clicked, this, &ConflictGuidePage::pressAction);
  column->addWidget(action_);
  column->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(content_);
  while (QLayoutItem* item = layout()->takeAt(0)) {
    // Possibly rebuilt from the action button's own press.
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    // Deleting the layout item does not delete the widget it held, which is why the widget was
    // scheduled separately above.
    delete item;
  }
  layout()->addWidget(titledSubPage(title_, {}, scroll));
}

// Either closes the page or starts a retry, depending on what the last rebuild offered. The busy
// test is needed besides the disabled button, because this method is public and can be called
// directly.
void ConflictGuidePage::pressAction() {
  if (busy_) return;
  if (!resolveButton_) {
    if (ports_.popPage) ports_.popPage(this);
    return;
  }
  auto task = runResolve(QPointer<ConflictGuidePage>(this), &resolution_, ports_);
  Q_UNUSED(task);
}

// Expects a live page, since self is used before any test; pressAction() passes itself. After the
// wait self is tested, and ports is a copy, so the navigator call does not depend on the page's
// members.
QCoro::Task<> ConflictGuidePage::runResolve(QPointer<ConflictGuidePage> self, ConflictResolution* resolution,
                                             ConflictPorts ports) {
  self->busy_ = true;
  self->rebuild();
  auto attempt =
      resolveOnce(resolution, QStringLiteral("conflict-guide"), QStringLiteral("[proxy-conflict] guide: resolve failed: "));
  const std::optional<ResolveOutcome> outcome = co_await std::move(attempt);
  if (!outcome || !self) co_return;
  self->busy_ = false;
  self->rebuild();
  const auto [text, duration] = guideResolveNotice(*outcome);
  showToast(text, std::nullopt, false, duration);
  // Closes the page when there is nothing left to do here, after the toast has been requested.
  // After any other outcome the page stays open, because its steps are still needed.
  if ((*outcome == ResolveOutcome::success || *outcome == ResolveOutcome::notApplicable) && ports.popPage) {
    ports.popPage(self);
  }
}

// Adds to the page and is never required for it: without a detector, with an empty result or after
// an exception, the page stays as it was first built.
QCoro::Task<> ConflictGuidePage::rescan(QPointer<ConflictGuidePage> self, ConflictPorts ports) {
  if (!ports.detectRunningConflicts) co_return;
  try {
    auto detect = ports.detectRunningConflicts();
    QStringList found = co_await std::move(detect);
    // The page may have been closed during the scan. An empty result would change nothing, so the
    // rebuild is spared.
    if (!self || found.isEmpty()) co_return;
    self->rescanned_ = found;
    self->rebuild();
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] guide: rescan apps failed: ") +
           describeException(std::current_exception()) + u'\n');
  }
}

}  // namespace quorvex
