#include "screens/settings/tools_page.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "diagnostics/upload/log_upload_service.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/settings/settings_list.h"
#include "state/state_container.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

using namespace std::chrono_literals;


// An unjoined row logs its tap instead of doing nothing silently.
void callOrLog(const std::function<void()>& port, const QString& row) {
  if (port) {
    port();
    return;
  }
  appLog(QStringLiteral("[tools] ") + row + QStringLiteral(": not built"));
}

// The icon with the unread count over its top right corner.
QWidget* badgedIcon(IconName icon, std::optional<QString> badge) {
  // As wide as a plain row icon, so the titles stay aligned; the badge
  // overlaps the icon's top right corner.
  auto* box = new QWidget;
  box->setFixedSize(kRowIconWidth, 26);
  auto* glyph = rowIcon(icon);
  glyph->setParent(box);
  glyph->move(0, 0);
  if (badge) {
    const ColorScheme& s = Theme::current().scheme();
    auto* mark = plainLabel(*badge, box);
    mark->setObjectName(QStringLiteral("unreadBadge"));
    mark->setAlignment(Qt::AlignCenter);
    QFont f = Theme::current().font(TextRole::labelSmall);
    f.setBold(true);
    mark->setFont(f);
    constexpr int kMarkSide = 14;
    mark->setMinimumSize(kMarkSide, kMarkSide);
    mark->setContentsMargins(space::xxs, 0, space::xxs, 0);
    mark->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: %3px;")
                            .arg(s.error.name(), s.onError.name())
                            .arg(radius::pillFor(kMarkSide)));
    mark->adjustSize();
    mark->move(box->width() - mark->width(), 0);
  }
  return box;
}

QCoro::Task<> showUploadResult(QPointer<ToolsPage> page, QString number, qint64 omittedLogBytes) {
  std::function<QWidget*(DialogRoute&)> builder = [page, number, omittedLogBytes](DialogRoute& route) {
    QString text = localizedMessage("Log number: ", "uploadLogNumber") + number + QStringLiteral("\n\n") +
                   localizedMessage("Please give this number to support. Press \"Copy number\" below to copy it to the "
                                    "clipboard.",
                                    "uploadLogNumberHint");
    if (omittedLogBytes > 0) text += QStringLiteral("\n\n") + logShortenedText(omittedLogBytes);
    auto* body = plainLabel(text);
    body->setObjectName(QStringLiteral("uploadResultText"));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setMinimumWidth(300);
    auto* card = new DialogCard(localizedMessage("Uploaded", "uploadLogDoneTitle"), body);
    QPointer<DialogRoute> r(&route);
    card->addAction(localizedMessage("Copy number", "uploadLogCopy"), [page, number] {
      QApplication::clipboard()->setText(number);
      if (page) page->messageBar()->showMessage(localizedMessage("Number copied; paste it to support", "uploadLogCopied"),
                                                std::nullopt, 2s);
    })->setObjectName(QStringLiteral("copyLogNumber"));
    QPushButton* ok = card->addAction(localizedMessage("Got it", "uploadLogGotIt"), [r] {
      if (r) r->close(true);
    });
    ok->setProperty("kind", QStringLiteral("filled"));
    ok->setObjectName(QStringLiteral("uploadResultDone"));
    return card;
  };
  auto shown = showAppDialogRoute(std::move(builder), page.data());
  co_await std::move(shown);
}

}  // namespace

VersionLabel::VersionLabel(std::optional<QString> version, PageMessageBar* bar, QWidget* parent)
    : QLabel(parent), version_(std::move(version)), bar_(bar) {
  setTextFormat(Qt::PlainText);
  setObjectName(QStringLiteral("versionLabel"));
  if (!version_ || version_->isEmpty()) {
    version_.reset();
    hide();
    return;
  }
  setText(*version_);
  QFont f = Theme::current().font(TextRole::labelSmall);
  f.setFamily(QStringLiteral("monospace"));
  f.setStyleHint(QFont::Monospace);
  setFont(f);
  setProperty("textRole", QStringLiteral("muted"));
  setContentsMargins(space::tight, space::xs, space::tight, space::xs);
  setAlignment(Qt::AlignCenter);
  setCursor(Qt::PointingHandCursor);
  setToolTip(localizedMessage("Click to copy the version", "versionCopyHint"));
}

void VersionLabel::tapped() {
  if (!version_) return;
  QApplication::clipboard()->setText(*version_);
  // A label no longer shown copies without a word.
  if (bar_ && isVisible()) bar_->showMessage(localizedMessage("Version copied ", "versionCopied") + *version_, std::nullopt, 2s);
}

void VersionLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tapped();
  QLabel::mouseReleaseEvent(event);
}

ToolsPage::ToolsPage(StateContainer& state, ToolsPagePorts ports, Clock* clock, QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("Tools"), QStringLiteral("tools")), new QWidget, parent),
      state_(state),
      ports_(std::move(ports)) {
  setObjectName(QStringLiteral("toolsPage"));
  setSearchEnabled(false);
  bar_ = new PageMessageBar(this, clock);
  auto* frame = new QVBoxLayout(body());
  frame->setContentsMargins(0, 0, 0, 0);
  QPointer<ToolsPage> self(this);
  if (ports_.watchUnreadMessages)
    unreadWatch_ = ports_.watchUnreadMessages([self](int count) {
      if (!self || self->unread_ == count) return;
      self->unread_ = count;
      self->rebuild();
    });
  rebuild();
}

ToolsPage::~ToolsPage() = default;

QWidget* ToolsPage::messagesRow() {
  auto* row = new ListItem({.title = localizedMessage("Message centre", "toolsMessages"),
                            .subtitle = localizedMessage("System notices and announcements", "toolsMessagesDesc"),
                            .leading = badgedIcon(IconName::info, badgeText(unread_))},
                           OpenPageAction{[open = ports_.openMessages](auto) { callOrLog(open, "messages"); }, {}});
  row->setObjectName(QStringLiteral("tools-messages"));
  return row;
}

void ToolsPage::rebuild() {
  auto* frame = static_cast<QVBoxLayout*>(body()->layout());
  clearLayout(frame);
  QPointer<ToolsPage> self(this);
  auto named = [](ListItem* row, const char* name) {
    row->setObjectName(QString::fromLatin1(name));
    return row;
  };
  auto push = [self](std::function<QWidget*()> factory, const char* row) {
    if (!self) return;
    if (!factory || !self->ports_.pushPage) {
      appLog(QStringLiteral("[tools] ") + QString::fromLatin1(row) + QStringLiteral(": not built"));
      return;
    }
    if (QWidget* page = factory()) self->ports_.pushPage(page);
  };

  QList<QWidget*> service;
  service << named(entryRow(localizedMessage("Account", "toolsAccount"), localizedMessage("Plan, traffic, devices", "toolsAccountDesc"),
                            IconName::shield, [push, f = ports_.accountPage] { push(f, "account"); }),
                   "tools-account");
  service << named(entryRow(localizedMessage("Open website", "toolsUserCentre"),
                            localizedMessage("Open the user centre in the browser (renewals, orders, devices)",
                                 "toolsUserCentreDesc"),
                            IconName::globe, [f = ports_.openUserCentre] { callOrLog(f, "user centre"); }),
                   "tools-user-centre");
  service << named(entryRow(localizedMessage("Custom rules", "toolsCustomRules"),
                            localizedMessage("Send chosen sites direct or through the proxy", "toolsCustomRulesDesc"),
                            IconName::rule, [f = ports_.openCustomRules] { callOrLog(f, "custom rules"); }),
                   "tools-custom-rules");
  service << named(entryRow(localizedMessage("Online support", "toolsChat"), localizedMessage("A problem? Contact us", "toolsChatDesc"),
                            IconName::help,
                            [self] {
                              if (!self) return;
                              if (self->ports_.openChat) self->ports_.openChat(self);
                              else appLog(QStringLiteral("[tools] chat: not built"));
                            }),
                   "tools-chat");
  service << messagesRow();
  service << named(entryRow(localizedMessage("Network diagnosis", "toolsDiagnosis"),
                            localizedMessage("Line check-up and connection troubleshooting", "toolsDiagnosisDesc"),
                            IconName::networkCheck, [f = ports_.openDiagnosis] { callOrLog(f, "diagnosis"); }),
                   "tools-diagnosis");
  auto* upload = new ListItem(
      {.title = localizedMessage("Upload diagnostic log", "toolsUploadLog"),
       .subtitle = localizedMessage("Includes diagnosis results and faults, so support can look into problems",
                        "toolsUploadLogDesc"),
       .leading = rowIcon(IconName::bolt),
       .onTap = [self] { uploadDiagnosticLog(self); }});
  service << named(upload, "tools-upload-log");
  if (ports_.updateRow) {
    if (QWidget* update = ports_.updateRow()) service << update;
  }
  service << named(entryRow(localizedMessage("Sign out", "toolsSignOut"),
                            localizedMessage("After changing the password or renewing on the web, sign out and in again",
                                 "toolsSignOutDesc"),
                            IconName::arrowBack,
                            [self] {
                              if (self && self->ports_.signOut) self->ports_.signOut(self);
                            }),
                   "tools-sign-out");
  service << named(entryRow(localizedMessage("Quit", "toolsQuit"),
                            localizedMessage("Quit the program completely; the current connection ends", "toolsQuitDesc"),
                            IconName::close,
                            [self] {
                              if (self && self->ports_.quit) self->ports_.quit(self);
                            }),
                   "tools-quit");

  QList<QWidget*> startup;
  const QList<SettingsSwitchRow> switches = settingsSwitchRows(state_);
  startup << autoLaunchRow(state_, switches);
  for (const char* key : {"silentLaunch", "autoRun"})
    startup << watchedSwitchRow(state_, *findSwitchRow(switches, QStringLiteral("application"), QString::fromLatin1(key)));

  QList<QWidget*> more;
  more << named(entryRow(localizedMessage(QStringLiteral("Profiles"), QStringLiteral("profiles")), std::nullopt,
                         IconName::settings, [f = ports_.openProfiles] { callOrLog(f, "profiles"); }),
                "tools-profiles");
  more << named(entryRow(localizedMessage("Advanced settings", "advancedSettings"),
                         localizedMessage("Chained proxy, network, ports, language, logs and more; rarely needs changing",
                              "advancedSettingsDesc"),
                         IconName::settings, [push, f = ports_.advancedPage] { push(f, "advanced settings"); }),
                "tools-advanced");

  auto* version = new VersionLabel(ports_.versionText ? std::optional<QString>(ports_.versionText()) : std::nullopt,
                                   bar_);
  auto* versionBox = new QWidget;
  auto* versionRow = new QHBoxLayout(versionBox);
  versionRow->setContentsMargins(0, space::md, 0, 0);
  versionRow->addStretch(1);
  versionRow->addWidget(version);
  versionRow->addStretch(1);

  QScrollArea* list = settingsList(
      QStringLiteral("tools"),
      {settingsSection(QStringLiteral("Quorvex"), service, true),
       settingsSection(localizedMessage(QStringLiteral("Settings"), QStringLiteral("settings")), startup),
       settingsSection(std::nullopt, more), versionBox});
  frame->addWidget(list);
}

