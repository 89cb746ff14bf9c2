/*
 * Draws a settings row that tells whether store apps hold the loopback exemption and runs the
 * system's fix on a tap. The first show starts refreshStatus(), whose answer becomes status_ and
 * then the subtitle. A tap goes to runFix(), which opens the help if the exemption is already in
 * effect, and otherwise waits on the shared fix, reports its outcome and probes again. Both are
 * coroutines the row may not outlive, so they test a QPointer after a wait before they touch
 * members.
 */
#include "screens/settings/uwp_compat_row.h"

#include <QLabel>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/page/view_start.h"
#include "ui_common/toast/message_bar.h"

namespace quorvex {

namespace {

constexpr std::chrono::seconds kNotice{4};

QString txt(const char* english, const char* key) { return localizedMessage(english, key); }

// Used for ports left unset. Together they make the row offer a try at the fix and then answer
// that this system does not need it.
QCoro::Task<UwpLoopbackStatus> platformProbe() { co_return UwpLoopbackStatus::probeUnavailable; }
QCoro::Task<UwpApplyOutcome> platformFix() { co_return UwpApplyOutcome::notApplicable; }

// Callers drop the returned task, so the row does not wait for the dialog: after a fix that took
// effect, runFix() goes on to clear busy_ and probe while the help is still open.
QCoro::Task<> showHelp(QPointer<QWidget> over) {
  auto showing = showTipDialog(
      over,
      txt("Try these in order and stop once it works:\n\n1. End the “Microsoft Store” process completely in the Task "
          "Manager, then open it again (closing the window is not enough)\n2. Search wsreset in the Start menu, press "
          "Enter and let it finish\n3. Restart the computer, then open the store\n4. Still not: in “Settings → "
          "Advanced → Network” turn “System proxy” off and the “Virtual adapter (TUN)” switch on, or pick another "
          "node in the list",
          "uwpHelpText"),
      nullptr, txt("If the Microsoft Store still does not open", "uwpHelpTitle"), false, txt("Got it", "uwpHelpOk"));
  co_await std::move(showing);
}

}  // namespace

UwpLoopbackFix::UwpLoopbackFix(std::function<QCoro::Task<UwpApplyOutcome>()> run) : run_(std::move(run)) {}

SharedTask<UwpApplyOutcome> UwpLoopbackFix::request() {
  if (pending_) return *pending_;
  Completer<UwpApplyOutcome> done;
  // Both pending_ and the caller's copy are set before drive() starts. A run that ends without
  // suspending resets pending_ inside drive(), and reading it afterwards would find an empty
  // optional.
  pending_ = done.task();
  SharedTask<UwpApplyOutcome> shared = *pending_;
  drive(self_, run_, done);
  return shared;
}

// Static, with its arguments by value, because the run may outlast the object. self_ goes with the
// object, so a failed lock() means there is no pending_ left to reset; waiters still get their
// result.
QCoro::Task<> UwpLoopbackFix::drive(std::weak_ptr<UwpLoopbackFix*> self,
                                    std::function<QCoro::Task<UwpApplyOutcome>()> run, Completer<UwpApplyOutcome> done) {
  std::exception_ptr failure;
  UwpApplyOutcome outcome = UwpApplyOutcome::notApplicable;
  try {
    auto running = run();
    outcome = co_await std::move(running);
  } catch (...) {
    failure = std::current_exception();
  }
  // The shared result goes once the fix is over: the next tap runs a new one.
  if (auto owner = self.lock()) (*owner)->pending_.reset();
  // Delivered after the reset above: a waiter that resumes here and calls request() again must
  // start a new run, not receive the one that just ended.
  if (failure) done.fail(failure);
  else done.complete(outcome);
}

QString uwpCompatSubtitle(std::optional<UwpLoopbackStatus> status) {
  if (!status) return txt("Checking compatibility…", "uwpChecking");
  switch (*status) {
    case UwpLoopbackStatus::missing:
      return txt("If the Microsoft Store, Mail or other system apps cannot go online, click to fix", "uwpMissing");
    case UwpLoopbackStatus::probeUnavailable:
      return txt("The current state cannot be checked; if system apps misbehave, click to try the fix",
                 "uwpProbeUnavailable");
    case UwpLoopbackStatus::applied:
      return txt("Loopback exemption in effect · if the store still does not open, click for what to do", "uwpApplied");
  }
  return {};
}

std::optional<QString> uwpFixNotice(UwpApplyOutcome outcome) {
  switch (outcome) {
    case UwpApplyOutcome::applied: return std::nullopt;
    case UwpApplyOutcome::cancelled: return txt("Fix cancelled", "uwpFixCancelled");
    case UwpApplyOutcome::notStarted:
      return txt("The fix did not start; security software may have blocked it. Try again, or in "
                 "“Settings → Advanced settings → Network” turn “System proxy” off and “Virtual adapter (TUN)” on",
                 "uwpFixNotStarted");
    case UwpApplyOutcome::notConfirmed:
      return txt("The fix was tried but its effect is not confirmed. Try again later; if the Microsoft Store still "
                 "does not open, in “Settings → Advanced settings → Network” turn “System proxy” off and "
                 "“Virtual adapter (TUN)” on",
                 "uwpFixNotConfirmed");
    case UwpApplyOutcome::notApplicable: return txt("This system does not need this fix", "uwpNotApplicable");
  }
  return std::nullopt;
}

// The base is built before status_ and ports_, so the first subtitle gets "no status yet" as a
// literal, and onTap only keeps `this` and reads members when tapped.
UwpCompatRow::UwpCompatRow(UwpCompatPorts ports, QPointer<PageMessageBar> bar, QWidget* parent)
    : ListItem({.title = txt("Microsoft Store compatibility", "uwpTitle"), .subtitle = uwpCompatSubtitle(std::nullopt),
                .leading = rowIcon(IconName::networkCheck),
                .onTap = [this] { runFix(); }},
               {}, parent),
      ports_(std::move(ports)),
      bar_(bar) {
  setObjectName(QStringLiteral("advanced-uwpCompat"));
  // The defaults go in before fix_ copies ports_.fix; an empty function copied there would throw
  // when called.
  if (!ports_.probe) ports_.probe = platformProbe;
  if (!ports_.fix) ports_.fix = platformFix;
  fix_ = std::make_shared<UwpLoopbackFix>(ports_.fix);
  QPointer<UwpCompatRow> self(this);
  runOnFirstShow(this, [self] {
    if (self) self->refreshStatus();
  });
}

void UwpCompatRow::render() {
  if (subtitleLabel()) subtitleLabel()->setText(uwpCompatSubtitle(status_));
  setEnabled(!busy_);
}

QCoro::Task<> UwpCompatRow::refreshStatus() {
  QPointer<QWidget> self(this);
  std::optional<UwpLoopbackStatus> status;
  try {
    auto probing = whileShown(self, ports_.probe());
    status = co_await std::move(probing);
    if (!self) co_return;
  } catch (...) {
    // A probe that throws becomes a status of its own, so the row leaves "Checking compatibility…"
    // and can still be tapped to try the fix.
    appLog(QStringLiteral("[UwpLoopback] tools _refreshStatus exception: ") +
               describeException(std::current_exception()) + QStringLiteral(" → probeUnavailable"),
           LogLevel::warning);
    if (!self) co_return;
    status = UwpLoopbackStatus::probeUnavailable;
  }
  status_ = status;
  render();
}

QCoro::Task<> UwpCompatRow::runFix() {
  if (busy_) co_return;
  // Only a confirmed exemption skips the fix. With status_ still empty, because the first probe
  // has not answered, a tap runs it.
  if (status_ == UwpLoopbackStatus::applied) {
    showHelp(this);
    co_return;
  }
  QPointer<UwpCompatRow> self(this);
  QPointer<PageMessageBar> bar = bar_;
  busy_ = true;
  render();
  if (bar)
    bar->showMessage(txt("Opening the system's authorization window; choose “Yes” in the prompt", "uwpAuthorizing"),
                     std::nullopt, kNotice);
  // A copy in the coroutine keeps the fix object alive through the wait even if the row is
  // destroyed meanwhile.
  std::shared_ptr<UwpLoopbackFix> fix = fix_;
  std::optional<QString> failed;
  try {
    SharedTask<UwpApplyOutcome> running = fix->request();
    const UwpApplyOutcome outcome = co_await std::move(running);
    if (self) {
      if (bar) bar->hideMessage();
      // No notice means `applied`: the help opens. `cancelled`, for example, gives "Fix cancelled"
      // on the bar instead.
      if (const std::optional<QString> notice = uwpFixNotice(outcome)) {
        if (bar) bar->showMessage(*notice, std::nullopt, kNotice);
      } else {
        showHelp(self.data());
      }
    }
  } catch (...) {
    failed = describeException(std::current_exception());
    appLog(QStringLiteral("[UwpLoopback] tools _runFix exception: ") + *failed, LogLevel::warning);
  }
  if (!self) co_return;
  if (failed && bar) {
    bar->hideMessage();
    bar->showMessage(txt("Fix failed: ", "uwpFixFailed") + *failed, std::nullopt, kNotice);
  }
  // Cleared before the new probe, so the row can be tapped while that runs. The old subtitle stays
  // until the probe answers.
  busy_ = false;
  render();
  auto refreshing = refreshStatus();
  co_await std::move(refreshing);
}

}  // namespace quorvex
