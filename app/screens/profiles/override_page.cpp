/*
 * Shows how one profile is overridden and writes the user's choice back through its ports. The
 * column is built from the profile and script lists in the state; a tap on a chip or script row
 * goes through change() to storeProfile, which touches no widget itself. A change of either list
 * requests a rebuild, which makes the column anew. The preview runs in a free coroutine with its
 * own copies. Ports may be empty and are tested before a call.
 */
#include "screens/profiles/override_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/profiles/text_editor_page.h"
#include "shell/navigation/page_navigator.h"
#include "state/state_container.h"
#include "ui_common/dialogs/run_guarded.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {
namespace {

QLabel* header(const QString& text) {
  auto* label = plainLabel(text);
  label->setFont(Theme::current().font(TextRole::titleMedium));
  return label;
}

void toast(const OverridePagePorts& ports, const QString& text) {
  if (ports.showToast) ports.showToast(text);
}

}  // namespace

// Trimming serves just the test: a label of two spaces on profile 7 gives "7", while " Home "
// comes back with its spaces.
QString previewTitle(const Profile& profile) {
  return profile.label.trimmed().isEmpty() ? QString::number(profile.id) : profile.label;
}

// The parameters are taken by value because the coroutine is suspended while the text is built,
// and by then the caller's profile and ports may be gone.
QCoro::Task<void> openConfigPreview(Profile profile, std::function<QCoro::Task<QString>(qint64)> previewText,
                                    std::function<void(QWidget*)> pushPage, std::function<void(QString)> showToast) {
  if (!previewText || !pushPage) co_return;
  QString text;
  try {
    auto building = previewText(profile.id);
    text = co_await std::move(building);
  } catch (...) {
    // An empty editor would read as an empty configuration: nothing opens.
    const QString message = describeGuardError(std::current_exception());
    appLog(QStringLiteral("[override] preview failed profile=%1: %2").arg(profile.id).arg(message), LogLevel::warning);
    if (showToast) showToast(message);
    co_return;
  }
  TextEditorArgs args;
  args.title = previewTitle(profile);
  args.content = text;
  args.language = CodeLanguage::yaml;
  auto* editor = new TextEditorPage(std::move(args));
  editor->setObjectName(QStringLiteral("configPreview"));
  // Inside a navigator the page is popped; without one it deletes itself. deleteLater waits for
  // the event loop, since the editor is still emitting the signal at this point.
  QObject::connect(editor, &TextEditorPage::closeRequested, editor, [editor] {
    if (PageNavigator* navigator = PageNavigator::of(editor)) navigator->pop();
    else editor->deleteLater();
  });
  pushPage(editor);
}

OverridePage::OverridePage(StateContainer& state, qint64 profileId, OverridePagePorts ports, QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("Override"), QStringLiteral("override")), new QScrollArea, parent),
      state_(state),
      profileId_(profileId),
      ports_(std::move(ports)) {
  setObjectName(QStringLiteral("overridePage"));
  setSearchEnabled(false);
  setShowBack(true);
  auto* scroll = static_cast<QScrollArea*>(body());
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  column_ = new QVBoxLayout(inner);
  column_->setContentsMargins(space::lg, space::sm, space::lg, space::lg);
  column_->setSpacing(0);
  scroll->setWidget(inner);
  watchScrolling(scroll);
  // The callbacks below hold this guarded pointer: once the page is destroyed it reads null, and a
  // late tap or list change does nothing.
  QPointer<OverridePage> self(this);
  QPushButton* preview = compactActionButton(localizedMessage(QStringLiteral("Preview"), QStringLiteral("preview")), [self] {
    if (self) self->preview();
  }, true);
  preview->setObjectName(QStringLiteral("overridePreview"));
  setActions({preview});
  auto queue = [self] {
    if (self) self->rebuildLater_.request();
  };
  watches_ << state_.profilesProvider.listen([queue](const auto&, const auto&) { queue(); })
           << state_.scriptsProvider.listen([queue](const auto&, const auto&) { queue(); });
  rebuild();
}

OverridePage::~OverridePage() {
  // Runs whenever the page is destroyed, whether or not a choice was changed or its write has
  // finished.
  if (ports_.applyAfterLeave) ports_.applyAfterLeave();
}

