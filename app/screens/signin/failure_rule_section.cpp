/*
 * Turns a configuration error from the core into an entry and offers the buttons that can deal
 * with it, with a status line below them. The buttons are picked from the kind of error, the
 * account and the live DNS settings, and picked again when the entry or those settings change.
 * Each press starts a coroutine that works on its own copies of the entry and the ports, because
 * the widget may be destroyed or given another entry during a wait. After a wait it checks that
 * the failure still stands before it changes settings or reports. busy_ keeps the changing actions
 * from overlapping, and pending_ remembers a repair that was applied but not yet saved.
 */
#include "screens/signin/failure_rule_section.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "foundation/json/enum_desc.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/option_dialog.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/theme/theme.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/widgets/flow_layout.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {
namespace {


// Shown when an action is pressed but its currency check fails, and also when a DNS repair finds
// nothing left to change.
QString staleText() {
  return localizedMessage("The failure has changed; please go back to the current page and try again.",
           "profileRuleMaintenanceStale");
}

QString checkFailedText() {
  return localizedMessage("The check could not finish; please keep the full error and contact support.", "localRulesCheckFailed");
}

// The quoted label must match the text refreshButtons gives the DNS button while pending_ is set,
// or the user is sent to a button that does not exist.
QString notSavedText() {
  return localizedMessage("The setting was changed but could not be saved on this device this time; unsaved, the next "
                          "start may fail again. Please click \"Save once more\".",
                          "dnsRepairNotSaved");
}

// Absent and empty text both come out as an empty string, so a caller that must tell them apart
// tests the optional itself, as failureEntryOf does.
QString lineOf(const std::optional<std::string>& text) {
  return text ? QString::fromStdString(*text) : QString();
}

QString supportFailedText() {
  return localizedMessage("Customer service could not be opened; please click \"Go to website\" to reach us.",
           "localRulesSupportFailed");
}

}  // namespace

LocalRuleFailureEntry failureEntryOf(const CoreConfigError& error, quint64 version, const QString& headline) {
  LocalRuleFailureEntry entry;
  entry.generation = version;
  entry.error = error;
  // An error without a profile gets id 0, and currencyCheck later compares that 0 with the current
  // profile like any other id.
  entry.failure.profileId = error.profileId.value_or(0);
  entry.failure.authLabel = QString::number(error.authOwner);
  // The origin kind is the narrower label, so it wins; the general source is named when there is
  // no kind.
  entry.failure.sourceLabel = error.originKind ? memberName(*error.originKind) : memberName(error.source);
  // Tests presence, not value: index 0 gives "0", and a missing index gives "none".
  entry.failure.occurrenceLabel = error.ruleIndex ? QString::number(*error.ruleIndex) : QStringLiteral("none");
  entry.failure.savedRuleText = lineOf(error.originText);
  entry.failure.failingRuleId = error.originId;
  entry.failure.sentRuleText = lineOf(error.ruleText);
  // The blocks are joined with a blank line between them. An error with a saved text but no sent
  // rule gives three: the headline, the core's message, and "Saved text:" with the text on the
  // next line.
  QStringList parts{headline, QString::fromStdString(error.message)};
  if (error.originText)
    parts << localizedMessage("Saved text:", "localRulesSavedTextLabel") + u'\n' + lineOf(error.originText);
  if (error.ruleText)
    parts << localizedMessage("Rule sent this time:", "localRulesSentTextLabel") + u'\n' + lineOf(error.ruleText);
  entry.fullError = parts.join(QStringLiteral("\n\n"));
  return entry;
}