QCoro::Task<> ToolsPage::uploadDiagnosticLog(QPointer<ToolsPage> self) {
  if (!self) co_return;
  auto asking = showTipDialog(self.data(),
                              localizedMessage("To help support find the problem quickly, the app log, device state and diagnosis "
                                   "are uploaded.",
                                   "uploadLogQuestion") +
                                  QStringLiteral("\n\n") +
                                  localizedMessage("No account password is included and only support can see it.",
                                       "uploadLogPrivacy"),
                              nullptr, localizedMessage("Upload diagnostic log", "toolsUploadLog"), true,
                              localizedMessage("Upload", "uploadLogConfirm"));
  const std::optional<bool> answer = co_await std::move(asking);
  if (answer != true || !self || !self->isVisible()) co_return;
  if (!self->ports_.uploadDiagnostics) {
    appLog(QStringLiteral("[tools] diagnostic upload: not built"));
    self->bar_->showMessage(localizedMessage("Upload failed: ", "uploadLogFailed") + localizedMessage("not available", "uploadLogUnavailable"),
                            std::nullopt, 4s);
    co_return;
  }
  self->bar_->showMessage(localizedMessage("Preparing the diagnostic report, please wait…", "uploadLogPreparing"), std::nullopt, 8s);
  DiagnosticUploadAnswer result;
  try {
    auto uploading = self->ports_.uploadDiagnostics(self->state_.logsProvider.value().toFixedList());
    result = co_await std::move(uploading);
  } catch (...) {
    result = DiagnosticUploadAnswer{false, describeException(std::current_exception())};
  }
  if (!self || !self->isVisible()) co_return;
  self->bar_->hideMessage();
  if (result.ok) {
    auto showing = showUploadResult(self, result.text, result.omittedLogBytes);
    co_await std::move(showing);
    co_return;
  }
  self->bar_->showMessage(localizedMessage("Upload failed: ", "uploadLogFailed") + result.text, std::nullopt, 4s);
}

}  // namespace quorvex
