/*
 * Shows one card that follows a core recovery and swaps its content as the recovery moves on. The
 * constructor takes a snapshot and subscribes to changes; each differing snapshot either closes
 * the dialog or goes through rebuild(), which picks the advice, recovering or failure form. A
 * diagnosis task and a fix task run beside this and write their results into the members that
 * hint() reads on the next rebuild. A timer covers the one change that no snapshot announces, the
 * failure growing old enough for the hard cap. Callbacks and tasks hold a QPointer because the
 * dialog can be gone before they run, and a retry or cancel takes the recovery's address before
 * closing.
 */
#include "screens/diagnostics/core_recovery_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"
#include "shell/exit/safe_exit_page.h"
#include "l10n/localized_message.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/flow_layout.h"

namespace quorvex {

namespace {

// Looked up on each call, so a form takes the colours of the theme current when it is built.
const ColorScheme& scheme() { return Theme::current().scheme(); }

QLabel* textOf(const QString& text, TextRole role, bool semibold = false) {
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  QFont font = Theme::current().font(role);
  if (semibold) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

// The pixmap is drawn for the label's device pixel ratio, while the fixed size stays in logical
// pixels.
QLabel* iconLabel(IconName name, const QColor& color, int size) {
  auto* label = plainLabel();
  label->setPixmap(iconPixmap(name, color, size, label->devicePixelRatioF()));
  label->setFixedSize(size, size);
  return label;
}

// Two pairs for one reason: the plain pair for an ordinary failure, the cap pair once the hard cap
// is reached. failureForm() picks one pair and does not mix them.
struct FailureTexts {
  QString title;
  QString body;
  QString capTitle;
  QString capBody;
};

// A missing reason is treated as coreDisconnected, which breaks out of the switch to the general
// texts at the end. Those texts therefore serve both "no reason known" and a plain disconnect.
FailureTexts failureTexts(std::optional<StartupFailureReason> reason) {
  switch (reason.value_or(StartupFailureReason::coreDisconnected)) {
    case StartupFailureReason::startupIpcTimeout:
      return {localizedMessage("The connection is taking too long", "recoveryTimeoutTitle"),
              localizedMessage("The core service is taking too long to answer. Wait a moment and try again, or close and reopen this app.", "recoveryTimeoutBody"),
              localizedMessage("The connection still does not answer", "recoveryTimeoutCapTitle"),
              localizedMessage("The core service timed out several times. Restarting the app usually fixes it, or send it to support for one-to-one help.", "recoveryTimeoutCapBody")};
    case StartupFailureReason::helperSlotNotSafelyFree:
      return {localizedMessage("The core start slot is not free yet", "recoverySlotTitle"),
              localizedMessage("The system could not safely free the core start slot, so this start did not go on, to avoid running two cores at once. Wait a minute or two and press \"Try again\"; if that does not help, restarting the computer usually does.", "recoverySlotBody"),
              localizedMessage("The core start slot is still not free", "recoverySlotCapTitle"),
              localizedMessage("The system still could not safely free the core start slot, so this start did not go on, to avoid running two cores at once. Restarting the computer usually fixes it, or send it to support for one-to-one help.", "recoverySlotCapBody")};
    case StartupFailureReason::retryFailed:
      return {localizedMessage("The connection dropped", "recoveryDroppedTitle"),
              localizedMessage("Something went wrong while the core service was running. We have already retried for you.", "recoveryDroppedBody"),
              localizedMessage("The connection keeps dropping", "recoveryDroppedCapTitle"),
              localizedMessage("The connection dropped several times. Restarting the app usually fixes it, or send it to support for one-to-one help.", "recoveryDroppedCapBody")};
    case StartupFailureReason::coreDisconnected:
      break;
  }
  return {localizedMessage("The connection ran into a problem", "recoveryFailedTitle"),
          localizedMessage("The core service cannot start right now. Wait a moment and try again.", "recoveryFailedBody"),
          localizedMessage("The connection keeps failing", "recoveryFailedCapTitle"),
          localizedMessage("We tried several times without success. Restarting the app usually fixes it, or send it to support for one-to-one help.", "recoveryFailedCapBody")};
}

IconName adviceIcon(StartupFailureActionKind kind) {
  switch (kind) {
    case StartupFailureActionKind::openInstallFolder:
    case StartupFailureActionKind::openDataFolder: return IconName::chevronRight;
    case StartupFailureActionKind::copyDiagnostics: return IconName::copy;
    case StartupFailureActionKind::contactSupport: return IconName::help;
    case StartupFailureActionKind::openSystemSettings: return IconName::settings;
    case StartupFailureActionKind::exit: return IconName::close;
  }
  // Reached only by a value outside the cases above; it keeps the function returning an icon for
  // such a value.
  return IconName::info;
}

// The icon colour has to follow the button style: onPrimary on the filled button, primary on the
// outlined one. Without a mark the button stays text only.
QPushButton* actionButton(const QString& label, bool emphasised, const QString& name, std::function<void()> press,
                          std::optional<IconName> mark = std::nullopt) {
  QPushButton* b = emphasised ? filledButton(label, name, std::move(press)) : outlinedButton(label, name, std::move(press));
  if (mark) b->setIcon(icon(*mark, emphasised ? scheme().onPrimary : scheme().primary, 16));
  return b;
}

// The form's frame: a mark, the title, the body, then what the caller adds.
QVBoxLayout* formFrame(QWidget* form, QWidget* mark, const QString& title, const QString& body) {
  // Constructing the layout with the form installs it there, so widgets the caller adds to the
  // returned column become the form's children and are deleted with it.
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::md);
  auto* head = new QHBoxLayout;
  head->setSpacing(space::md);
  head->addWidget(mark, 0, Qt::AlignTop);
  auto* titleLabel = textOf(title, TextRole::titleLarge, true);
  titleLabel->setObjectName(QStringLiteral("recoveryTitle"));
  head->addWidget(titleLabel, 1);
  column->addLayout(head);
  auto* bodyLabel = textOf(body, TextRole::bodyMedium);
  bodyLabel->setObjectName(QStringLiteral("recoveryBody"));
  bodyLabel->setProperty("textRole", QStringLiteral("muted"));
  column->addWidget(bodyLabel);
  return column;
}

}  // namespace

// Either condition is enough, and both comparisons are strict. A streak of 3 is not yet the cap
// but 4 is; an episode started at 0 is not capped at 900000 ms but is at 900001. With no episode
// start only the streak counts.
bool recoveryHardCapReached(int manualFailureStreak, std::optional<qint64> episodeStartedAtMs, qint64 nowMs) {
  return manualFailureStreak > kHardCapManualStreak || (episodeStartedAtMs && nowMs - *episodeStartedAtMs > kHardCapEpisodeMs);
}

CoreRecoveryDialog::CoreRecoveryDialog(DialogRoute& route, CoreRecoveryPrompt& recovery, RecoveryDialogPorts ports,
                                       QWidget* parent)
    : QWidget(parent), route_(&route), recovery_(recovery), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("coreRecoveryDialog"));
  box_ = new QVBoxLayout(this);
  box_->setContentsMargins(0, 0, 0, 0);
  // Taken before the first rebuild(), which chooses the form from shown_, and used later as the
  // old side of the comparison in snapshotChanged().
  shown_ = recovery_.snapshot();
  QPointer<CoreRecoveryDialog> self(this);
  // The returned handle is kept in a member so that the subscription is held as long as the
  // dialog; the QPointer check covers a call that comes after the dialog is gone.
  snapshotWatch_ = recovery_.watchSnapshot([self] {
    if (self) self->snapshotChanged();
  });
  // Only success and a user's cancel close the dialog from here. Other outcomes leave it open, and
  // the form then changes through the snapshot.
  outcomeWatch_ = recovery_.listenOutcomes([self](RecoveryOutcome outcome) {
    if (self && (outcome == RecoveryOutcome::success || outcome == RecoveryOutcome::userCanceled)) self->closeOnce();
  });
  rebuild();
  startDiagnosis();
  checkHardCap();
}

