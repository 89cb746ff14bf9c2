/*
 * Runs the edit form of one profile: the name, the address and auto update fields when it has an
 * address, and a replacement for its file. upload() and editFile() put the new text in
 * pendingFile_ and write nothing; save() sends fields and text to the ports. The sheet asks to be
 * closed through closeRequested, which openProfileEditSheet ties to the route. While a text is
 * pending, LeaveGuard turns a tap outside or Escape into leave(), which asks first. The coroutines
 * test a QPointer before using the sheet after a wait, since it can be destroyed meanwhile.
 */
#include "screens/profiles/profile_edit_sheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "models/byte_size.h"
#include "screens/profiles/profile_import_dialogs.h"
#include "screens/profiles/profile_texts.h"
#include "screens/profiles/text_editor_page.h"
#include "shell/navigation/page_navigator.h"
#include "ui_common/page/unsaved_text.h"
#include "ui_common/dialogs/run_guarded.h"
#include "ui_common/dialogs/text_field.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/page/sheets.h"
#include "ui_common/rows/switch_control.h"
#include "ui_common/theme/theme.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {
namespace {

QString editRefusedText() {
  return localizedMessage(
      QStringLiteral("Line configurations are managed by the server automatically and cannot be edited by hand"),
      QStringLiteral("profileManagedEditRefused"));
}

QString errorText(std::exception_ptr error) { return describeGuardError(error); }

// The refresh after an address change runs on its own: the sheet is gone.
QCoro::Task<void> refreshAfterPause(ProfilesPagePorts ports, Profile profile) {
  // save() does not await this and closes the sheet during the 300 ms, which is why ports and
  // profile are taken by value.
  auto pausing = appClock().sleep(std::chrono::milliseconds(300));
  co_await std::move(pausing);
  try {
    auto refreshing = ports.refreshProfile(std::move(profile));
    co_await std::move(refreshing);
  } catch (...) {
    if (ports.showToast) ports.showToast(errorText(std::current_exception()));
  }
}

// Asks before a pending text is lost to a tap outside the sheet or Escape.
class LeaveGuard : public QObject {
 public:
  LeaveGuard(SheetRoute* route, ProfileEditSheet* sheet) : QObject(route), route_(route), sheet_(sheet) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != route_ || !sheet_ || !sheet_->hasPendingFile()) return false;
    const bool outside = event->type() == QEvent::MouseButtonPress &&
                         !route_->panel()->geometry().contains(static_cast<QMouseEvent*>(event)->position().toPoint());
    const bool escape = event->type() == QEvent::KeyPress &&
                        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    if (!outside && !escape) return false;
    sheet_->leave();
    // Swallows the event, so the route does not act on it before the question is answered.
    return true;
  }

 private:
  QPointer<SheetRoute> route_;
  QPointer<ProfileEditSheet> sheet_;
};

}  // namespace