// Builds all the buttons once; later changes only show, hide, rename or disable them. The
// callbacks hold a QPointer because they and the coroutines they start can run after the section
// is gone.
FailureRuleSection::FailureRuleSection(LocalRuleFailureEntry entry, FailureRuleSectionPorts ports, QWidget* parent)
    : QWidget(parent), entry_(std::move(entry)), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("failureRuleSection"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(space::sm);
  auto* row = new QWidget;
  auto* flow = new FlowLayout(row, 8, 8);
  QPointer<FailureRuleSection> self(this);
  // Each button also goes into buttons_, which setBusy and shownActions walk, so a button added
  // outside this helper would stay enabled during work and be missing from the list.
  const auto add = [&](const char* name, QPushButton* button) {
    button->setObjectName(QString::fromLatin1(name));
    flow->addWidget(button);
    buttons_ << button;
  };
  // Created without text: refreshButtons names it when there is a repair and hides it when there
  // is none.
  add("ruleSectionDns", compactActionButton(QString(), [self] {
        if (self) repairDns(self);
      }, true));
  // Picks up the button just added, so this line has to follow its own add call directly; another
  // add in between would bind the field to the wrong button.
  dnsButton_ = buttons_.back();
  add("ruleSectionPause", compactActionButton(localizedMessage("Pause all custom rules", "localRulesPauseAll"), [self] {
        if (self) runMaintenance(self, true);
      }, true));
  pauseButton_ = buttons_.back();
  add("ruleSectionCheck", compactActionButton(localizedMessage("Check this device's added rules", "localRulesCheckTitle"), [self] {
        if (self) runMaintenance(self, false);
      }, true));
  checkButton_ = buttons_.back();
  add("ruleSectionSupport", compactActionButton(localizedMessage("Contact support", "localRulesContactSupport"), [self] {
        if (self) openSupport(self);
      }));
  supportButton_ = buttons_.back();
  // No field is kept for this one because its visibility does not depend on the error: the full
  // text can be read for every entry.
  add("ruleSectionFullError", compactActionButton(localizedMessage("View the full error", "localRulesViewFullError"), [self] {
        if (self) showFullError(self);
      }));
  outer->addWidget(row);
  status_ = plainLabel();
  status_->setObjectName(QStringLiteral("ruleSectionStatus"));
  status_->setWordWrap(true);
  status_->setFont(Theme::current().font(TextRole::bodySmall));
  status_->setStyleSheet(QStringLiteral("color:%1;").arg(Theme::current().scheme().primary.name()));
  status_->hide();
  outer->addWidget(status_);
  settingsWatch_ = ports_.watchDnsSettings([self] {
    if (self) self->refreshButtons();
  });
  // Has to come after the buttons exist, since it dereferences them. Nobody can be connected to
  // changed() yet, so the creator reads the first state itself.
  refreshButtons();
}

// Worked out afresh from the current overrides on each call and not stored, so the result can
// differ, or be empty, once the settings have been edited.
std::optional<DnsRepair> FailureRuleSection::computedRepair() const {
  return computeDnsRepair(entry_.error, ports_.coreOverrides(), ports_.overrideDns());
}

// Decides which buttons fit the entry. Exactly one of check, pause and support is shown, and the
// DNS button comes on top of that when a repair applies.
void FailureRuleSection::refreshButtons() {
  const CoreConfigError& e = entry_.error;
  const std::optional<DnsRepair> computed = e.dnsKind ? computedRepair() : std::nullopt;
  // An unsaved repair goes first: the settings already contain its change, so computing again from
  // them may no longer find it, and the button for saving once more would vanish.
  const std::optional<DnsRepair>& repair = pending_ ? pending_ : computed;
  if (repair) {
    dnsButton_->setText(pending_ ? localizedMessage("Save once more", "dnsRepairSaveAgain")
                        : repair->kind == DnsRepairKind::disableDns
                            ? localizedMessage("Turn off \"Override DNS\"", "dnsRepairDisable")
                            : localizedMessage("Delete the refused Hosts entries", "dnsRepairRemoveHosts"));
  }
  dnsButton_->setVisible(e.dnsKind && repair);
  const bool local = e.source == RuleFailureOrigin::local;
  // Checking needs the id of a stored rule. A local legacyDb failure without an id therefore falls
  // through to the support button.
  const bool inspect = local && e.originKind == LocalRuleFailureKind::legacyDb && e.originId;
  // Pausing is offered just for the account that is active now; the same normal failure under an
  // inactive account shows support instead.
  const bool pause = local && e.originKind == LocalRuleFailureKind::normal && ports_.authActive(e.authOwner);
  checkButton_->setVisible(inspect);
  pauseButton_->setVisible(pause && !inspect);
  supportButton_->setVisible(!inspect && !pause);
  emit changed();
}

// isHidden reads the button's own flag, so the list is right even before the section's window is
// on screen, where isVisible would be false for every button.
QStringList FailureRuleSection::shownActions() const {
  QStringList out;
  for (QPushButton* button : buttons_)
    if (!button->isHidden()) out << button->text();
  return out;
}

void FailureRuleSection::setEntry(LocalRuleFailureEntry entry) {
  // The same failure reported again changes nothing, so a status message or an unsaved repair on
  // show survives it.
  if (entry == entry_) return;
  entry_ = std::move(entry);
  // The unsaved repair belongs to the old failure. Keeping it would let the next press skip the
  // question and save under the new one.
  pending_.reset();
  status_->clear();
  status_->hide();
  // Frees the buttons that an action for the old entry may still hold disabled. That action finds
  // a different entry when it ends and leaves the busy state alone.
  setBusy(false);
  refreshButtons();
}