// Defined here because the header only forward declares Timer, and destroying the unique_ptr needs
// the full type.
CoreRecoveryDialog::~CoreRecoveryDialog() = default;

// Reads the clock anew each time, so the answer can turn true with no change in the recovery.
// checkHardCap() arms a timer for that reason.
bool CoreRecoveryDialog::hardCap() const {
  return recoveryHardCapReached(recovery_.manualFailureStreak(), recovery_.episodeStartedAt(), appClock().nowMs());
}

// Tests in the same order as rebuild(): advice wins over recovering, and the hard cap matters only
// when neither applies. Keep the two in step, or the name will not match the card on screen.
QString CoreRecoveryDialog::form() const {
  if (recovery_.advice()) return QStringLiteral("advice");
  if (shown_.state == CoreRecoveryUiState::recovering) return QStringLiteral("recovering");
  return hardCap() ? QStringLiteral("hardCap") : QStringLiteral("failed");
}

// Safe to call repeatedly: success can arrive both as an outcome and as a return to idle, and only
// the first call that gets through closes the route.
void CoreRecoveryDialog::closeOnce() {
  if (closed_ || !route_) return;
  const QList<DialogRoute*> open = DialogRoute::openRoutes(route_->parentWidget());
  // Another dialog lies on top, so this one stays open. closed_ is still false at this point,
  // which lets a later call close it.
  if (!open.isEmpty() && open.last() != route_) return;
  closed_ = true;
  route_->close(std::nullopt);
}