ProfileEditSheet::ProfileEditSheet(Profile profile, ProfilesPagePorts ports, QWidget* parent)
    : QWidget(parent), profile_(std::move(profile)), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("profileEditSheet"));
  UnsavedText::track(this, [this] { return hasPendingFile(); });
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(space::lg, space::sm, space::lg, space::lg);
  column->setSpacing(space::xxl);
  name_ = new DialogTextField(profile_.label, {.label = localizedMessage("Name", "name"), .maxLines = 1});
  name_->setObjectName(QStringLiteral("profileName"));
  column->addWidget(name_);
  // The three address fields are made together or not at all, so edited() can test url_ and then
  // use autoUpdate_ and interval_ as well.
  if (!profile_.url.isEmpty()) {
    url_ = new DialogTextField(profile_.url, {.label = localizedMessage("URL", "url"), .minLines = 1, .maxLines = 5});
    url_->setObjectName(QStringLiteral("profileUrl"));
    column->addWidget(url_);
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* label = plainLabel(localizedMessage("Auto update", "autoUpdate"));
    line->addWidget(label, 1);
    autoUpdate_ = new SwitchControl;
    autoUpdate_->setObjectName(QStringLiteral("profileAutoUpdate"));
    autoUpdate_->setCheckable(true);
    autoUpdate_->setChecked(profile_.autoUpdate);
    line->addWidget(autoUpdate_);
    column->addWidget(row);
    // Whole minutes, rounded down: five hours shows as 300, 90 seconds as 1.
    const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(profile_.autoUpdateDuration).count();
    interval_ = new DialogTextField(QString::number(minutes),
                                    {.label = localizedMessage("Auto update interval (minutes)", "autoUpdateInterval"),
                                     .maxLines = 1});
    interval_->setObjectName(QStringLiteral("profileInterval"));
    // Set by hand once, because toggled fires on later changes and is connected after the switch
    // got its value.
    interval_->setVisible(profile_.autoUpdate);
    column->addWidget(interval_);
    connect(autoUpdate_, &QAbstractButton::toggled, this, [this](bool on) { interval_->setVisible(on); });
  }

  auto* file = new QWidget;
  auto* fileColumn = new QVBoxLayout(file);
  fileColumn->setContentsMargins(0, 0, 0, 0);
  fileColumn->setSpacing(space::xs);
  auto* fileTitle = plainLabel(localizedMessage("Profile", "profile"));
  fileTitle->setFont(Theme::current().font(TextRole::titleSmall));
  fileColumn->addWidget(fileTitle);
  fileLine_ = plainLabel();
  fileLine_->setObjectName(QStringLiteral("profileFileLine"));
  fileColumn->addWidget(fileLine_);
  auto* chips = new QHBoxLayout;
  chips->setContentsMargins(0, 0, 0, 0);
  QPointer<ProfileEditSheet> self(this);
  QPushButton* uploadChip = compactActionButton(localizedMessage("Upload", "upload"), [self] {
    if (self) self->upload();
  });
  uploadChip->setObjectName(QStringLiteral("profileUpload"));
  QPushButton* editChip = compactActionButton(localizedMessage("Edit", "edit"), [self] {
    if (self) self->editFile();
  });
  editChip->setObjectName(QStringLiteral("profileEditText"));
  chips->addWidget(editChip);
  chips->addWidget(uploadChip);
  chips->addStretch();
  fileColumn->addLayout(chips);
  column->addWidget(file);
  // Hidden until the file information arrives below. Edit and Upload sit in the same box, so a
  // profile without that information offers neither.
  file->setVisible(false);

  column->addStretch();

  if (ports_.fileLine) {
    // The lambda takes what it needs as parameters, which are copied into the coroutine. Captures
    // would live in the temporary lambda object and be gone after the first wait.
    [](QPointer<ProfileEditSheet> sheet, ProfilesPagePorts ports, qint64 id, QWidget* fileBox) -> QCoro::Task<void> {
      std::optional<ProfileFileInfo> info;
      try {
        auto reading = ports.fileLine(id);
        info = co_await std::move(reading);
      } catch (...) {
        appLog(QStringLiteral("[profile-edit] file information unavailable: ") + errorText(std::current_exception()),
               LogLevel::warning);
      }
      if (!sheet || !info) co_return;
      sheet->fileInfo_ = info;
      sheet->showFileLine();
      fileBox->setVisible(true);
    }(self, ports_, profile_.id, file);
  }
}

void ProfileEditSheet::showFileLine() {
  if (!fileInfo_) return;
  fileLine_->setText(formatByteSize(fileInfo_->size).spaced() + QStringLiteral("  ·  ") +
                     profileAgeText(fileInfo_->lastModified, appClock().now()));
}

// The field's validate() stands to the left of && so that it runs even after an earlier field
// failed and the user sees the errors together. The interval is checked just while auto update is
// on, as its field is hidden otherwise.
bool ProfileEditSheet::validate() {
  bool ok = name_->validate([](const QString& t) { return profileNameError(t); });
  if (url_) ok = url_->validate([](const QString& t) { return profileUrlError(t); }) && ok;
  if (interval_ && autoUpdate_->isChecked())
    ok = interval_->validate([](const QString& t) { return profileIntervalError(t); }) && ok;
  return ok;
}

// Starts from the stored profile, so what the form does not show is kept, as is the old interval
// while auto update is off. toInt() gives 0 for text that is no number; save() therefore calls
// validate() first.
Profile ProfileEditSheet::edited() const {
  Profile next = profile_;
  next.label = name_->text();
  if (url_) {
    next.url = url_->text();
    next.autoUpdate = autoUpdate_->isChecked();
    if (next.autoUpdate)
      next.autoUpdateDuration = std::chrono::minutes(interval_->text().toInt());
  }
  return next;
}

