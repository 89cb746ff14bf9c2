/*
 * Shows the stored scripts as selectable cards and runs their add, edit and delete flows. Every
 * change of the selection or of the script list ends in one full rebuild, which draws both the bar
 * and the cards from the store and the current selection. Editing reads the text first, then
 * pushes an editor whose save and leave callbacks come back into the page's save step. These flows
 * are coroutines that can outlive the page, so they hold it through a guarded pointer and test
 * that pointer after a wait before touching members.
 */
#include "screens/profiles/scripts_page.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "profiles/script_store.h"
#include "screens/profiles/text_editor_page.h"
#include "shell/navigation/page_navigator.h"
#include "state/state_container.h"
#include "ui_common/dialogs/input_dialog.h"
#include "ui_common/dialogs/run_guarded.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/illustration.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {
namespace {

QString nameWord() { return localizedMessage(QStringLiteral("Name"), QStringLiteral("name")); }
QString scriptWord() { return localizedMessage(QStringLiteral("Script"), QStringLiteral("script")); }
// Shared by the name dialog's validator and the save step, so a taken name gives the same message
// in both places.
QString existsText() {
  return localizedMessage(QStringLiteral("Current {x} already exists"), QStringLiteral("existsTip"), {nameWord()});
}

QCoro::Task<std::optional<QString>> askNameDialog(QWidget* over, QString storedLabel, const ScriptStore* store) {
  InputDialogSpec spec;
  spec.title = localizedMessage(QStringLiteral("Save"), QStringLiteral("save"));
  spec.hintText = localizedMessage(QStringLiteral("Please enter a script name"), QStringLiteral("pleaseEnterScriptName"));
  // The store is held by pointer and queried each time the validator runs, so it must outlive the
  // dialog. The stored label is copied into the closure.
  spec.validator = [store, storedLabel](const QString& text) { return scriptNameError(*store, text, storedLabel); };
  auto asking = showInputDialog(spec, over);
  co_return co_await std::move(asking);
}

QCoro::Task<bool> confirmDialog(QWidget* over, QString message) {
  auto asking = showTipDialog(over, message, nullptr, localizedMessage(QStringLiteral("Notice"), QStringLiteral("tip")));
  const std::optional<bool> answer = co_await std::move(asking);
  // A dialog closed without an answer counts as no, so nothing is deleted or saved by dismissing
  // it.
  co_return answer.value_or(false);
}

QCoro::Task<void> tellDialog(QWidget* over, QString message) {
  auto telling = showTipDialog(over, message, nullptr, localizedMessage(QStringLiteral("Notice"), QStringLiteral("tip")), false);
  co_await std::move(telling);
}

}  // namespace

// Emptiness is tested first, then the clash. A script's own stored label is exempt, because the
// store already holds it: with stored label "a", the name "a" passes, while "b" is refused if
// another script has it. A new script passes an empty stored label, so each existing name is
// refused.
std::optional<QString> scriptNameError(const ScriptStore& store, const QString& name, const QString& storedLabel) {
  if (name.isEmpty())
    return localizedMessage(QStringLiteral("{x} cannot be empty"), QStringLiteral("emptyTip"), {nameWord()});
  if (name != storedLabel && store.labelExists(name)) return existsText();
  return std::nullopt;
}

ScriptsPage::ScriptsPage(StateContainer& state, ScriptStore& store, ScriptsPagePorts ports, QWidget* parent)
    : PageScaffold(scriptWord(), new QScrollArea, parent), state_(state), store_(store), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("scriptsPage"));
  setSearchEnabled(false);
  setShowBack(true);
  // With a card selected, back only clears the selection and reports true. With none selected it
  // reports false and changes nothing here.
  setInlineBack([this] {
    if (!selected_) return false;
    selected_.reset();
    rebuild();
    return true;
  });
  // The cast relies on the body being the scroll area handed to the base constructor above;
  // passing another widget there would break it.
  auto* scroll = static_cast<QScrollArea*>(body());
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  list_ = new QVBoxLayout(inner);
  list_->setContentsMargins(space::lg, space::lg, space::lg, space::lg);
  list_->setSpacing(space::sm);
  scroll->setWidget(inner);
  watchScrolling(scroll);
  const ScriptStore* storePtr = &store_;
  // The default dialogs are plain assignments, so a caller can replace them after construction.
  // This one captures the store rather than the page.
  askName = [storePtr](QWidget* over, QString storedLabel) { return askNameDialog(over, storedLabel, storePtr); };
  confirm = confirmDialog;
  tell = tellDialog;
  QPointer<ScriptsPage> self(this);
  // The rebuild is queued instead of run inside the notification, so the cards are not replaced
  // while the change is still being delivered. The pointer is tested again in the queued call
  // because the page may be gone by then.
  watch_ = state_.scriptsProvider.listen([self](const auto&, const auto&) {
    if (self) QMetaObject::invokeMethod(self, [self] {
        if (self) self->rebuild();
      }, Qt::QueuedConnection);
  });
  rebuild();
}