// Compares the new snapshot with the one on screen and acts only on a difference, so a repeated
// notification does not rebuild the card under the user.
void CoreRecoveryDialog::snapshotChanged() {
  const CoreRecoveryUiSnapshot next = recovery_.snapshot();
  if (next == shown_) return;
  const CoreRecoveryUiState was = shown_.state;
  // Falling back to idle from failed or recovering means there is nothing left to show. Idle seen
  // from any other state does not close the dialog.
  if ((was == CoreRecoveryUiState::failed || was == CoreRecoveryUiState::recovering) &&
      next.state == CoreRecoveryUiState::idle) {
    closeOnce();
    return;
  }
  // A new attempt has begun, so the fix button's busy mark is dropped; a later failure form then
  // offers the button instead of a spinner.
  if (was == CoreRecoveryUiState::failed && next.state == CoreRecoveryUiState::recovering) fixBusy_ = false;
  shown_ = next;
  rebuild();
  // An earlier finding is kept across attempts. Only a failure without one asks again.
  if (next.state == CoreRecoveryUiState::failed && !diagnosis_) startDiagnosis();
  checkHardCap();
}

// Runs from the second failed manual retry on: a streak of 1 returns here, 2 goes ahead. It also
// needs a failure reason and a diagnose port, and stays out while recovering or while an advice is
// shown. diagnosing_ keeps two runs from overlapping.
void CoreRecoveryDialog::startDiagnosis() {
  if (diagnosing_ || recovery_.manualFailureStreak() <= 1 || shown_.state == CoreRecoveryUiState::recovering ||
      recovery_.advice() || !shown_.reason || !ports_.diagnose)
    return;
  diagnosing_ = true;
  SharedTask<>::start(diagnoseTask(QPointer<CoreRecoveryDialog>(this)));
}

// Static, with a QPointer instead of this, because the coroutine can outlast the dialog. An
// exception counts as no finding.
QCoro::Task<> CoreRecoveryDialog::diagnoseTask(QPointer<CoreRecoveryDialog> self) {
  std::optional<RecoveryProblem> found;
  try {
    auto asking = self->ports_.diagnose();
    found = co_await std::move(asking);
  } catch (...) {
    found.reset();
  }
  // The dialog may have been deleted during the wait, so no member may be touched before this
  // check.
  if (!self) co_return;
  self->diagnosing_ = false;
  // An empty result is stored too. hint() then falls back to the security software text, and the
  // next failed snapshot may start another diagnosis.
  self->diagnosis_ = found;
  self->rebuild();
}