// Looked up afresh on each call, so the result is a copy of the newest list entry, or empty once
// the profile has left the list.
std::optional<Profile> OverridePage::profile() const {
  for (const Profile& p : state_.profilesProvider.value())
    if (p.id == profileId_) return p;
  return std::nullopt;
}

QWidget* OverridePage::chip(OverwriteType mode) const { return chips_.value(int(mode)).data(); }

QList<QWidget*> OverridePage::scriptRows() const {
  QList<QWidget*> out;
  for (const QPointer<QWidget>& row : scriptRows_)
    if (row) out << row.data();
  return out;
}

// Empties the column and builds it again from the current state. Old widgets go through
// deleteLater because the rebuild can follow from a tap on one of them, whose handler may still be
// on the stack.
void OverridePage::rebuild() {
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    // The chips are children of the inner widget, not of their row layout, so deleting the layout
    // alone would leave them on screen. One level is enough: the chip row is the one layout nested
    // directly in the column.
    if (item->layout()) {
      while (QLayoutItem* child = item->layout()->takeAt(0)) {
        if (child->widget()) child->widget()->deleteLater();
        delete child;
      }
    }
    delete item;
  }
  // deleteLater leaves the old widgets alive for a while, so the QPointers would still find them;
  // clearing keeps chip() and scriptRows() to the new ones.
  chips_.clear();
  scriptRows_.clear();
  content_ = nullptr;
  const std::optional<Profile> current = profile();
  // A profile that is no longer in the list is drawn in standard mode with no script chosen.
  const OverwriteType mode = current ? current->overwriteType : OverwriteType::standard;
  QPointer<OverridePage> self(this);

  column_->addWidget(header(localizedMessage(QStringLiteral("Override mode"), QStringLiteral("overrideMode"))));
  column_->addSpacing(space::md);
  auto* chips = new QHBoxLayout;
  chips->setContentsMargins(0, 0, 0, 0);
  chips->setSpacing(space::lg);
  struct ChipSpec {
    OverwriteType mode;
    QString english, key;
    IconName icon;
  };
  for (const ChipSpec& spec : {ChipSpec{OverwriteType::standard, QStringLiteral("Standard"), QStringLiteral("standard"),
                                        IconName::rule},
                               ChipSpec{OverwriteType::script, QStringLiteral("Script"), QStringLiteral("script"),
                                        IconName::edit}}) {
    const OverwriteType chosen = spec.mode;
    auto* chip = new OptionChip(localizedMessage(spec.english, spec.key), mode == chosen, [self, chosen] {
      // The returned task is dropped: a QCoro task starts at once and runs to its end without
      // being awaited.
      if (self) self->chooseMode(chosen);
    }, spec.icon);
    chip->setObjectName(QStringLiteral("overrideChip_") + spec.key);
    chips_.insert(int(chosen), chip);
    chips->addWidget(chip);
  }
  chips->addStretch();
  column_->addLayout(chips);
  column_->addSpacing(space::md);
  auto* description = plainLabel(
      mode == OverwriteType::standard
          ? localizedMessage(QStringLiteral("Standard mode, override basic configuration, provide simple rule addition capability"),
                             QStringLiteral("standardModeDesc"))
          : localizedMessage(QStringLiteral("Script mode, use external extension scripts, provide one-click override configuration capability"),
                             QStringLiteral("scriptModeDesc")));
  description->setObjectName(QStringLiteral("overrideModeDescription"));
  description->setWordWrap(true);
  description->setFont(Theme::current().font(TextRole::bodyMedium));
  column_->addWidget(description);

  if (mode == OverwriteType::standard) {
    column_->addSpacing(space::xxl);
    // An empty port or a null section is replaced by a blank widget, so content_ is set after a
    // rebuild in either mode.
    content_ = ports_.standardSection ? ports_.standardSection(profileId_) : nullptr;
    if (!content_) content_ = new QWidget;
    content_->setProperty("overrideSection", QStringLiteral("standard"));
    column_->addWidget(content_);
  } else {
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("overrideScripts"));
    auto* section = new QVBoxLayout(content_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(0);
    section->addSpacing(space::xxl);
    section->addWidget(header(localizedMessage(QStringLiteral("Override script"), QStringLiteral("overrideScript"))));
    section->addSpacing(space::sm);
    const std::optional<qint64> chosenScript = current ? current->scriptId : std::nullopt;
    const QList<Script> scripts = state_.scriptsProvider.value().value.value_or(QList<Script>{});
    for (const Script& script : scripts) {
      const qint64 id = script.id;
      ListItem::Spec spec;
      spec.title = script.label;
      spec.inset = QMargins(0, 0, 0, 0);
      spec.titleGap = space::sm;
      auto* row = new ListItem(spec, RadioOption{QVariant(id), chosenScript ? QVariant(*chosenScript) : QVariant(),
                                                 [self, id](QVariant) {
                                                   if (self) self->chooseScript(id);
                                                 }});
      row->setObjectName(QStringLiteral("overrideScriptRow"));
      row->setProperty("scriptId", id);
      row->setProperty("chosen", chosenScript == id);
      scriptRows_ << row;
      section->addWidget(row);
    }
    ListItem::Spec go;
    go.title = localizedMessage(QStringLiteral("Go to configure script"), QStringLiteral("goToConfigureScript"));
    go.inset = QMargins(0, 0, 0, 0);
    auto* arrow = plainLabel();
    arrow->setPixmap(iconPixmap(IconName::chevronRight, Theme::current().scheme().onSurfaceVariant, 20, devicePixelRatioF()));
    go.trailing = arrow;
    go.onTap = [open = ports_.openScripts] {
      if (open) open();
    };
    auto* goRow = new ListItem(go);
    goRow->setObjectName(QStringLiteral("overrideGoToScripts"));
    section->addWidget(goRow);
    column_->addWidget(content_);
  }
  column_->addStretch();
}