// isVisible also depends on the parents, so this is empty while the section itself is not on
// screen, even if a message has been set.
QString FailureRuleSection::statusText() const { return status_->isVisible() ? status_->text() : QString(); }

// Disabling the buttons blocks presses, while busy_ is what the repair, maintenance and support
// coroutines test on entry, so both have to change together.
void FailureRuleSection::setBusy(bool busy) {
  busy_ = busy;
  for (QPushButton* button : buttons_) button->setEnabled(!busy);
  emit changed();
}

void FailureRuleSection::tell(const QString& text) {
  status_->setText(text);
  status_->show();
  emit changed();
}

// Returns a test that can be called again after each wait. It owns copies of the entry and the
// ports, so it can outlive the section and then simply gives false.
std::function<bool()> FailureRuleSection::currencyCheck(const LocalRuleFailureEntry& entry, AuthRule auth) const {
  QPointer<const FailureRuleSection> self(this);
  const FailureRuleSectionPorts ports = ports_;
  return [self, entry, ports, auth] {
    // The account rule differs by action: none skips it, active asks authActive, and the remaining
    // case asks authCurrent.
    const bool authHolds = auth == AuthRule::none ||
                           (auth == AuthRule::active ? ports.authActive(entry.error.authOwner)
                                                     : ports.authCurrent(entry.error.authOwner));
    // The pointer is tested first because the next term reads through it. For an entry of profile
    // 7, the result turns false as soon as the current profile is 8, even if the section still
    // shows that entry.
    return self && self->entry_ == entry && ports.isCurrentEntry(entry) &&
           ports.currentProfileId() == std::optional<qint64>(entry.failure.profileId) &&
           ports.failureStillValid() && authHolds;
  };
}