// Called after each snapshot that keeps the dialog open, and by its own timer. It drops the old
// timer first, so at most one is pending, then either waits for the time limit or records that the
// cap was shown.
void CoreRecoveryDialog::checkHardCap() {
  hardCapTimer_.reset();
  const std::optional<qint64> started = recovery_.episodeStartedAt();
  const qint64 now = appClock().nowMs();
  const bool reached = hardCap();
  if (!reached && started && now - *started < kHardCapEpisodeMs) {
    hardCapTimer_ = appClock().createTimer();
    QPointer<CoreRecoveryDialog> self(this);
    hardCapTimer_->setCallback([self] {
      if (!self) return;
      self->rebuild();
      self->checkHardCap();
    });
    // One second is added so that the timer lands past the strict limit. With 600000 ms gone, the
    // wait is 900000 + 1000 - 600000 = 301000 ms, and the callback sees an age of about 901000 ms.
    hardCapTimer_->start(std::chrono::milliseconds(kHardCapEpisodeMs + 1000 - (now - *started)));
  }
  // The recovery holds the surfaced mark, not the dialog, so reopening the dialog does not log the
  // same cap again while the mark stands.
  if (reached && shown_.state == CoreRecoveryUiState::failed && !recovery_.advice() && !recovery_.hardCapSurfaced()) {
    recovery_.markHardCapSurfaced();
    // Whole minutes, rounded down: 930000 ms gives 15. The cap can be reached by the streak alone
    // with no episode start, and then a question mark is logged.
    const QString minutes = started ? QString::number((now - *started) / 60000) : QStringLiteral("?");
    appLog(QStringLiteral("[recovery] hard-cap surfaced (streak=%1, episodeMin≈%2) — restart-forward terminal shown")
               .arg(recovery_.manualFailureStreak())
               .arg(minutes),
           LogLevel::warning);
  }
}

// Replaces the whole card instead of updating it. The old one is hidden at once but deleted later,
// since a rebuild can be started by a click on a button inside that very card.
void CoreRecoveryDialog::rebuild() {
  if (card_) {
    box_->removeWidget(card_);
    card_->hide();
    card_->deleteLater();
  }
  QWidget* content = nullptr;
  // The advice is asked for anew on each rebuild and comes first, so it replaces even the
  // recovering form.
  if (const std::optional<StartupFailureAnalysis> advice = recovery_.advice()) content = adviceForm(*advice);
  else if (shown_.state == CoreRecoveryUiState::recovering) content = recoveringForm();
  else content = failureForm();
  content->setMinimumWidth(320);
  content->setMaximumWidth(520);
  card_ = content;
  box_->addWidget(content);
}

// Closes first, then starts the retry. The retry runs even when closeOnce() leaves the dialog open
// because another dialog is on top.
void CoreRecoveryDialog::thenRetry(bool bypassCooldown) {
  // The close may take the dialog; the recovery outlives it.
  CoreRecoveryPrompt* recovery = &recovery_;
  closeOnce();
  SharedTask<>::start(recovery->userManualRetry(bypassCooldown));
}

QWidget* CoreRecoveryDialog::adviceForm(const StartupFailureAnalysis& advice) {
  QPointer<CoreRecoveryDialog> self(this);
  auto* form = new QWidget;
  form->setObjectName(QStringLiteral("recoveryAdvice"));
  QVBoxLayout* column = formFrame(form, iconLabel(IconName::warning, scheme().error, 28), advice.title,
                                  localizedMessage("The core program is not where it should be — security software may have quarantined or deleted it by mistake.", "recoveryCoreMissingBody"));
  column->addWidget(textOf(localizedMessage("Suggested steps", "recoverySuggested"), TextRole::titleSmall, true));
  const QString steps[] = {localizedMessage("Check the security software's quarantine, restore the core program and add it to the allow list", "recoveryStepQuarantine"),
                           localizedMessage("Make sure the core program file really is in the install folder", "recoveryStepCheckFile"),
                           localizedMessage("If the file really is missing, reinstall the app", "recoveryStepReinstall")};
  int n = 0;
  // The index passed on counts from 0, so the three steps go in as 0, 1 and 2.
  for (const QString& step : steps) column->addWidget(failureListItem(step, n++, true));
  auto* actionRow = new QWidget;
  actionRow->setObjectName(QStringLiteral("recoveryActions"));
  auto* actions = new FlowLayout(actionRow, space::sm, space::sm);
  for (int i = 0; i < advice.actions.size(); ++i) {
    const StartupFailureAction action = advice.actions[i];
    // The last action is the emphasised one: with three actions, that is index 2. The click
    // handler copies the kind, since the advice itself lives only as long as the rebuild that
    // passed it in.
    QPushButton* b = actionButton(action.label, i == advice.actions.size() - 1, QStringLiteral("recoveryAdviceAction"),
                                  [self, kind = action.kind] {
                                    if (self) self->runAdvice(kind);
                                  },
                                  adviceIcon(action.kind));
    if (action.kind == StartupFailureActionKind::openDataFolder) b->setEnabled(false);
    actions->addWidget(b);
  }
  actions->addWidget(actionButton(localizedMessage("Close and reopen this app", "recoveryRelaunch"), false, QStringLiteral("recoveryRelaunch"), [self] {
    if (self && self->ports_.relaunchApp) self->ports_.relaunchApp();
  }));
  actions->addWidget(actionButton(localizedMessage("Close", "recoveryClose"), false, QStringLiteral("recoveryClose"), [self] {
    if (self) self->closeOnce();
  }));
  column->addWidget(actionRow);
  return form;
}