// Only cards carry the scriptId property, so the empty placeholder and the trailing stretch are
// left out.
QList<QWidget*> ScriptsPage::rows() const {
  QList<QWidget*> out;
  for (int i = 0; i < list_->count(); ++i)
    if (QWidget* w = list_->itemAt(i)->widget(); w && w->property("scriptId").isValid()) out << w;
  return out;
}

QWidget* ScriptsPage::action(const QString& name) const { return actions_.value(name).data(); }

void ScriptsPage::toggle(qint64 id) {
  // With 5 selected, toggling 5 clears the selection and toggling 7 moves it to 7, so at most one
  // script is selected.
  selected_ = selected_ == id ? std::nullopt : std::optional<qint64>(id);
  rebuild();
}

void ScriptsPage::rebuild() {
  // takeAt hands over the layout item, which is deleted here, but its widget is only scheduled for
  // deletion: a rebuild can start from a card's own tap handler, and deleting that card at once
  // would destroy the object still running it. Stretch items have no widget, hence the test.
  while (QLayoutItem* item = list_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  const QList<Script> scripts = store_.scripts();
  // The selected script may have left the store since the last rebuild. Dropping the selection
  // before the bar is built keeps Edit and Delete from acting on a missing script.
  if (selected_ && !store_.script(*selected_)) selected_.reset();
  QPointer<ScriptsPage> self(this);

  actions_.clear();
  QList<QWidget*> bar;
  if (selected_) {
    QToolButton* remove = compactIconButton(IconName::remove, localizedMessage(QStringLiteral("Delete"), QStringLiteral("delete")),
                                            [self] {
                                              if (self) self->deleteSelected();
                                            });
    remove->setObjectName(QStringLiteral("scriptDelete"));
    actions_.insert(QStringLiteral("delete"), remove);
    // The selection is read when the button is pressed, not when it is built.
    QPushButton* edit = compactActionButton(localizedMessage(QStringLiteral("Edit"), QStringLiteral("edit")), [self] {
      if (self) self->openEditor(self->selected_);
    }, true);
    edit->setObjectName(QStringLiteral("scriptEdit"));
    actions_.insert(QStringLiteral("edit"), edit);
    bar << remove << edit;
  } else {
    QPushButton* add = compactActionButton(localizedMessage(QStringLiteral("Add"), QStringLiteral("add")), [self] {
      if (self) self->openEditor(std::nullopt);
    });
    add->setObjectName(QStringLiteral("scriptAdd"));
    actions_.insert(QStringLiteral("add"), add);
    bar << add;
  }
  setActions(bar);

  if (scripts.isEmpty()) {
    auto* empty = new EmptyStatePlaceholder(nothingYetMessage(scriptWord()), EmptyIllustration::script);
    empty->setObjectName(QStringLiteral("scriptsEmpty"));
    empty->setMinimumHeight(320);
    list_->addWidget(empty);
    list_->addStretch();
    return;
  }
  for (const Script& script : scripts) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(space::lg, space::md, space::lg, space::md);
    auto* label = plainLabel(script.label);
    label->setObjectName(QStringLiteral("scriptLabel"));
    label->setWordWrap(true);
    label->setFont(Theme::current().font(TextRole::titleMedium));
    // Caps a long label at three lines plus two pixels; with a line spacing of 20 the limit is 62.
    // Text beyond that is cut off.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 3 + 2);
    column->addWidget(label);
    const qint64 id = script.id;
    auto* card = new SelectableCard(body, SelectableCard::Kind::filled, selected_ == id, [self, id] {
      if (self) self->toggle(id);
    });
    card->setProperty("scriptId", id);
    card->setProperty("selected", selected_ == id);
    list_->addWidget(card);
  }
  // The stretch takes the spare height, so a few cards stay at the top instead of spreading out.
  list_->addStretch();
}

