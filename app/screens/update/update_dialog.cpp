/*
 * Presents an update offer, sends the user to the download page and turns the dialog's end into an
 * answer for the caller. Every change the controller signals runs syncFromService, which may mark
 * the offer expired and then rebuilds the content, the buttons and the route's closing rules from
 * the current state. The controller is shared and must outlive the dialog; coroutines that wait
 * hold the dialog through a QPointer and check it on return. The entry functions at the end keep
 * one update dialog per window and pair the controller's showing mark with releaseDialog.
 */
#include "screens/update/update_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/logging/app_log.h"
#include "foundation/app_version.h"
#include "l10n/localized_message.h"
#include "models/byte_size.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/widgets/buttons.h"
#include "update/update_status.h"

namespace quorvex {
namespace {

constexpr int kContentWidth = 400;
// A column up to this height is shown whole; a taller one scrolls inside it.
constexpr int kContentMaxHeight = 360;

// Shared by the expiry notice and by a failed download whose build turns out to be withdrawn.
QString revokedText() {
  return localizedMessage(QStringLiteral("This version was withdrawn. Please check for updates again."),
                          QStringLiteral("updRevoked"));
}

QString cannotOpenText() {
  return localizedMessage(QStringLiteral("The download page could not be opened automatically (the system or a "
                                         "security policy may have blocked it). Please open a browser and download "
                                         "the installer from the website."),
                          QStringLiteral("updCannotOpen"));
}

// A rounded box in a status tone with an icon and a wrapping text.
class ToneRow : public QWidget {
 public:
  // The name goes to the box, and the label gets it with "Text" added: "updateError" holds
  // "updateErrorText". Icon and text use the tone's onContainer colour to stay readable on the
  // container colour painted behind them.
  ToneRow(IconName icon, const StatusColor& tone, const QString& text, const QString& name) : tone_(tone) {
    setObjectName(name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(space::md, space::snug, space::md, space::snug);
    row->setSpacing(space::sm);
    auto* mark = plainLabel();
    mark->setPixmap(iconPixmap(icon, tone.onContainer, 18, devicePixelRatioF()));
    row->addWidget(mark, 0, Qt::AlignTop);
    label_ = plainLabel(text);
    label_->setObjectName(name + QStringLiteral("Text"));
    label_->setWordWrap(true);
    label_->setFont(Theme::current().font(TextRole::bodyMedium));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, tone.onContainer);
    label_->setPalette(palette);
    row->addWidget(label_, 1);
  }
  QLabel* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tone_.container);
    p.drawRoundedRect(rect(), radius::sm, radius::sm);
  }

 private:
  StatusColor tone_;
  QLabel* label_;
};

QLabel* bodyText(const QString& text, const QString& name, TextRole role = TextRole::bodyMedium) {
  QLabel* label = plainLabel(text);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setFont(Theme::current().font(role));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

}  // namespace

// A version_code below 1 counts as no build number, and the plain version is shown.
QString updateDialogTitle(const UpdateInfo& info) {
  const QString version =
      info.version_code >= 1 ? versionWithBuild(info.version, QString::number(info.version_code)) : info.version;
  return localizedMessage("New version {x}", "updDialogTitle", {version});
}

// Blank lines are kept so paragraphs stay apart, and trimming also removes the "\r" of Windows
// line ends: "a\r\n\n b" gives "a", "", "b".
QStringList changelogLines(const QString& changelog) {
  QStringList lines;
  for (const QString& line : changelog.split(QLatin1Char('\n'))) lines << line.trimmed();
  return lines;
}

// The page comes before the direct url, and an address the controller would not open is passed
// over. An empty result makes rebuildContent leave out the address row.
QString updateDownloadAddress(const UpdateInfo& info, const UpdateController& controller) {
  for (const QString& address : {info.fallback_page, info.url})
    if (!address.isEmpty() && controller.isOpenableAddress(address)) return address;
  return {};
}