// Runs one advice action inside a try block, so an exception from a port ends as a warning in the
// log and does not travel out through the button's click into Qt.
void CoreRecoveryDialog::runAdvice(StartupFailureActionKind kind) {
  try {
    switch (kind) {
      case StartupFailureActionKind::copyDiagnostics:
        // The notice depends on copyText returning true, so the user is not told of a copy that
        // failed.
        if (ports_.copyText && ports_.copyText(ports_.diagnosticText())) ports_.notice(localizedMessage("Diagnostic information copied to the clipboard", "recoveryCopied"), 2000);
        break;
      case StartupFailureActionKind::contactSupport:
        if (ports_.contactSupport) ports_.contactSupport();
        break;
      case StartupFailureActionKind::exit:
        if (ports_.exitApp) ports_.exitApp();
        break;
      case StartupFailureActionKind::openInstallFolder: {
        const QString dir = ports_.installDir ? ports_.installDir() : QString();
        // An empty folder path counts as unknown, and nothing is opened.
        if (!dir.isEmpty() && ports_.openFolder) ports_.openFolder(dir);
        break;
      }
      case StartupFailureActionKind::openSystemSettings:
      case StartupFailureActionKind::openDataFolder:
        break;
    }
  } catch (...) {
    appLog(QStringLiteral("[recovery-dialog] advice action failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QWidget* CoreRecoveryDialog::recoveringForm() {
  QPointer<CoreRecoveryDialog> self(this);
  auto* form = new QWidget;
  form->setObjectName(QStringLiteral("recoveryRecovering"));
  QVBoxLayout* column = formFrame(form, new SpinnerView(28), localizedMessage("Trying to connect again…", "recoveryRecoveringTitle"),
                                  localizedMessage("The core service is not ready yet and the app is reconnecting by itself. If you do not want to wait, retry by hand now or cancel the recovery.", "recoveryRecoveringBody"));
  auto* actionRow = new QWidget;
  actionRow->setObjectName(QStringLiteral("recoveryActions"));
  auto* actions = new FlowLayout(actionRow, space::sm, space::sm);
  actions->addWidget(actionButton(localizedMessage("Cancel recovery", "recoveryCancel"), false, QStringLiteral("recoveryCancel"), [self] {
    if (!self) return;
    // Taken before the close, because closeOnce() may take the dialog and its recovery_ reference
    // with it, while the recovery lives on.
    CoreRecoveryPrompt* recovery = &self->recovery_;
    self->closeOnce();
    SharedTask<>::start(recovery->cancelRecovery());
  }));
  actions->addWidget(actionButton(localizedMessage("Retry now", "recoveryRetryNow"), true, QStringLiteral("recoveryRetryNow"), [self] {
    if (self) self->thenRetry(false);
  }));
  column->addWidget(actionRow);
  return form;
}

// Returns null when there is nothing to say, and the caller then adds no card. A diagnosed proxy
// problem is named first; the security software text is used only when there is no diagnosis.
QWidget* CoreRecoveryDialog::hint() {
  QString text;
  bool fix = false;
  // An empty optional compares unequal to any value, so no separate test for a missing diagnosis
  // is needed here.
  if (diagnosis_ == RecoveryProblem::systemProxyResidual) {
    text = localizedMessage("The system proxy settings still hold an old proxy entry, which may get in the way of connecting. We can clean it up for you.", "recoveryHintResidual");
    fix = true;
  } else if (diagnosis_ == RecoveryProblem::systemProxyCoexisting) {
    text = localizedMessage("The system proxy was not set by us and may affect the connection. If you are running other proxy software, quit it completely before connecting again.", "recoveryHintCoexisting");
  } else if (!diagnosis_ || *diagnosis_ == RecoveryProblem::port7890Occupied) {
    const std::optional<QString> software = ports_.securitySoftware ? ports_.securitySoftware() : std::nullopt;
    // An occupied port gets no hint, even if security software was found. Without a diagnosis, the
    // hint appears only when a program name came back.
    if (diagnosis_ || !software) return nullptr;
    text = localizedMessage("{x} was found and may affect the core service's connection; if you have already marked this app as trusted, you can ignore this.", "recoveryHintSecurity", {*software});
  }
  QPointer<CoreRecoveryDialog> self(this);
  auto* card = new SharedCard(nullptr);
  card->setObjectName(QStringLiteral("recoveryHint"));
  card->setBackground(scheme().secondaryContainer);
  card->column()->setContentsMargins(space::md, space::sm, space::md, space::sm);
  auto* row = new QHBoxLayout;
  row->setSpacing(space::sm);
  row->addWidget(iconLabel(IconName::info, scheme().onSecondaryContainer, 18), 0, Qt::AlignTop);
  auto* label = textOf(text, TextRole::bodySmall);
  label->setObjectName(QStringLiteral("recoveryHintText"));
  row->addWidget(label, 1);
  card->column()->addLayout(row);
  if (fix) {
    auto* line = new QHBoxLayout;
    if (fixBusy_) {
      line->addWidget(new SpinnerView(16));
    } else {
      line->addWidget(tonalButton(localizedMessage("Undo the proxy setting", "recoveryFixProxy"), QStringLiteral("recoveryFix"), [self] {
        // fixBusy_ is tested here as well as when the card is built, so a second click cannot
        // start a second fix.
        if (!self || self->fixBusy_ || !self->ports_.fixProxy) return;
        self->fixBusy_ = true;
        // Puts the spinner in place of the button. The old card is only scheduled for deletion, so
        // this handler and its captured pointer are still alive for the next line.
        self->rebuild();
        SharedTask<>::start(fixTask(self));
      }));
    }
    line->addStretch(1);
    card->column()->addLayout(line);
  }
  return card;
}

// Starts from failed, so an exception and a fix that reports failure take the same path.
QCoro::Task<> CoreRecoveryDialog::fixTask(QPointer<CoreRecoveryDialog> self) {
  RecoveryFixOutcome outcome = RecoveryFixOutcome::failed;
  try {
    auto fixing = self->ports_.fixProxy();
    outcome = co_await std::move(fixing);
  } catch (...) {
    outcome = RecoveryFixOutcome::failed;
  }
  if (!self) co_return;
  self->fixBusy_ = false;
  if (outcome == RecoveryFixOutcome::applied) {
    // The fix is in place, so the retry is asked to bypass the cooldown; the buttons pass false.
    // This may close the dialog, so nothing here touches it afterwards.
    self->thenRetry(true);
    co_return;
  }
  // Dropping the finding removes the hint with its fix button, so the same fix is not offered
  // straight away. It also lets a later failed snapshot diagnose again.
  self->diagnosis_.reset();
  self->rebuild();
}

QWidget* CoreRecoveryDialog::failureForm() {
  QPointer<CoreRecoveryDialog> self(this);
  // Read once for the whole form, so the object name, the texts and the buttons agree even if the
  // time limit passes while it is being built.
  const bool cap = hardCap();
  const FailureTexts texts = failureTexts(shown_.reason);
  auto* form = new QWidget;
  form->setObjectName(cap ? QStringLiteral("recoveryHardCap") : QStringLiteral("recoveryFailed"));
  const StatusColors tones = statusColorsFor(scheme());
  QVBoxLayout* column = formFrame(form, iconLabel(IconName::warning, tones.warning.color, 28),
                                  cap ? texts.capTitle : texts.title, cap ? texts.capBody : texts.body);
  if (QWidget* h = hint()) column->addWidget(h);
  auto* actionRow = new QWidget;
  actionRow->setObjectName(QStringLiteral("recoveryActions"));
  auto* actions = new FlowLayout(actionRow, space::sm, space::sm);
  // Used by both button sets. The dialog closes even if no support port is set.
  auto contact = [self] {
    if (!self) return;
    if (self->ports_.contactSupport) self->ports_.contactSupport();
    self->closeOnce();
  };
  // Closes only the dialog. Unlike the cancel button on the recovering form, it does not tell the
  // recovery to stop.
  actions->addWidget(actionButton(localizedMessage("Close", "recoveryClose"), false, QStringLiteral("recoveryClose"), [self] {
    if (self) self->closeOnce();
  }));
  if (!cap) {
    actions->addWidget(actionButton(localizedMessage("Close and reopen this app", "recoveryRelaunch"), false, QStringLiteral("recoveryRelaunch"), [self] {
      if (self && self->ports_.relaunchApp) self->ports_.relaunchApp();
    }));
    actions->addWidget(actionButton(localizedMessage("Contact support", "recoveryContact"), false, QStringLiteral("recoveryContact"), contact, IconName::help));
    // Before the cap, the retry is the emphasised choice. Past it, the same retry is outlined and
    // the restart takes the emphasis. Both retry buttons share one object name, so a lookup by
    // name works in either form.
    actions->addWidget(actionButton(localizedMessage("Try again", "recoveryRetry"), true, QStringLiteral("recoveryRetry"), [self] {
      if (self) self->thenRetry(false);
    }));
  } else {
    actions->addWidget(actionButton(localizedMessage("Keep retrying", "recoveryKeepRetrying"), false, QStringLiteral("recoveryRetry"), [self] {
      if (self) self->thenRetry(false);
    }));
    actions->addWidget(actionButton(localizedMessage("Contact support", "recoveryContact"), false, QStringLiteral("recoveryContact"), contact, IconName::help));
    // Asked for, never unasked: what the user copied stays on the clipboard.
    actions->addWidget(actionButton(localizedMessage("Copy diagnostic information", "recoveryCopy"), false, QStringLiteral("recoveryCopy"), [self] {
      if (!self || !self->ports_.copyText) return;
      if (self->ports_.copyText(self->ports_.diagnosticText()))
        self->ports_.notice(localizedMessage("Diagnostic information copied to the clipboard", "recoveryCopied"), 2000);
      else
        appLog(QStringLiteral("[recovery-dialog] hard-cap clipboard copy failed"), LogLevel::warning);
    }, IconName::copy));
    actions->addWidget(actionButton(localizedMessage("Restart the app now", "recoveryRestartNow"), true, QStringLiteral("recoveryRestart"), [self] {
      if (self && self->ports_.relaunchApp) self->ports_.relaunchApp();
    }, IconName::refresh));
  }
  column->addWidget(actionRow);
  return form;
}

// Finishes when the dialog route's task does. The builder holds its own copy of the ports but only
// a pointer to the recovery, which therefore has to outlive the dialog.
QCoro::Task<> showCoreRecoveryDialog(QPointer<QWidget> context, CoreRecoveryPrompt* recovery, RecoveryDialogPorts ports) {
  std::function<QWidget*(DialogRoute&)> builder = [recovery, ports](DialogRoute& route) -> QWidget* {
    auto* dialog = new CoreRecoveryDialog(route, *recovery, ports);
    // The forms carry their own titles.
    auto* card = new DialogCard(QString(), dialog);
    card->titleLabel()->hide();
    return card;
  };
  // The builder is moved into the route call, which supplies the DialogRoute that the dialog later
  // closes itself through.
  auto shown = showAppDialogRoute(std::move(builder), context);
  co_await std::move(shown);
}

}  // namespace quorvex
