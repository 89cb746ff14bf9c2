/*
 * Builds the help shown when local data cannot be used and runs it as a dialog.
 * showLocalDataHelpDialog hands the builder to the dialog route and waits;
 * buildLocalDataHelpDialog stacks the texts, the two paths and the buttons in one column, puts
 * that column in a scroll area and the scroll area in a card. The kind decides which hints and
 * buttons appear. The buttons reach the outside only through the caller's callbacks, copied into
 * each handler, and a callback left empty is skipped.
 */
#include "screens/diagnostics/local_data_help_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <algorithm>
#include <QVBoxLayout>

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

namespace {

QLabel* paragraph(const QString& text, const QString& name) {
  auto* label = plainLabel(text);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setFont(Theme::current().font(TextRole::bodyMedium));
  label->setProperty("textRole", QStringLiteral("muted"));
  return label;
}

QString shownPath(const QString& path) {
  return path.isEmpty() ? localizedMessage(QStringLiteral("<unknown>"), QStringLiteral("localRescueHelpUnknownPath"))
                        : path;
}

}  // namespace

// The card comes back without a parent, so the caller takes ownership. The route is taken by
// reference and is only needed during the build; the close button keeps a guarded pointer to it.
QWidget* buildLocalDataHelpDialog(DialogRoute& route, LocalRescueHelpReason kind, LocalDataFolders folders,
                                  LocalDataHelpActions actions) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("localDataHelp"));
  auto* box = new QVBoxLayout(content);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(space::md);
  box->addWidget(paragraph(localizedMessage(QStringLiteral("Quorvex cannot use its local data right now. Check the "
                                                           "access rights of the two folders below, or make sure "
                                                           "the disk has enough free space:"),
                                            QStringLiteral("localRescueHelpIntro")),
                           QStringLiteral("helpIntro")));
  auto* rows = new QGridLayout;
  rows->setHorizontalSpacing(space::md);
  rows->setVerticalSpacing(space::sm);
  auto addRow = [&](int row, const QString& label, const QString& path, const QString& name) {
    auto* key = plainLabel(label);
    key->setFont(Theme::current().font(TextRole::labelLarge));
    auto* value = plainLabel(shownPath(path));
    value->setObjectName(name);
    // A long path wraps inside its column, since the scroll area below has no horizontal bar to
    // reach a cut-off end.
    value->setWordWrap(true);
    // Selection by mouse or keyboard is the way out when the clipboard fails: the failure notice
    // tells the user to select the path above and copy it by hand.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setFont(Theme::current().font(TextRole::bodySmall));
    rows->addWidget(key, row, 0, Qt::AlignTop);
    rows->addWidget(value, row, 1);
  };
  addRow(0, localizedMessage(QStringLiteral("Installation folder"), QStringLiteral("localRescueHelpInstallDir")),
         folders.installation, QStringLiteral("helpInstallPath"));
  addRow(1, localizedMessage(QStringLiteral("Data folder"), QStringLiteral("localRescueHelpDataDir")), folders.data,
         QStringLiteral("helpDataPath"));
  // All spare width goes to the paths; the captions keep their natural width.
  rows->setColumnStretch(1, 1);
  box->addLayout(rows);
  if (kind == LocalRescueHelpReason::localDataWriteFailure || kind == LocalRescueHelpReason::localConfigUnknown)
    box->addWidget(paragraph(localizedMessage(QStringLiteral("If you still cannot get in, close this tip, go back and "
                                                             "click \"Reset local data\" to start fresh and sign in "
                                                             "again (your account and plan are not affected)."),
                                              QStringLiteral("localRescueHelpResetHint")),
                             QStringLiteral("helpResetHint")));
  box->addWidget(paragraph(localizedMessage(QStringLiteral("If none of this helps, restarting the device usually "
                                                           "does: it ends background programs that may be stuck, "
                                                           "the most thorough and simplest fix."),
                                            QStringLiteral("localRescueHelpRestartHint")),
                           QStringLiteral("helpRestartHint")));
  // For a blocked loopback the whole button group is left out, the download included, while both
  // paths and the restart hint stay visible.
  if (kind != LocalRescueHelpReason::transportLoopbackBlocked) {
    auto* folderActions = new QVBoxLayout;
    folderActions->setSpacing(space::sm);
    // The path given here only decides whether the button is enabled. The handler works on its own
    // captured copy, so both must name the same folder.
    auto add = [&](const QString& text, const QString& name, const QString& path, std::function<void()> onPressed) {
      QPushButton* button = outlinedButton(text, name, std::move(onPressed));
      button->setEnabled(!path.isEmpty());
      folderActions->addWidget(button);
    };
    add(localizedMessage(QStringLiteral("Open installation folder"), QStringLiteral("localRescueHelpOpenInstall")),
        QStringLiteral("helpOpenInstall"), folders.installation, [actions, path = folders.installation] {
          if (actions.openFolder) actions.openFolder(path);
        });
    add(localizedMessage(QStringLiteral("Open data folder"), QStringLiteral("localRescueHelpOpenData")),
        QStringLiteral("helpOpenData"), folders.data, [actions, path = folders.data] {
          if (actions.openFolder) actions.openFolder(path);
        });
    add(localizedMessage(QStringLiteral("Copy data folder path"), QStringLiteral("localRescueHelpCopyData")),
        QStringLiteral("helpCopyData"), folders.data, [actions, path = folders.data] {
          // A missing copyPath counts as a failed copy, so the user still gets the advice to copy
          // by hand.
          const bool copied = actions.copyPath && actions.copyPath(path);
          // Logged before the check for notice, so a failure leaves a trace even when there is no
          // way to tell the user.
          if (!copied) appLog(QStringLiteral("[local-rescue-help] copy data dir path failed: clipboard unavailable"),
                              LogLevel::warning);
          if (!actions.notice) return;
          if (copied)
            actions.notice(localizedMessage(QStringLiteral("Data folder path copied"), QStringLiteral("localRescueHelpCopied")),
                           2000);
          else
            actions.notice(localizedMessage(QStringLiteral("Copy failed, please select the path above and copy it by "
                                                           "hand"),
                                            QStringLiteral("localRescueHelpCopyFailed")),
                           3000);
        });
    if (kind == LocalRescueHelpReason::startupCoreFailure) {
      // Built without the add helper because it depends on no path and stays enabled even when
      // both folders are unknown.
      QPushButton* download = outlinedButton(
          localizedMessage(QStringLiteral("Download the installer again"), QStringLiteral("localRescueHelpRedownload")),
          QStringLiteral("helpRedownload"), [actions] {
            if (actions.downloadInstaller) actions.downloadInstaller();
          });
      folderActions->addWidget(download);
    }
    box->addLayout(folderActions);
  }
  content->setMinimumWidth(320);
  // A short window scrolls the help rather than squeezing its buttons.
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("localDataHelpScroll"));
  scroll->setWidget(content);
  // Lets the content follow the width of the viewport, within its own limits of 320 and 440, so
  // the wrapped labels reflow.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  const int width = 440;
  content->setMaximumWidth(width);
  scroll->setMinimumWidth(320);
  scroll->setMaximumWidth(width + space::md);
  // The height needed at 440 wide, or the size hint when the layout gives no height for a width,
  // capped at 420. Content needing 350 gets a minimum of 350 and shows in full; content needing
  // 600 gets 420 and may scroll.
  scroll->setMinimumHeight(std::min(content->heightForWidth(width) > 0 ? content->heightForWidth(width)
                                                                      : content->sizeHint().height(),
                                    420));
  auto* card = new DialogCard(
      QStringLiteral("🛟 ") + localizedMessage(QStringLiteral("Help Quorvex get back to normal"), QStringLiteral("localRescueHelpTitle")),
      scroll);
  // The click comes long after this function has returned, when the route may already be gone; the
  // guarded pointer turns such a click into nothing.
  QPointer<DialogRoute> r(&route);
  card->addAction(localizedMessage(QStringLiteral("Got it"), QStringLiteral("localRescueHelpClose")), [r] {
    if (r) r->close(true);
  })->setObjectName(QStringLiteral("helpClose"));
  return card;
}

// Kind, folders and actions are captured by value, because the builder is moved into the route and
// must not refer to this call's parameters. The answer of the dialog is dropped: there is nothing
// to decide, only a close to wait for.
QCoro::Task<> showLocalDataHelpDialog(QPointer<QWidget> context, LocalRescueHelpReason kind, LocalDataFolders folders,
                                      LocalDataHelpActions actions) {
  std::function<QWidget*(DialogRoute&)> builder = [kind, folders, actions](DialogRoute& route) {
    return buildLocalDataHelpDialog(route, kind, folders, actions);
  };
  auto shown = showAppDialogRoute(std::move(builder), context);
  co_await std::move(shown);
}

}  // namespace quorvex
