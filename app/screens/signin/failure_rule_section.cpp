#include "screens/signin/failure_rule_section.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/option_dialog.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/theme/theme.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/widgets/flow_layout.h"

namespace quorvex {
namespace {


QString staleText() {
  return localizedMessage("The failure has changed; please go back to the current page and try again.",
           "profileRuleMaintenanceStale");
}

QString checkFailedText() {
  return localizedMessage("The check could not finish; please keep the full error and contact support.", "localRulesCheckFailed");
}

QString supportFailedText() {
  return localizedMessage("Customer service could not be opened; please tap \"Go to website\" to reach us.",
           "localRulesSupportFailed");
}

}  // namespace

FailureRuleSection::FailureRuleSection(LocalRuleFailureEntry entry, FailureRuleSectionPorts ports, QWidget* parent)
    : QWidget(parent), entry_(std::move(entry)), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("failureRuleSection"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(space::sm);
  auto* row = new QWidget;
  auto* flow = new FlowLayout(row, 8, 8);
  QPointer<FailureRuleSection> self(this);
  const auto add = [&](const char* name, QPushButton* button) {
    button->setObjectName(QString::fromLatin1(name));
    flow->addWidget(button);
    buttons_ << button;
  };
  add("ruleSectionPause", compactActionButton(localizedMessage("Pause all custom rules", "localRulesPauseAll"), [self] {
        if (self) runMaintenance(self, true);
      }, true));
  add("ruleSectionCheck", compactActionButton(localizedMessage("Check this device's added rules", "localRulesCheckTitle"), [self] {
        if (self) runMaintenance(self, false);
      }));
  add("ruleSectionSupport", compactActionButton(localizedMessage("Contact support", "localRulesContactSupport"), [self] {
        if (self) openSupport(self);
      }));
  add("ruleSectionFullError", compactActionButton(localizedMessage("View the full error", "localRulesViewFullError"), [self] {
        if (self) showFullError(self);
      }));
  outer->addWidget(row);
  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("ruleSectionStatus"));
  status_->setWordWrap(true);
  status_->setFont(Theme::current().font(TextRole::bodySmall));
  status_->setStyleSheet(QStringLiteral("color:%1;").arg(Theme::current().scheme().primary.name()));
  status_->hide();
  outer->addWidget(status_);
}

void FailureRuleSection::setEntry(LocalRuleFailureEntry entry) {
  if (entry == entry_) return;
  entry_ = std::move(entry);
  status_->clear();
  status_->hide();
  setBusy(false);
}

QString FailureRuleSection::statusText() const { return status_->isVisible() ? status_->text() : QString(); }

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

std::function<bool()> FailureRuleSection::currencyCheck(const LocalRuleFailureEntry& entry) const {
  QPointer<const FailureRuleSection> self(this);
  const FailureRuleSectionPorts ports = ports_;
  return [self, entry, ports] {
    return self && self->entry_ == entry && ports.isCurrentEntry(entry) &&
           ports.currentProfileId() == std::optional<qint64>(entry.failure.profileId) &&
           ports.failureStillValid();
  };
}

QCoro::Task<> FailureRuleSection::runMaintenance(QPointer<FailureRuleSection> section, bool pause) {
  if (!section || section->busy_) co_return;
  const LocalRuleFailureEntry entry = section->entry_;
  const FailureRuleSectionPorts ports = section->ports_;
  const std::function<bool()> check = section->currencyCheck(entry);
  if (!check()) {
    section->tell(staleText());
    co_return;
  }
  section->setBusy(true);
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
  const auto holds = [this, &ports] {
    return ports.failureStillValid() &&
           ports.currentProfileId() == std::optional<qint64>(entry_.failure.profileId);
  };
  if (!holds()) {
    status->setText(localizedMessage("The account or line has changed; please go back to the current page to see the error.",
                      "localRulesAccountChanged"));
    return;
  }
  try {
    QClipboard* clipboard = QGuiApplication::clipboard();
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

QCoro::Task<> FailureRuleSection::showFullError(QPointer<FailureRuleSection> section) {
  if (!section) co_return;
  const QString text = section->entry_.fullError;
  std::function<QWidget*(DialogRoute&)> builder = [section, text](DialogRoute& route) -> QWidget* {
    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    auto* error = new QLabel(text);
    error->setObjectName(QStringLiteral("fullErrorText"));
    error->setWordWrap(true);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    error->setFont(Theme::current().font(TextRole::bodySmall));
    box->addWidget(error);
    auto* status = new QLabel;
    status->setObjectName(QStringLiteral("fullErrorStatus"));
    status->setWordWrap(true);
    status->setProperty("textRole", QStringLiteral("muted"));
    box->addWidget(status);
    DialogCard* card = buildScrollableDialogShell(localizedMessage("Full configuration error", "localRulesFullErrorTitle"),
                                                  content, route.size());
    QPointer<QLabel> statusGuard(status);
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