// Applies edit to a copy of the profile and awaits its write; nothing happens when the profile is
// gone or no store port is set. The page may be destroyed during the wait, so the code after it
// uses local copies and the state pointer, not members. The state must outlive the write.
QCoro::Task<void> OverridePage::change(std::function<void(Profile&)> edit) {
  const QList<Profile> before = state_.profilesProvider.value();
  qsizetype index = -1;
  for (qsizetype i = 0; i < before.size(); ++i)
    if (before[i].id == profileId_) index = i;
  if (index < 0 || !ports_.storeProfile) co_return;
  Profile next = before[index];
  edit(next);
  StateContainer* state = &state_;
  OverridePagePorts ports = ports_;
  try {
    auto storing = ports.storeProfile(next);
    co_await std::move(storing);
  } catch (...) {
    // The list shows what is stored, not what failed to be.
    const QString message = describeGuardError(std::current_exception());
    appLog(QStringLiteral("[override] profile write failed id=%1: %2").arg(next.id).arg(message), LogLevel::warning);
    // The list is read again because it may have changed during the wait. With profiles A and B,
    // if A's write fails after B was renamed, A returns to its old entry and B keeps the new name;
    // a profile removed meanwhile is not added back.
    QList<Profile> now = state->profilesProvider.value();
    for (Profile& p : now)
      if (p.id == before[index].id) p = before[index];
    state->profilesProvider.set(now);
    toast(ports, message);
  }
}

QCoro::Task<void> OverridePage::chooseMode(OverwriteType mode) {
  // scriptId stays as it is, so going to standard mode and back finds the same script chosen.
  auto changing = change([mode](Profile& p) { p.overwriteType = mode; });
  co_await std::move(changing);
}

QCoro::Task<void> OverridePage::chooseScript(qint64 scriptId) {
  auto changing = change([scriptId](Profile& p) {
    // A second tap clears the choice: with script 5 stored, tapping 5 leaves none and tapping 7
    // stores 7.
    p.scriptId = p.scriptId == scriptId ? std::nullopt : std::optional<qint64>(scriptId);
  });
  co_await std::move(changing);
}

QCoro::Task<void> OverridePage::preview() {
  const std::optional<Profile> current = profile();
  if (!current) co_return;
  auto opening = openConfigPreview(*current, ports_.previewText, ports_.pushPage, ports_.showToast);
  co_await std::move(opening);
}

}  // namespace quorvex