// The base class is initialised before the members, so the title is read from offer before offer_
// moves it away.
UpdateDialog::UpdateDialog(DialogRoute& route, UpdateController& controller, UpdateInfo offer, bool openedFromCache)
    : DialogCard(updateDialogTitle(offer), new QScrollArea),
      route_(&route),
      controller_(controller),
      offer_(std::move(offer)),
      openedFromCache_(openedFromCache) {
  // The title with the update icon in front.
  if (auto* column = qobject_cast<QVBoxLayout*>(layout())) {
    column->removeWidget(titleLabel());
    auto* head = new QHBoxLayout;
    head->setSpacing(space::snug);
    auto* mark = plainLabel();
    mark->setPixmap(iconPixmap(IconName::refresh, Theme::current().scheme().primary, 24, devicePixelRatioF()));
    head->addWidget(mark, 0, Qt::AlignVCenter);
    head->addWidget(titleLabel(), 1);
    column->insertLayout(0, head);
  }
  // The cast relies on the base having received a QScrollArea as its content in the initialiser
  // above.
  scroll_ = static_cast<QScrollArea*>(content());
  scroll_->setObjectName(QStringLiteral("updateDialogScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // rebuildContent sets the body's size itself, so the scroll area must not stretch it.
  scroll_->setWidgetResizable(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  body_ = new QWidget;
  column_ = new QVBoxLayout(body_);
  column_->setContentsMargins(0, 0, space::sm, 0);
  column_->setSpacing(space::sm);
  scroll_->setWidget(body_);
  QPointer<UpdateDialog> self(this);
  // The notifier works only while watch_ holds it, so it has to be a member and not a local.
  watch_ = controller_.bindableChanges().addNotifier([self] {
    if (self) self->syncFromService();
  });
  // The first build takes the same path as later changes, so an offer withdrawn before the dialog
  // opened starts out as expired.
  syncFromService();
}

bool UpdateDialog::required() const { return isMandatoryUpdateKind(offer_.update_type); }

// A mandatory offer holds the user until it expires. After that there is nothing left to download,
// and the dialog has to be closable.
bool UpdateDialog::dialogCanPop() const { return !required() || promptExpired_; }

void UpdateDialog::syncFromService() {
  // Only a withdrawn build changes the dialog here: this desktop downloads
  // nothing, so no other version is ever held against it.
  if (controller_.isRevoked(offer_.version_code)) {
    // The expiry notice takes over, so an older download error must not stay beside it.
    errorMessage_.clear();
    markPromptExpired(QStringLiteral("revoked"));
  }
  rebuild();
}

// Nothing here sets promptExpired_ back, so expiry is final for this dialog. Controller changes
// can bring the call again and again; the early return limits the log to the first.
void UpdateDialog::markPromptExpired(const QString& reason) {
  phase_ = UpdateDialogPhase::ready;
  if (promptExpired_) return;
  promptExpired_ = true;
  appLog(QStringLiteral("[UpdateDialog] ready version drifted (source=%1) — surfacing recheck/close on all platforms, "
                        "never install a drifted file. dialogVersionCode=%2, activeVersionCode=%3, "
                        "latestConfirmedVersionCode=%4, phase=ready, platform=linux")
             .arg(reason)
             .arg(offer_.version_code)
             .arg(controller_.service().activeVersionCode)
             .arg(controller_.latestConfirmedVersionCode()),
         LogLevel::warning);
}

// Run this after any change to promptExpired_ or errorMessage_, since nothing on screen follows
// those fields by itself. The two route settings differ for an expired mandatory offer: it becomes
// dismissible, yet a click on the barrier still does not close it.
void UpdateDialog::rebuild() {
  rebuildContent();
  rebuildButtons();
  if (route_) {
    route_->setDismissible(dialogCanPop());
    route_->setBarrierDismissible(!required());
  }
}

void UpdateDialog::rebuildContent() {
  // takeAt hands the layout item over to the caller, hence the delete. The widget is hidden at
  // once and deleted later, so old rows are not visible beside the new ones and a widget still
  // handling an event is not destroyed under it.
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const StatusColors& status = Theme::current().status();
  // Asked again on each rebuild, apart from promptExpired_: it picks the wording of the notice and
  // suppresses the error block.
  const bool revoked = controller_.isRevoked(offer_.version_code);
  if (openedFromCache_)
    column_->addWidget(new ToneRow(
        IconName::info, status.info,
        localizedMessage(QStringLiteral("This dialog was opened from update information cached on this device and "
                                        "may not be the latest. Try again later from Settings → About → Check for "
                                        "updates."),
                         QStringLiteral("updCacheNotice")),
        QStringLiteral("updateCacheNotice")));
  // An expired offer shows only the notice, since its changelog and size describe a build the user
  // should no longer fetch.
  if (promptExpired_) {
    column_->addWidget(new ToneRow(
        IconName::warning, status.warning,
        revoked ? revokedText()
                : localizedMessage(QStringLiteral("A newer version was found and this offer has expired. Click "
                                                  "\"Check again\" to get the latest version."),
                                   QStringLiteral("updSuperseded")),
        QStringLiteral("updateExpiredNotice")));
  } else {
    if (!offer_.changelog.isEmpty()) {
      column_->addWidget(bodyText(localizedMessage(QStringLiteral("What's new:"), QStringLiteral("updChangelogHeading")),
                                  QStringLiteral("updateChangelogHeading"), TextRole::titleSmall));
      // One label for all lines: a changelog of thousands stays one view.
      column_->addWidget(bodyText(changelogLines(offer_.changelog).join(QLatin1Char('\n')),
                                  QStringLiteral("updateChangelog")));
    }
    // A size of zero or less counts as unknown and gets no row.
    if (offer_.file_size > 0)
      column_->addWidget(bodyText(
          localizedMessage("File size: {x}", "updFileSize", {formatByteSize(offer_.file_size).spaced()}),
          QStringLiteral("updateFileSize")));
  }
  if (!errorMessage_.isEmpty() && !revoked) {
    column_->addWidget(new ToneRow(IconName::warning, status.danger, errorMessage_, QStringLiteral("updateError")));
    // After a failed opening the address is offered as text, so the user can still reach the
    // download by hand.
    const QString address = updateDownloadAddress(offer_, controller_);
    if (!address.isEmpty()) {
      column_->addWidget(bodyText(localizedMessage(QStringLiteral("Download address (select it to copy):"),
                                                   QStringLiteral("updDownloadAddress")),
                                  QStringLiteral("updateAddressLabel"), TextRole::labelMedium));
      auto* line = new QWidget;
      line->setObjectName(QStringLiteral("updateAddressRow"));
      auto* row = new QHBoxLayout(line);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(space::xs);
      QLabel* text = bodyText(address, QStringLiteral("updateAddress"));
      text->setProperty("textRole", QStringLiteral("muted"));
      row->addWidget(text, 1);
      QToolButton* copy = iconButton(IconName::copy, localizedMessage(QStringLiteral("Copy"), QStringLiteral("copy")),
                                     [address] {
                                       QGuiApplication::clipboard()->setText(address);
                                       showToast(localizedMessage(QStringLiteral("Copy success"),
                                                                  QStringLiteral("copySuccess")));
                                     },
                                     18);
      copy->setObjectName(QStringLiteral("updateCopyAddress"));
      row->addWidget(copy, 0, Qt::AlignTop);
      column_->addWidget(line);
    }
  }
  // Rows added to a shown column are shown later by the toolkit; they are
  // measured now.
  for (int i = 0; i < column_->count(); ++i)
    if (QWidget* w = column_->itemAt(i)->widget()) w->show();
  // The column at the dialog's width, scrolling beyond its height.
  const int width = std::min(kContentWidth, std::max(200, (route_ ? route_->width() : kContentWidth + 96) - 96));
  body_->setFixedWidth(width);
  // The layout must take in the new rows before it is measured, or the height would be that of the
  // old content.
  column_->activate();
  const int height = column_->hasHeightForWidth() ? column_->heightForWidth(width) : column_->sizeHint().height();
  body_->setFixedHeight(std::max(0, height));
  // A height of 500 gives a 360 viewport, widened so the scroll bar does not cover text. At
  // exactly 360 everything fits: no widening and no bar.
  scroll_->setFixedWidth(width + (height > kContentMaxHeight ? space::md : 0));
  scroll_->setFixedHeight(std::clamp(height, 0, kContentMaxHeight));
  scroll_->setVerticalScrollBarPolicy(height > kContentMaxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

// Three sets of buttons: an expired offer gets "Close" and "Check again", a mandatory one only "Go
// to download", an optional one also "Skip this version" and "Remind me later" before it.
void UpdateDialog::rebuildButtons() {
  for (QPushButton* b : buttons_) {
    b->hide();
    // Deleted later because a rebuild can come from a button's own click, through
    // openDownloadPage.
    b->deleteLater();
  }
  buttons_.clear();
  QPointer<UpdateDialog> self(this);
  struct Action {
    QString label;
    QString name;
    std::function<void()> run;
  };
  QList<Action> actions;
  if (promptExpired_) {
    actions << Action{localizedMessage(QStringLiteral("Close"), QStringLiteral("updClose")), QStringLiteral("updateClose"),
                      [self] {
                        // The enum travels as an int, which makes a valid QVariant even for zero.
                        // That lets showUpdateDialog tell this answer from a close with an empty
                        // QVariant.
                        if (self && self->route_) self->route_->close(QVariant(int(UpdateDialogResult::dismissed)));
                      }};
    actions << Action{localizedMessage(QStringLiteral("Check again"), QStringLiteral("updRecheck")),
                      QStringLiteral("updateRecheck"), [self] {
                        if (self && self->route_) self->route_->close(QVariant(int(UpdateDialogResult::recheck)));
                      }};
  } else {
    if (!required()) {
      actions << Action{localizedMessage(QStringLiteral("Skip this version"), QStringLiteral("updSkip")),
                        QStringLiteral("updateSkip"), [self] {
                          if (self) self->closeUpdateDialog(true);
                        }};
      actions << Action{localizedMessage(QStringLiteral("Remind me later"), QStringLiteral("updRemindLater")),
                        QStringLiteral("updateLater"), [self] {
                          if (self) self->closeUpdateDialog(false);
                        }};
    }
    actions << Action{localizedMessage(QStringLiteral("Go to download"), QStringLiteral("updGoDownload")),
                      QStringLiteral("updateGoDownload"), [self] {
                        if (self) self->openDownloadPageAndClose();
                      }};
  }
  for (int i = 0; i < actions.size(); ++i) {
    const Action& a = actions[i];
    // The last action is the filled, main button, so the order in which the list is built matters:
    // with three actions only index 2 is filled.
    QPushButton* b = i + 1 == actions.size() ? filledButton(a.label, a.name, a.run) : textButton(a.label, a.name, a.run);
    this->actions()->addWidget(b);
    buttons_ << b;
  }
}

QStringList UpdateDialog::buttonLabels() const {
  QStringList labels;
  for (QPushButton* b : buttons_) labels << b->text();
  return labels;
}

// Compares with the text on display, so the label has to be the localized one. The first match
// wins; null when there is none.
QPushButton* UpdateDialog::button(const QString& label) const {
  for (QPushButton* b : buttons_)
    if (b->text() == label) return b;
  return nullptr;
}

// Resolves to whether the page opened. On failure the dialog stays and shows either the withdrawal
// or the error with the address to copy.
QCoro::Task<bool> UpdateDialog::openDownloadPage() {
  QPointer<UpdateDialog> self(this);
  // Controller and offer are copied to locals because the dialog may be deleted during the wait,
  // and its members with it.
  UpdateController* controller = &controller_;
  const UpdateInfo offer = offer_;
  auto opening = controller->openFallbackPage(offer);
  const bool opened = co_await std::move(opening);
  // With the dialog gone there is nothing to update, but the caller still gets the real outcome.
  if (!self || opened) co_return opened;
  // Re-read after the wait: the build may have been withdrawn meanwhile.
  if (controller->isRevoked(offer.version_code)) {
    self->errorMessage_ = revokedText();
    self->markPromptExpired(QStringLiteral("revoked-fallback"));
  } else {
    // An earlier error stays, with the new text on a line below it.
    const QString before = self->errorMessage_;
    self->errorMessage_ = (before.isEmpty() ? QString() : before + QLatin1Char('\n')) + cannotOpenText();
  }
  self->rebuild();
  co_return false;
}

// Closes only an optional offer whose page opened. A mandatory one stays up, because opening the
// page does not install anything.
QCoro::Task<> UpdateDialog::openDownloadPageAndClose() {
  QPointer<UpdateDialog> self(this);
  auto opening = openDownloadPage();
  const bool opened = co_await std::move(opening);
  if (!self || !opened || self->required()) co_return;
  // The empty QVariant means no answer, so showUpdateDialog returns nullopt and starts no recheck.
  if (self->route_) self->route_->close(QVariant());
}

// Skipping stores the offer's key in the controller before closing; reminding later stores
// nothing. Both close without an answer.
void UpdateDialog::closeUpdateDialog(bool skip) {
  if (skip) controller_.skippedVersionTag = UpdateController::offerKey(offer_);
  if (route_) route_->close(QVariant());
}

// Other dialogs open over the same window are passed over, since their cards fail the cast.
UpdateDialog* openUpdateDialog(QWidget* window) {
  for (DialogRoute* route : DialogRoute::openRoutes(window))
    if (auto* dialog = qobject_cast<UpdateDialog*>(route->card())) return dialog;
  return nullptr;
}

// Expects the caller to have marked the dialog as showing; both return paths release that mark.
// Returns nullopt when a dialog was already open or this one closed without an answer.
QCoro::Task<std::optional<UpdateDialogResult>> showUpdateDialog(UpdateController* controller, UpdateInfo info,
                                                                bool openedFromCache, std::function<void()> recheck,
                                                                QPointer<QWidget> context) {
  UpdateController* updates = controller;
  const qint64 code = info.version_code;
  if (UpdateDialog* standing = openUpdateDialog(context ? context->window() : nullptr)) {
    appLog(QStringLiteral("[update] dialog of v%1 is open; v%2 not stacked").arg(standing->offer().version_code).arg(code));
    // The mark was taken for this offer, not for the standing dialog, so it is given back before
    // leaving.
    updates->releaseDialog(code);
    co_return std::nullopt;
  }
  // The offer is captured by value because the builder is moved into the route call and must not
  // refer to this function's locals.
  std::function<QWidget*(DialogRoute&)> builder = [updates, info, openedFromCache](DialogRoute& route) {
    return new UpdateDialog(route, *updates, info, openedFromCache);
  };
  auto showing = showAppDialogRoute(std::move(builder), context);
  const std::optional<QVariant> result = co_await std::move(showing);
  // Released before recheck runs, so a check started from there can mark and show its own dialog.
  updates->releaseDialog(code);
  std::optional<UpdateDialogResult> answer;
  // Only "Close" and "Check again" pass a valid value; an empty QVariant leaves the answer unset.
  if (result && result->isValid()) answer = static_cast<UpdateDialogResult>(result->toInt());
  if (answer == UpdateDialogResult::recheck && recheck) recheck();
  co_return answer;
}

// The check the user asks for, so having no update is also told in a tip. A failed check is thrown
// to whoever awaits this task, with the outcome's error as its text.
QCoro::Task<> checkForUpdatesAndTell(UpdateController* controller, std::function<void()> recheck) {
  UpdateController* updates = controller;
  auto checking = updates->manualCheck();
  const UpdateCheckOutcome outcome = co_await std::move(checking);
  switch (outcome.kind) {
    case UpdateCheckKind::updateCheckFailed:
      throw UpdateCheckException(outcome.error.toStdString());
    case UpdateCheckKind::noUpdate:
      showTipDialog(nullptr,
                    localizedMessage(QStringLiteral("You are on the latest version"), QStringLiteral("updTipLatest")),
                    nullptr, std::nullopt, false);
      break;
    case UpdateCheckKind::nonAuthoritativeDemote:
      showTipDialog(nullptr, localizedMessage(QStringLiteral("No newer version was found"), QStringLiteral("updTipNoNewer")),
                    nullptr, std::nullopt, false);
      break;
    case UpdateCheckKind::updateAvailable:
      // Nothing opens when the controller refuses the mark. Otherwise showUpdateDialog owns the
      // release, and its task is not awaited: this coroutine ends while the dialog is still open.
      // The outcome must carry info for this kind, as it is read without a test.
      if (updates->markDialogShowing(outcome.info->version_code))
        showUpdateDialog(updates, *outcome.info, false, std::move(recheck));
      break;
  }
}

}  // namespace quorvex