// Without a pending text, a changed address leads to a refresh and other edits to saveProfile, and
// the sheet closes. With one, the text is checked, auto update is asked about, the file is written
// and then the profile stored; a refusal or failed write keeps the sheet open with its text.
QCoro::Task<void> ProfileEditSheet::save() {
  if (saving_) co_return;
  if (ports_.isSignedIn && ports_.isSignedIn()) {
    if (ports_.showToast) ports_.showToast(editRefusedText());
    co_return;
  }
  if (!validate()) co_return;
  QPointer<ProfileEditSheet> self(this);
  ProfilesPagePorts ports = ports_;
  Profile next = edited();
  const bool urlChanged = next.url != profile_.url;
  if (!pendingFile_) {
    if (urlChanged) {
      refreshAfterPause(ports, next);
    } else {
      saving_ = true;
      try {
        auto saving = ports.saveProfile(next);
        co_await std::move(saving);
      } catch (...) {
        if (ports.showToast) ports.showToast(errorText(std::current_exception()));
      }
      if (!self) co_return;
      saving_ = false;
    }
    emit closeRequested();
    co_return;
  }
  // Stays set through the check, the question and the write, so a second tap on Save returns at
  // once.
  saving_ = true;
  // The one YAML reader first: text it refuses is never offered to the core.
  if (ports.checkProfileText) {
    auto reading = ports.checkProfileText(*pendingFile_);
    const std::optional<QString> refused = co_await std::move(reading);
    if (!self) co_return;
    if (refused) {
      // Cleared before the message is shown, so the user can correct the text and save again;
      // pendingFile_ is kept.
      saving_ = false;
      appLog(QStringLiteral("[profile-edit] the YAML reader refused the text, nothing was saved: ") + *refused,
             LogLevel::warning);
      auto telling = showTipDialog(self.data(), *refused, nullptr, localizedMessage("Notice", "tip"), false);
      co_await std::move(telling);
      co_return;
    }
  }
  if (!next.url.isEmpty() && next.autoUpdate) {
    const std::optional<bool> off = co_await showTipDialog(
        self.data(),
        localizedMessage("The profile has been modified. Do you want to disable auto update?", "profileHasUpdate"),
        nullptr, localizedMessage("Notice", "tip"));
    if (!self) co_return;
    // No answer counts as no and leaves auto update on.
    if (off.value_or(false)) next.autoUpdate = false;
  }
  const QByteArray bytes = *pendingFile_;
  std::exception_ptr failure;
  try {
    // The file is written first, and the profile that write returns is the one stored. If the
    // write throws, saveProfile is not reached.
    auto writing = ports.writeProfileFile(next, bytes);
    Profile stored = co_await std::move(writing);
    auto saving = ports.saveProfile(std::move(stored));
    co_await std::move(saving);
  } catch (...) {
    // Kept for later because C++ allows no co_await inside a catch block, and the dialog below has
    // to be awaited.
    failure = std::current_exception();
  }
  if (!self) co_return;
  saving_ = false;
  if (failure) {
    appLog(QStringLiteral("[profile-edit] saveFile failed, the user was told and nothing was saved: ") +
               errorText(failure),
           LogLevel::warning);
    auto telling = showTipDialog(self.data(), errorText(failure), nullptr, localizedMessage("Notice", "tip"), false);
    co_await std::move(telling);
    co_return;
  }
  emit self->closeRequested();
}

QCoro::Task<void> ProfileEditSheet::upload() {
  if (ports_.isSignedIn && ports_.isSignedIn()) {
    if (ports_.showToast) ports_.showToast(editRefusedText());
    co_return;
  }
  if (!ports_.pickProfileFile) co_return;
  QPointer<ProfileEditSheet> self(this);
  ProfilesPagePorts ports = ports_;
  std::optional<QByteArray> content;
  try {
    auto picking = ports.pickProfileFile();
    content = co_await std::move(picking);
  } catch (...) {
    if (ports.showToast) ports.showToast(errorText(std::current_exception()));
    co_return;
  }
  if (!self || !content) co_return;
  self->pendingFile_ = std::move(content);
  if (self->fileInfo_) {
    self->fileInfo_ = ProfileFileInfo{self->pendingFile_->size(), appClock().now()};
    self->showFileLine();
  }
}

void ProfileEditSheet::takeEditedText(const QString& text) {
  editedText_ = text;
  // The size shown counts UTF-8 bytes, so a two-letter text such as "né" counts as 3. editedText_
  // keeps the text for the next opening of the editor, while pendingFile_ is what save() writes.
  pendingFile_ = text.toUtf8();
  if (fileInfo_) {
    fileInfo_ = ProfileFileInfo{pendingFile_->size(), appClock().now()};
    showFileLine();
  }
}