// Asks, changes the setting, then saves. The section may vanish at either wait, so it is passed as
// a guarded pointer and tested again before use.
QCoro::Task<> FailureRuleSection::repairDns(QPointer<FailureRuleSection> section) {
  if (!section || section->busy_) co_return;
  const LocalRuleFailureEntry entry = section->entry_;
  const FailureRuleSectionPorts ports = section->ports_;
  const std::function<bool()> check = section->currencyCheck(entry);
  if (!check()) {
    section->tell(staleText());
    co_return;
  }
  // A repair left unsaved by an earlier run was already confirmed and applied, so this run skips
  // the dialog and the change and goes straight to saving.
  const bool saveOnly = section->pending_.has_value();
  const std::optional<DnsRepair> repair = saveOnly ? section->pending_ : section->computedRepair();
  // Nothing left to repair: the failure shown is no longer the settings' own.
  if (!repair) {
    section->tell(staleText());
    co_return;
  }
  const QString profile = QString::number(entry.failure.profileId);
  const QString kind = dnsRepairKindName(repair->kind);
  // Set before the first wait, so that a second press returns at the busy test above instead of
  // opening another dialog.
  section->setBusy(true);
  section->status_->clear();
  section->status_->hide();
  try {
    bool go = true;
    if (!saveOnly) {
      QString body;
      QString title;
      QString confirm;
      if (repair->kind == DnsRepairKind::disableDns) {
        title = localizedMessage("Turn off \"Override DNS\"?", "dnsRepairDisableTitle");
        body = localizedMessage(
            "What you entered under \"Override DNS\" is kept as it is, only not used for now; the line's own DNS "
            "settings are used instead. You can fix it later under Settings → Advanced settings and turn it on again. "
            "If the start still fails after turning it off, please contact support.",
            "dnsRepairDisableBody");
        confirm = localizedMessage("Turn off", "dnsRepairDisableConfirm");
      } else {
        title = localizedMessage("Delete the refused Hosts entries?", "dnsRepairHostsTitle");
        QStringList lines;
        // One line per entry to be deleted, so that the user sees just what goes: key router with
        // value lan reads "router → lan".
        for (const auto& [key, value] : repair->entries) lines << key + QStringLiteral(" → ") + value;
        body = localizedMessage("The core does not accept the {x} entries below; deleting them leaves the others "
                                "untouched:",
                                "dnsRepairHostsBody", {QString::number(repair->entries.size())}) +
               u'\n' + lines.join(u'\n');
        if (isLanHostsRefusal(entry.error))
          body += u'\n' + localizedMessage("The value lan stands for this machine's LAN address; it is also refused "
                                           "when the network is not up yet at boot. Check that the network is "
                                           "connected and reopen once; delete only if it still fails.",
                                           "dnsRepairLanNote");
        confirm = localizedMessage("Delete", "localRulesConfirmDelete");
      }
      auto asking = showTipDialog(QPointer<QWidget>(section.data()), body, nullptr, title, true, confirm);
      const std::optional<bool> answer = co_await std::move(asking);
      // A dialog that ends without an answer counts as a refusal, and so does a failure that
      // stopped being current while the dialog was open.
      go = check() && answer.value_or(false);
      // The settings can be edited while the question is open. The repair is computed again and
      // must equal the confirmed one, otherwise something the user did not see would be changed.
      if (go && section && !isSameDnsRepair(*repair, section->computedRepair())) {
        section->tell(localizedMessage("The settings have changed; please check again before acting.",
                                       "dnsRepairSettingsChanged"));
        go = false;
      }
      if (go) {
        // There is no wait between the comparison and this write, and the overrides are read anew,
        // so just the confirmed entries are taken out of the present settings.
        if (repair->kind == DnsRepairKind::disableDns) ports.setOverrideDns(false);
        else ports.setCoreOverrides(withoutRepairedHosts(ports.coreOverrides(), *repair));
        // Recorded before saving starts, so that a save that returns false or throws leaves the
        // repair marked as applied but unsaved, and the next press only saves.
        if (section) section->pending_ = repair;
      }
    }
    if (go) {
      auto saving = ports.saveSettings();
      const bool saved = co_await std::move(saving);
      // A save can fail by returning false without throwing, which the catch below would not see,
      // so it is logged here.
      if (!saved)
        appLog(QStringLiteral("[startup-settings] save returned false profile=%1 kind=%2").arg(profile, kind));
      if (check() && section) {
        if (saved) {
          section->pending_.reset();
          section->tell((repair->kind == DnsRepairKind::disableDns
                             ? localizedMessage("\"Override DNS\" turned off and saved. ", "dnsRepairDisabledSaved")
                             : localizedMessage("Deleted and saved. ", "dnsRepairRemovedSaved")) +
                        localizedMessage("Please close the app and open it again by hand. ", "dnsRepairReopen") +
                        localizedMessage("If the core refuses another setting, this page will appear again.",
                                         "dnsRepairMayReturn"));
        } else {
          section->tell(notSavedText());
        }
      }
    }
  } catch (...) {
    appLog(QStringLiteral("[startup-settings] repair/save failed profile=%1 kind=%2 error=%3")
               .arg(profile, kind, describeException(std::current_exception())));
    // pending_ tells how far the run got: set means the setting was changed and only the save
    // failed; empty means the change itself did not happen.
    if (check() && section)
      section->tell(section->pending_ ? notSavedText()
                                      : localizedMessage("The setting could not be changed; please keep the full "
                                                         "error and contact support.",
                                                         "dnsRepairFailed"));
  }
  // Compares the entry instead of calling check(), which also fails when the account or profile
  // changes; the buttons would then stay disabled for good.
  if (section && section->entry_ == entry) {
    section->setBusy(false);
    section->refreshButtons();
  }
}

QCoro::Task<> FailureRuleSection::runMaintenance(QPointer<FailureRuleSection> section, bool pause) {
  if (!section || section->busy_) co_return;
  const LocalRuleFailureEntry entry = section->entry_;
  const FailureRuleSectionPorts ports = section->ports_;
  // Pausing needs the account to be active, while opening the check is content with the account
  // being current.
  const std::function<bool()> check =
      section->currencyCheck(entry, pause ? AuthRule::active : AuthRule::current);
  if (!check()) {
    section->tell(staleText());
    co_return;
  }
  section->setBusy(true);
  section->status_->clear();
  section->status_->hide();
  try {
    if (pause) {
      auto asking = showTipDialog(
          QPointer<QWidget>(section.data()),
          localizedMessage("The rule list is kept. Custom policies such as direct, via proxy and no network are all paused, and "
            "traffic follows the line's own rules. Once connected again, you can turn them back on on the custom "
            "rules page.",
            "localRulesPauseBody"),
          nullptr, localizedMessage("Pause all custom rules?", "localRulesPauseTitle"), true, localizedMessage("Pause", "localRulesConfirmPause"));
      const std::optional<bool> confirmed = co_await std::move(asking);
      if (check() && confirmed.value_or(false)) {
        // The check is handed on, so the pause can be tested against the failure during its own
        // work as well. A false result is reported as unconfirmed, not as a failed pause.
        auto pausing = ports.pauseCustomRules(check);
        const bool saved = co_await std::move(pausing);
        if (check())
          section->tell(saved ? localizedMessage("Paused. Please close the app and open it again.", "localRulesPaused")
                              : localizedMessage("The pause could not be confirmed as saved; please try again or contact support.",
                                  "localRulesPauseUnconfirmed"));
      }
    } else {
      auto opening = ports.openMaintenance(LocalRuleFailureContext{entry.failure, check}, QPointer<QWidget>(section.data()));
      co_await std::move(opening);
    }
  } catch (...) {
    appLog(QStringLiteral("[local-rules] maintenance UI failed profile=%1 gen=%2 error=%3")
               .arg(entry.failure.profileId)
               .arg(entry.generation)
               .arg(describeException(std::current_exception())));
    if (check() && section) section->tell(checkFailedText());
  }
  if (section && section->entry_ == entry) section->setBusy(false);
}

