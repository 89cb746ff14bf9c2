/*
 * Edits the access control settings on a working copy and writes them to the VPN settings provider
 * on save. The setters and the clipboard import pass a changed copy to edit(), which stores it and
 * rebuilds the page. The Save button and the question on leaving both depend on comparing that
 * copy with the provider's value. The settings sheet shows the same copy, and its body is replaced
 * after each tap. Leaving with unsaved changes takes two steps: mayLeave() refuses and starts
 * leave(), which asks and then requests the way back again.
 */
#include "screens/settings/access_control_page.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/settings/settings_list.h"
#include "state/state_container.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/page/sheets.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/widgets/flow_layout.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

}  // namespace

// Picks package names out of text with one name per line, keeping their order and dropping
// duplicates. A name is either android or at least two dotted parts, each starting with a letter.
// The lines com.example.app, foo and com.example.app again give just com.example.app, since foo
// has no dot.
QStringList packageNamesIn(const QString& text) {
  static const QRegularExpression name(QStringLiteral(R"(^(?:android|[a-zA-Z]\w*(?:\.[a-zA-Z]\w*)+)$)"));
  QStringList out;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    // Trimming also removes the carriage return that Windows line ends leave after the split.
    const QString trimmed = line.trimmed();
    if (name.match(trimmed).hasMatch() && !out.contains(trimmed)) out << trimmed;
  }
  return out;
}