QCoro::Task<void> ProfileEditSheet::editFile() {
  if (ports_.isSignedIn && ports_.isSignedIn()) {
    if (ports_.showToast) ports_.showToast(editRefusedText());
    co_return;
  }
  if (!ports_.pushPage) co_return;
  QPointer<ProfileEditSheet> self(this);
  ProfilesPagePorts ports = ports_;
  // The stored file is read for the first opening; after that the text already held is shown
  // again, with edits not yet saved.
  if (!editedText_ && ports.readProfileText) {
    std::optional<QByteArray> stored;
    try {
      auto reading = ports.readProfileText(profile_.id);
      stored = co_await std::move(reading);
    } catch (...) {
      if (ports.showToast) ports.showToast(errorText(std::current_exception()));
      co_return;
    }
    if (!self) co_return;
    // No file differs from an empty file: the latter has a value and opens an empty editor.
    if (!stored) {
      // Nothing is created for a profile without text.
      if (ports.showToast)
        ports.showToast(localizedMessage(QStringLiteral("The profile has no stored file"), QStringLiteral("profileFileMissing")));
      co_return;
    }
    // Reading alone leaves pendingFile_ unset, so opening the editor does not count as a change.
    self->editedText_ = QString::fromUtf8(*stored);
  }
  if (!self || !self->editedText_) co_return;
  const QString title = profileDisplayTitle(self->profile_);
  const QString start = *self->editedText_;
  TextEditorArgs args;
  args.title = title;
  args.content = start;
  args.language = CodeLanguage::yaml;
  // Shared by the three editor callbacks, which can run after this coroutine has ended. It stays
  // empty unless the user saves or keeps the text.
  auto result = std::make_shared<std::optional<QString>>();
  args.onSave = [result](TextEditorPage* page, QString, QString text) {
    *result = text;
    // The text must be in result before this signal, because the handler below reads it there.
    emit page->closeRequested();
  };
  // Returns true on each path, so the answer decides about the text and not about leaving. A text
  // equal to the one the editor opened with is not asked about.
  args.onLeave = [start, title, result](TextEditorPage* page, QString, QString text) -> QCoro::Task<bool> {
    if (text == start) co_return true;
    QPointer<TextEditorPage> guard(page);
    auto asking = showTipDialog(guard.data(), localizedMessage("Do you want to cache the changes?", "hasCacheChange"),
                                nullptr, title);
    const std::optional<bool> keep = co_await std::move(asking);
    if (keep.value_or(false)) *result = text;
    co_return true;
  };
  auto* editor = new TextEditorPage(std::move(args));
  // The sheet steps aside while its text is edited and returns after.
  QPointer<QWidget> route = self->window() != self ? self->parentWidget() : nullptr;
  // Walks to the top without stopping, so the outermost SheetRoute wins. Inside a scroll area the
  // direct parent is just its viewport, and hiding that would leave the sheet's frame in view.
  for (QWidget* w = self->parentWidget(); w; w = w->parentWidget())
    if (qobject_cast<SheetRoute*>(w)) route = w;
  if (route) route->hide();
  // pop() comes last because the editor may not survive it; by then the route is back and the text
  // taken over.
  QObject::connect(editor, &TextEditorPage::closeRequested, editor, [editor, route, self, result] {
    if (route) route->show();
    if (self && *result) self->takeEditedText(**result);
    if (PageNavigator* navigator = PageNavigator::of(editor)) navigator->pop();
  });
  ports.pushPage(editor);
}

QCoro::Task<void> ProfileEditSheet::leave() {
  if (!pendingFile_) {
    emit closeRequested();
    co_return;
  }
  QPointer<ProfileEditSheet> self(this);
  const std::optional<bool> keep = co_await showTipDialog(
      self.data(), localizedMessage("The file has been modified. Do you want to save the changes?", "fileIsUpdate"),
      nullptr, localizedMessage("Notice", "tip"));
  if (!self) co_return;
  if (keep.value_or(false)) {
    // save() closes the sheet itself when it succeeds and leaves it open when the text is refused,
    // so nothing is emitted here.
    auto saving = self->save();
    co_await std::move(saving);
    co_return;
  }
  emit self->closeRequested();
}

QWidget* openProfileEditSheet(QWidget* context, Profile profile, ProfilesPagePorts ports) {
  auto* sheet = new ProfileEditSheet(std::move(profile), std::move(ports));
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(sheet);
  QPointer<ProfileEditSheet> self(sheet);
  // In the sheet's bar, so it stays in sight however long the form is.
  QPushButton* saveButton = filledButton(localizedMessage("Save", "save"), QStringLiteral("profileSave"), [self] {
    if (self) self->save();
  });
  SheetRoute* route = openSheet(context, SheetType::bottomSheet,
                                joinedWords(localizedMessage("Edit", "edit"), localizedMessage("Profile", "profile")), scroll,
                                {saveButton});
  if (!route) return sheet;
  // The filter sees events before the route does, and as a child of the route it is destroyed with
  // it.
  route->installEventFilter(new LeaveGuard(route, sheet));
  QPointer<SheetRoute> guard(route);
  QObject::connect(sheet, &ProfileEditSheet::closeRequested, route, [guard] {
    if (guard) guard->closeSheet();
  });
  return sheet;
}

}  // namespace quorvex