// Uses no currency check, so support can be reached even when the failure is out of date; just the
// messages and the busy state depend on the entry being the same.
QCoro::Task<> FailureRuleSection::openSupport(QPointer<FailureRuleSection> section) {
  if (!section || section->busy_) co_return;
  const LocalRuleFailureEntry entry = section->entry_;
  const FailureRuleSectionPorts ports = section->ports_;
  section->setBusy(true);
  try {
    auto opening = ports.openSupport();
    const bool opened = co_await std::move(opening);
    if (!opened && section && section->entry_ == entry) section->tell(supportFailedText());
  } catch (...) {
    appLog(QStringLiteral("[local-rules] open existing support failed error=") +
           describeException(std::current_exception()));
    if (section && section->entry_ == entry) section->tell(supportFailedText());
  }
  if (section && section->entry_ == entry) section->setBusy(false);
}

void FailureRuleSection::copyErrorDetails(QLabel* status) {
  const FailureRuleSectionPorts& ports = ports_;
  // Lighter than currencyCheck: it asks about the failure, account and profile, but not whether
  // the entry is the current one. Capturing by reference is fine because nothing here waits.
  const auto holds = [this, &ports] {
    return ports.failureStillValid() && ports.authCurrent(entry_.error.authOwner) &&
           ports.currentProfileId() == std::optional<qint64>(entry_.failure.profileId);
  };
  if (!holds()) {
    status->setText(localizedMessage("The account or line has changed; please go back to the current page to see the error.",
                      "localRulesAccountChanged"));
    return;
  }
  try {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Thrown so that a missing clipboard takes the same path as a failed copy: it is logged, and
    // the user is told to copy by hand.
    if (!clipboard) throw std::runtime_error("no clipboard");
    clipboard->setText(entry_.fullError);
    if (holds()) status->setText(localizedMessage("Full error copied", "localRulesFullErrorCopied"));
  } catch (...) {
    appLog(QStringLiteral("[local-rules] copy error details failed error=") +
           describeException(std::current_exception()));
    if (holds())
      status->setText(localizedMessage("Copying failed; please select the text and copy it by hand.", "localRulesCopyFailed"));
  }
}

// Has no busy test or currency check because it changes no settings. The text is copied up front,
// so the dialog does not need the section to show it.
QCoro::Task<> FailureRuleSection::showFullError(QPointer<FailureRuleSection> section) {
  if (!section) co_return;
  const QString text = section->entry_.fullError;
  std::function<QWidget*(DialogRoute&)> builder = [section, text](DialogRoute& route) -> QWidget* {
    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    auto* error = plainLabel(text);
    error->setObjectName(QStringLiteral("fullErrorText"));
    error->setWordWrap(true);
    // Selection must stay possible, since the message for a failed copy tells the user to select
    // the text by hand.
    error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    error->setFont(Theme::current().font(TextRole::bodySmall));
    box->addWidget(error);
    auto* status = plainLabel();
    status->setObjectName(QStringLiteral("fullErrorStatus"));
    status->setWordWrap(true);
    status->setProperty("textRole", QStringLiteral("muted"));
    box->addWidget(status);
    DialogCard* card = buildScrollableDialogShell(localizedMessage("Full configuration error", "localRulesFullErrorTitle"),
                                                  content, route.size());
    QPointer<QLabel> statusGuard(status);
    // The section and the label can each go away while the dialog's button remains, so both are
    // tested and the press does nothing if either is gone.
    card->addAction(localizedMessage("Copy", "copy"), [section, statusGuard] {
      if (section && statusGuard) section->copyErrorDetails(statusGuard);
    });
    QPointer<DialogRoute> r(&route);
    card->addAction(localizedMessage("Close", "skippedRulesClose"), [r] {
      if (r) r->close(std::nullopt);
    });
    return card;
  };
  auto showing = showAppDialogRoute(std::move(builder), QPointer<QWidget>(section.data()));
  co_await std::move(showing);
}

}  // namespace quorvex
