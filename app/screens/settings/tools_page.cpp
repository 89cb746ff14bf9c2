/*
 * Lays out the tools page in parts, copies the version on a click and runs the log upload from
 * question to result. The constructor prepares the message bar and the body's layout, then build
 * hands over three parts: the first entry section, the start-up switches, and the remaining
 * entries with the version. The upload is a static coroutine that holds the page weakly and checks
 * it again after the question and after the upload. One message bar serves the version label, the
 * upload and the copy button of the result dialog.
 */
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


// The builder holds its own copies of the number and the byte count, and the page only weakly, so
// its callbacks do not depend on this coroutine's parameters.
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
    // Lets the user select the number by hand as well as use the copy button.
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A wrapping label can shrink to a narrow column; this keeps the lines readable.
    body->setMinimumWidth(300);
    auto* card = new DialogCard(localizedMessage("Uploaded", "uploadLogDoneTitle"), body);
    QPointer<DialogRoute> r(&route);
    // This handler does not close the route itself, unlike the one for "Got it". The number
    // reaches the clipboard even if the page is gone; only the confirmation is skipped.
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
  // Waits until the dialog has ended. The answer is not used, as both buttons do their work in
  // their handlers.
  co_await std::move(shown);
}

}  // namespace

VersionLabel::VersionLabel(std::optional<QString> version, PageMessageBar* bar, QWidget* parent)
    : QLabel(parent), version_(std::move(version)), bar_(bar) {
  // Keeps QLabel from reading characters such as < in the version as markup.
  setTextFormat(Qt::PlainText);
  setObjectName(QStringLiteral("versionLabel"));
  // An empty text is treated like a missing one: version_ is cleared, so tapped needs a single
  // check, and the hidden label takes no room in its layout.
  if (!version_ || version_->isEmpty()) {
    version_.reset();
    hide();
    return;
  }
  setText(*version_);
  QFont f = Theme::current().font(TextRole::labelSmall);
  f.setFamily(QStringLiteral("monospace"));
  // The hint lets Qt choose another fixed-width font where no family called monospace exists.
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
  // The release has to land inside the label, so pressing and then dragging off it copies nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tapped();
  QLabel::mouseReleaseEvent(event);
}

// rows is kept by address for the parts, which may run after this constructor has returned; it
// must stay alive until the last part has run.
ToolsPage::ToolsPage(StateContainer& state, ToolsPagePorts ports, const ToolsRows& rows, Clock* clock,
                     QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("Tools"), QStringLiteral("tools")), new QWidget, parent),
      state_(state),
      ports_(std::move(ports)) {
  setObjectName(QStringLiteral("toolsPage"));
  setSearchEnabled(false);
  // Created before build, because the last part passes it to the version label.
  bar_ = new PageMessageBar(this, clock);
  // build casts the body's layout to QVBoxLayout, so this has to be installed first.
  auto* frame = new QVBoxLayout(body());
  frame->setContentsMargins(0, 0, 0, 0);
  build(rows);
}

ToolsPage::~ToolsPage() = default;

void ToolsPage::build(const ToolsRows& rows) {
  auto* frame = static_cast<QVBoxLayout*>(body()->layout());
  // The list starts empty and each part below adds its own section to it.
  QScrollArea* list = settingsList(QStringLiteral("tools"), {});
  frame->addWidget(list);
  // A section a part: late in a long run the whole page outgrew a frame.
  const ToolsRows* entries = &rows;
  // Captures by value because the parts can run when build's locals are gone. The two calls, with
  // true and false, split the places between them, so each place gets one row.
  const auto entrySection = [list, entries](bool first, std::optional<QString> title) {
    QList<QWidget*> built;
    // Rows follow the order of the enum's members, so reordering ToolsRowPlace reorders the page.
    for (ToolsRowPlace place : enumMembers<ToolsRowPlace>())
      if (inFirstToolsSection(place) == first) built << entries->build(place, nullptr);
    addSettingsSections(list, {settingsSection(std::move(title), built, first)});
  };
  buildInParts({
      [entrySection] { entrySection(true, QStringLiteral("Quorvex")); },
      [this, list] {
        QList<QWidget*> startup;
        const QList<SettingsSwitchRow> switches = settingsSwitchRows(state_);
        startup << autoLaunchRow(state_, switches);
        // The result of findSwitchRow is dereferenced directly, so both keys must exist in the
        // "application" section of the switch rows.
        for (const char* key : {"silentLaunch", "autoRun"})
          startup << watchedSwitchRow(state_,
                                      *findSwitchRow(switches, QStringLiteral("application"), QString::fromLatin1(key)));
        addSettingsSections(list, {settingsSection(localizedMessage(QStringLiteral("Settings"), QStringLiteral("settings")),
                                                   startup)});
      },
      [this, list, entrySection] {
        entrySection(false, std::nullopt);
        auto* version = new VersionLabel(
            ports_.versionText ? std::optional<QString>(ports_.versionText()) : std::nullopt, bar_);
        auto* versionBox = new QWidget;
        auto* versionRow = new QHBoxLayout(versionBox);
        versionRow->setContentsMargins(0, space::md, 0, 0);
        // Equal stretches on both sides centre the label at its own width, which keeps the
        // clickable area to the text and its margins.
        versionRow->addStretch(1);
        versionRow->addWidget(version);
        versionRow->addStretch(1);
        addSettingsSections(list, {versionBox});
      },
  });
}

// Static, with the page as a QPointer, because the page can be deleted during any of the waits; a
// member coroutine would be left with a dangling this.
QCoro::Task<> ToolsPage::uploadDiagnosticLog(
    QPointer<ToolsPage> self, std::function<QCoro::Task<DiagnosticUploadAnswer>(QList<Log>)> upload) {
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
  // Dismissing the question gives no value and declining gives false; both differ from true and
  // end the flow. It also ends when the user has moved to another page meanwhile.
  if (answer != true || !self || !self->isVisible()) co_return;
  // Checked after the question, so a user without an upload still sees the dialog first and then
  // the notice.
  if (!upload) {
    appLog(QStringLiteral("[tools] diagnostic upload: not built"));
    self->bar_->showMessage(localizedMessage("Upload failed: ", "uploadLogFailed") + localizedMessage("not available", "uploadLogUnavailable"),
                            std::nullopt, 4s);
    co_return;
  }
  self->bar_->showMessage(localizedMessage("Preparing the diagnostic report, please wait…", "uploadLogPreparing"), std::nullopt, 8s);
  DiagnosticUploadAnswer result;
  try {
    // The log list is taken once the user has agreed, so it includes entries written while the
    // question was open. The page was checked above with no wait in between.
    auto uploading = upload(self->state_.logsProvider.value().toFixedList());
    result = co_await std::move(uploading);
  } catch (...) {
    // Turns an exception into an ordinary failed answer, so both kinds of failure end in the same
    // message below.
    result = DiagnosticUploadAnswer{false, describeException(std::current_exception())};
  }
  // The upload may have taken long enough for the user to leave. The result is then dropped
  // without a message or a dialog.
  if (!self || !self->isVisible()) co_return;
  // Removes the waiting message, which may still have time left, before the result appears.
  self->bar_->hideMessage();
  if (result.ok) {
    auto showing = showUploadResult(self, result.text, result.omittedLogBytes);
    co_await std::move(showing);
    co_return;
  }
  self->bar_->showMessage(localizedMessage("Upload failed: ", "uploadLogFailed") + result.text, std::nullopt, 4s);
}

}  // namespace quorvex