// Takes the working copy from the provider once; later edits change that copy until save() writes
// it back. The body needs its QVBoxLayout before rebuild(), which clears it and casts to that
// type.
AccessControlPage::AccessControlPage(StateContainer& state, QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("Access control"), QStringLiteral("accessControl")), new QWidget,
                   parent),
      state_(state),
      working_(state.vpnSettingProvider.value().accessControlProps) {
  setObjectName(QStringLiteral("accessControlPage"));
  setSearchEnabled(false);
  setShowBack(true);
  auto* frame = new QVBoxLayout(body());
  frame->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

AccessControlPage::~AccessControlPage() = default;

// Accept and reject names are two separate lists and the mode picks one. Any mode other than
// acceptSelected gives the reject list.
QStringList AccessControlPage::currentList() const {
  return working_.mode == AccessControlMode::acceptSelected ? working_.acceptList : working_.rejectList;
}

// Compares values rather than remembering that something was touched, so switching a setting on
// and off again counts as unchanged.
bool AccessControlPage::changed() const { return !(working_ == state_.vpnSettingProvider.value().accessControlProps); }

// The common path for changes to the working copy. An equal copy returns early without a rebuild;
// otherwise the whole page is redrawn, because the Save button, the subtitle and the list may all
// depend on the new values.
void AccessControlPage::edit(AccessControlProps next) {
  if (next == working_) return;
  working_ = std::move(next);
  rebuild();
}

// Sets the enable field of the working copy and leaves the widget's own enabled state alone.
void AccessControlPage::setEnabled(bool enable) { edit(working_.copyWith(rec::set(&AccessControlProps::enable, enable))); }

// Changes the mode alone. Both lists are kept, so switching back shows the earlier names again.
void AccessControlPage::setMode(AccessControlMode mode) { edit(working_.copyWith(rec::set(&AccessControlProps::mode, mode))); }

void AccessControlPage::setSort(AccessSortType sort) { edit(working_.copyWith(rec::set(&AccessControlProps::sort, sort))); }

// True means that system apps are filtered out; the matching chip in the sheet shows the opposite.
void AccessControlPage::setFilterSystemApps(bool hidden) {
  edit(working_.copyWith(rec::set(&AccessControlProps::isFilterSystemApp, hidden)));
}

void AccessControlPage::setFilterNonInternetApps(bool hidden) {
  edit(working_.copyWith(rec::set(&AccessControlProps::isFilterNonInternetApp, hidden)));
}

// Replaces the current mode's list instead of adding to it: with a and b stored, importing c
// leaves c alone. The result stays in the working copy until it is saved.
void AccessControlPage::importFromClipboard() {
  const QString text = QApplication::clipboard()->text();
  const QStringList names = packageNamesIn(text);
  // Text without a valid name leaves the working copy as it was. The log gets the text's length
  // and not its content, which could be anything the user had copied.
  if (names.isEmpty()) {
    appLog(QStringLiteral("[access] clipboard import ignored: no valid package name (text length %1)").arg(text.size()));
    showToast(localizedMessage("No valid package name on the clipboard", "accessImportNone"));
    return;
  }
  AccessControlProps next = working_;
  if (next.mode == AccessControlMode::acceptSelected) next.acceptList = names;
  else next.rejectList = names;
  appLog(QStringLiteral("[access] clipboard import: %1 names").arg(names.size()));
  edit(std::move(next));
}

// Copies the working list, including unsaved changes, one name per line, which is the form
// packageNamesIn() reads back.
void AccessControlPage::exportToClipboard() { QApplication::clipboard()->setText(currentList().join(QLatin1Char('\n'))); }

void AccessControlPage::save() {
  // Starts from the provider's present value and replaces just the access control part, so other
  // VPN settings changed since the page was opened are kept.
  VpnProps next = state_.vpnSettingProvider.value();
  next.accessControlProps = working_;
  state_.vpnSettingProvider.set(std::move(next));
  // The copy now equals the stored value, so this rebuild removes the Save button.
  rebuild();
}

// Has to answer at once, while the question to the user takes time. It therefore refuses and
// starts leave(), which sets released_ so that a later call gets through. While the question is
// open, further calls are refused without a second dialog.
bool AccessControlPage::mayLeave() {
  if (released_ || !changed()) return true;
  if (!asking_) leave(this);
  return false;
}

// Works through a QPointer because the page can be destroyed while the dialog is awaited, and a
// plain this would then dangle.
QCoro::Task<> AccessControlPage::leave(QPointer<AccessControlPage> self) {
  if (!self || self->asking_) co_return;
  if (self->changed()) {
    // Set before the dialog opens, so that a second attempt to leave during the wait finds it.
    self->asking_ = true;
    auto asking = showTipDialog(self.data(),
                                localizedMessage(QStringLiteral("Do you want to save the changes?"),
                                                 QStringLiteral("saveChanges")));
    const std::optional<bool> answer = co_await std::move(asking);
    if (!self) co_return;
    self->asking_ = false;
    // Only a yes saves. After a no or a dismissed dialog the edits are not written to the
    // provider.
    if (answer == true) self->save();
  }
  // In every case the page then goes: the back that follows is let through.
  self->released_ = true;
  // released_ must already be true here, so that a handler of these signals that calls mayLeave()
  // isn't met with the same question.
  emit self->left();
  emit self->backRequested();
}

// Builds the sheet's content from the working copy as it is now. The chips take their selected
// state at construction, so a change is shown by building a new body.
QWidget* AccessControlPage::settingsSheetBody() {
  QPointer<AccessControlPage> self(this);
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("accessSettingsSheet"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(space::lg, 0, space::lg, space::lg);
  column->setSpacing(space::sm);
  auto section = [column](const QString& title, const QList<OptionChip*>& chips) {
    column->addWidget(sectionTitle(title));
    auto* row = new QWidget;
    auto* flow = new FlowLayout(row, space::sm, space::sm);
    // Under the section titles' text, which sits inset in its own padding.
    flow->setContentsMargins(space::lg, 0, 0, 0);
    for (OptionChip* chip : chips) flow->addWidget(chip);
    column->addWidget(row);
  };
  auto chip = [self](const QString& label, const char* name, bool selected, std::function<void(AccessControlPage*)> tap) {
    // A tap applies its change first and then queues openSettingsSheet(), so the body holding this
    // chip is replaced after the chip's own handler has returned. Both steps check self, as the
    // page may be gone by then.
    auto* c = new OptionChip(label, selected, [self, tap] {
      if (!self) return;
      tap(self.data());
      // The chips show the copy they changed.
      QMetaObject::invokeMethod(
          self, [self] { if (self) self->openSettingsSheet(); }, Qt::QueuedConnection);
    });
    c->setObjectName(QString::fromLatin1(name));
    return c;
  };
  // Read just while the chips are built; the tap handlers go through the page pointer they are
  // given.
  const AccessControlProps& w = working_;
  section(localizedMessage(QStringLiteral("Mode"), QStringLiteral("mode")),
          {chip(localizedMessage(QStringLiteral("Whitelist mode"), QStringLiteral("whitelistMode")), "access-chip-accept",
                w.mode == AccessControlMode::acceptSelected,
                [](AccessControlPage* p) { p->setMode(AccessControlMode::acceptSelected); }),
           chip(localizedMessage(QStringLiteral("Blacklist mode"), QStringLiteral("blacklistMode")), "access-chip-reject",
                w.mode == AccessControlMode::rejectSelected,
                [](AccessControlPage* p) { p->setMode(AccessControlMode::rejectSelected); })});
  section(localizedMessage(QStringLiteral("Sort"), QStringLiteral("sort")),
          {chip(localizedMessage(QStringLiteral("Default"), QStringLiteral("defaultText")), "access-chip-sort-none",
                w.sort == AccessSortType::none, [](AccessControlPage* p) { p->setSort(AccessSortType::none); }),
           chip(localizedMessage(QStringLiteral("Name"), QStringLiteral("name")), "access-chip-sort-name",
                w.sort == AccessSortType::name, [](AccessControlPage* p) { p->setSort(AccessSortType::name); }),
           chip(localizedMessage(QStringLiteral("Time"), QStringLiteral("time")), "access-chip-sort-time",
                w.sort == AccessSortType::time, [](AccessControlPage* p) { p->setSort(AccessSortType::time); })});
  // A source chip is selected while its apps are shown, that is while they are not filtered out.
  section(localizedMessage(QStringLiteral("Source"), QStringLiteral("source")),
          {chip(localizedMessage(QStringLiteral("System APP"), QStringLiteral("systemApp")), "access-chip-system",
                !w.isFilterSystemApp,
                [](AccessControlPage* p) { p->setFilterSystemApps(!p->workingCopy().isFilterSystemApp); }),
           chip(localizedMessage(QStringLiteral("No network APP"), QStringLiteral("noNetworkApp")),
                "access-chip-no-network", !w.isFilterNonInternetApp, [](AccessControlPage* p) {
                  // Flips the flag as it stands at the time of the tap. If it is true the chip is
                  // unselected; the tap makes it false and the redrawn chip is selected.
                  p->setFilterNonInternetApps(!p->workingCopy().isFilterNonInternetApp);
                })});
  column->addStretch(1);
  return body;
}

void AccessControlPage::openSettingsSheet() {
  // One sheet: a change redraws its chips in place.
  if (sheetBody_) {
    if (auto* holder = sheetBody_->parentWidget(); holder && holder->layout()) {
      QWidget* fresh = settingsSheetBody();
      holder->layout()->replaceWidget(sheetBody_, fresh);
      sheetBody_->deleteLater();
      sheetBody_ = fresh;
      return;
    }
  }
  // The body sits in a holder with its own layout, which is what lets a later call swap the body
  // while the sheet stays open.
  sheetBody_ = settingsSheetBody();
  auto* holder = new QWidget;
  auto* frame = new QVBoxLayout(holder);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->addWidget(sheetBody_);
  openSheet(this, SheetType::sideSheet,
            localizedMessage(QStringLiteral("Access Control Settings"), QStringLiteral("accessControlSettings")), holder);
}

// Redraws the app bar and the body from the working copy. It keeps no state of its own, so it can
// run after any change.
void AccessControlPage::rebuild() {
  clearLayout(body()->layout());
  QPointer<AccessControlPage> self(this);
  // App bar: Save only while the copy differs from the stored one, then the settings sheet.
  QList<QWidget*> actions;
  if (changed())
    actions << compactActionButton(localizedMessage(QStringLiteral("Save"), QStringLiteral("save")), [self] {
      if (self) self->save();
    }, true);
  // At this point the list holds at most the Save button, so last() is that button. Naming it
  // after the settings button is appended would name the wrong one.
  if (!actions.isEmpty()) actions.last()->setObjectName(QStringLiteral("accessSave"));
  auto* settings = compactIconButton(IconName::settings, localizedMessage(QStringLiteral("Settings"), QStringLiteral("settings")),
                                     [self] {
                                       if (self) self->openSettingsSheet();
                                     });
  settings->setObjectName(QStringLiteral("accessSettings"));
  actions << settings;
  setActions(actions);

  QList<QWidget*> rows;
  auto* enable = new ListItem({.title = localizedMessage(QStringLiteral("Access control"), QStringLiteral("accessControl")),
                               .subtitle = working_.mode == AccessControlMode::acceptSelected
                                               ? localizedMessage(QStringLiteral("Only allow selected app to enter VPN"),
                                                                  QStringLiteral("accessControlAllowDesc"))
                                               : localizedMessage(QStringLiteral("The selected application will be excluded from VPN"),
                                                                  QStringLiteral("accessControlNotAllowDesc"))},
                              SwitchToggle{working_.enable, [self](bool v) {
                                             // Leads back through edit() into rebuild() when the
                                             // value differs from the working copy.
                                             if (self) self->setEnabled(v);
                                           }});
  enable->setObjectName(QStringLiteral("access-enable"));
  rows << enable;
  auto* empty = plainLabel(localizedMessage("This desktop lists no installed apps. The stored list below is kept and can be "
                               "imported from or copied to the clipboard.",
                               "accessNoApps"));
  empty->setObjectName(QStringLiteral("accessEmpty"));
  empty->setWordWrap(true);
  empty->setProperty("textRole", QStringLiteral("muted"));
  empty->setContentsMargins(space::lg, space::md, space::lg, space::md);
  // The dash is for display alone; exportToClipboard() reads currentList() and so doesn't copy it.
  auto* list = plainLabel(currentList().isEmpty() ? QStringLiteral("—") : currentList().join(QLatin1Char('\n')));
  list->setObjectName(QStringLiteral("accessList"));
  list->setTextInteractionFlags(Qt::TextSelectableByMouse);
  list->setContentsMargins(space::lg, 0, space::lg, space::md);
  auto* buttons = new QWidget;
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(space::lg, 0, space::lg, 0);
  row->addWidget(tonalButton(localizedMessage("Clipboard import", "clipboardImport"), QStringLiteral("accessImport"), [self] {
    if (self) self->importFromClipboard();
  }));
  row->addWidget(tonalButton(localizedMessage("Export clipboard", "clipboardExport"), QStringLiteral("accessExport"), [self] {
    if (self) self->exportToClipboard();
  }));
  row->addStretch(1);
  // The cast holds because the constructor gave the body a QVBoxLayout, and clearLayout() has to
  // empty that layout without removing it.
  static_cast<QVBoxLayout*>(body()->layout())
      ->addWidget(settingsList(QStringLiteral("access-list"),
                               {settingsSection(std::nullopt, rows, true), empty, list, buttons}));
}

}  // namespace quorvex