QCoro::Task<void> ScriptsPage::openEditor(std::optional<qint64> id) {
  QPointer<ScriptsPage> self(this);
  // An id the store no longer knows gives no script, and the editor then opens as it does for a
  // new one.
  const std::optional<Script> script = id ? store_.script(*id) : std::nullopt;
  std::optional<QString> stored;
  if (script) {
    try {
      auto reading = store_.readText(script->id);
      stored = co_await std::move(reading);
    } catch (...) {
      // A failed read ends here without an editor. Going on would show the default text under the
      // existing script's name, and saving it would replace the real text.
      if (self && ports_.showToast) ports_.showToast(describeGuardError(std::current_exception()));
      co_return;
    }
  }
  if (!self || !ports_.pushPage) co_return;
  // The starting text is kept because the leave check compares against it. The default text fills
  // in when no stored text was obtained.
  const QString start = stored.value_or(QString::fromUtf8(kDefaultScriptText));
  const QString openedLabel = script ? script->label : QString();
  TextEditorArgs args;
  args.title = openedLabel;
  args.content = start;
  args.language = CodeLanguage::javascript;
  args.titleEditable = true;
  args.externalFetchAllowed = true;
  args.pickFile = ports_.pickFile;
  args.fetchUrl = ports_.fetchUrl;
  args.maxImportBytes = kMaxScriptBytes;
  // The result is not needed here, since a successful save asks the editor to close by itself.
  args.onSave = [self, script, openedLabel](TextEditorPage* page, QString title, QString text) {
    if (self) self->save(page, script, openedLabel, title, text);
  };
  args.onLeave = [self, script, openedLabel, start](TextEditorPage* page, QString title,
                                                    QString text) -> QCoro::Task<bool> {
    // True lets the editor leave. Nothing is asked when both text and title are as opened, so a
    // new script with its untouched default text and empty title closes silently.
    if ((text == start && title == openedLabel) || !self) co_return true;
    QPointer<TextEditorPage> guard(page);
    auto asking = self->confirm(page, localizedMessage(QStringLiteral("Do you want to save the changes?"),
                                                       QStringLiteral("saveChanges")));
    const bool keep = co_await std::move(asking);
    // Answering no discards the edits and leaves. The same path is taken when the page or the
    // editor vanished during the question.
    if (!keep || !self || !guard) co_return true;
    // A stored save closes the editor itself; a refused one keeps it open.
    auto saving = self->save(guard, script, openedLabel, title, text);
    co_await std::move(saving);
    // False in both outcomes: after a stored save the close request has already been sent, and a
    // second close could take away the page below.
    co_return false;
  };
  auto* editor = new TextEditorPage(std::move(args));
  // The editor is the connection's context, so the handler goes away with it. Outside a navigator
  // there is nothing to pop, and the editor deletes itself.
  QObject::connect(editor, &TextEditorPage::closeRequested, editor, [editor] {
    if (PageNavigator* navigator = PageNavigator::of(editor)) navigator->pop();
    else editor->deleteLater();
  });
  ports_.pushPage(editor);
  emit editorOpened(editor);
}

// Runs in three steps: settle the label, write the text, then upsert the row. The arguments are
// taken by value because the coroutine still uses them after its caller has returned.
QCoro::Task<bool> ScriptsPage::save(TextEditorPage* editor, std::optional<Script> script, QString openedLabel,
                                    QString title, QString text) {
  QPointer<ScriptsPage> self(this);
  QPointer<TextEditorPage> page(editor);
  QString label = title;
  // The name is settled before anything is written.
  if (label.isEmpty()) {
    auto asking = askName(editor, script ? script->label : QString());
    const std::optional<QString> answer = co_await std::move(asking);
    // A cancelled name dialog ends the save with nothing written, and the editor keeps its text.
    if (!self || !answer || answer->isEmpty()) co_return false;
    label = *answer;
  }
  // An unchanged label skips the lookup, as it would find the script itself. Opened as "a" and
  // saved as "a" passes; renamed to "b" is refused when "b" exists. This also covers titles typed
  // in the editor, which never went through the dialog's validator.
  if (label != openedLabel && store_.labelExists(label)) {
    auto telling = tell(editor, existsText());
    co_await std::move(telling);
    co_return false;
  }
  Script next = script ? *script : Script{ports_.newId ? ports_.newId() : 0, label, {}};
  next.label = label;
  // The store outlives the page: once the file is written its row follows,
  // even when the page closed meanwhile, so no file is left without a row.
  ScriptStore* store = &store_;
  std::optional<QString> failure;
  try {
    auto writing = store->writeText(next, text);
    // The row is stored from the script that the write returns, not from the one passed in, so the
    // write must finish before the upsert.
    next = co_await std::move(writing);
    auto upserting = store->upsert(next);
    co_await std::move(upserting);
    if (!self) co_return false;
  } catch (...) {
    // A coroutine cannot await inside a catch block, so the message is kept and the dialog is
    // shown after it.
    failure = describeGuardError(std::current_exception());
  }
  if (failure) {
    // Logged before the page is tested, so a failure leaves a trace even when no one is left to
    // tell.
    appLog(QStringLiteral("[scripts] save failed, the editor keeps the text: ") + *failure, LogLevel::warning);
    if (self && page) {
      auto telling = tell(page, *failure);
      co_await std::move(telling);
    }
    co_return false;
  }
  if (page) emit page->closeRequested();
  co_return true;
}

QCoro::Task<void> ScriptsPage::deleteSelected() {
  if (!selected_) co_return;
  // The id is copied before the question, so the answer applies to the script that was selected
  // when it was asked, even if the selection changes meanwhile.
  const qint64 id = *selected_;
  QPointer<ScriptsPage> self(this);
  auto asking = confirm(this, localizedMessage(QStringLiteral("Are you sure you want to delete the current {x}?"),
                                               QStringLiteral("deleteTip"), {scriptWord()}));
  const bool yes = co_await std::move(asking);
  if (!yes || !self) co_return;
  // The selection is cleared before the removal starts, so the bar is back to Add while it runs
  // and Delete cannot be pressed twice for the same script. If the removal fails, a toast tells
  // why and the selection stays cleared.
  selected_.reset();
  rebuild();
  try {
    auto removing = store_.remove(id);
    co_await std::move(removing);
  } catch (...) {
    if (self && ports_.showToast) ports_.showToast(describeGuardError(std::current_exception()));
  }
}

}  // namespace quorvex
