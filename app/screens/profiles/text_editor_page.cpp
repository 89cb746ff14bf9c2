/*
 * Builds the page around one text editor and drives its save state, find panel, imports and
 * closing. Changes to the text or title start a timer that ends in refreshSaveButton; typing in
 * the find field starts another that ends in runFind, whose count on a worker fills found_ and
 * current_ for moveMatch to step through. Both imports obtain bytes in a coroutine and hand them
 * to replaceWithImport, which checks them before it touches the editor. Code that resumes after a
 * wait must test its QPointer before using a member, since the page may be gone by then.
 */
#include "screens/profiles/text_editor_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/async/worker.h"
#include "l10n/localized_message.h"
#include "ui_common/dialogs/input_dialog.h"
#include "ui_common/dialogs/run_guarded.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/popup_menu.h"
#include "ui_common/page/unsaved_text.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {
namespace {

// Milliseconds of quiet after the last change to the text or title before the save button is
// checked.
constexpr int kSaveCheckMs = 120;
// Applies to typing in the find field; the two toggles search at once.
constexpr int kFindDelayMs = 150;

// The button is returned without a parent; the caller must add it to a layout that sits on a
// widget, which then owns it.
QToolButton* toggle(const QString& text, const QString& name) {
  auto* button = new QToolButton;
  button->setText(text);
  button->setCheckable(true);
  button->setObjectName(name);
  button->setAutoRaise(true);
  return button;
}

std::optional<QString> urlValueError(const QString& text) {
  const QString word = localizedMessage(QStringLiteral("Value"), QStringLiteral("value"));
  if (text.isEmpty()) return word + localizedMessage(QStringLiteral(" cannot be empty"), QStringLiteral("emptyTip"));
  static const QRegularExpression kScheme(QStringLiteral("^(http|https)://"));
  if (!kScheme.match(text).hasMatch())
    return word + localizedMessage(QStringLiteral(" must be a url"), QStringLiteral("urlTip"));
  return std::nullopt;
}

}  // namespace

// Called on the worker, so it must use nothing but its arguments. `valid` tells a search without
// matches from one that could not run: "x" in "abc" gives {0, true}, the regex "(" gives {0,
// false}.
FindResult countMatches(const QString& text, const QString& pattern, bool caseSensitive, bool regex) {
  if (pattern.isEmpty()) return {};
  // Plain text counts overlapping matches too: "aa" in "aaa" gives 2, where the regex path gives
  // 1.
  if (!regex) return {int(text.count(pattern, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive)), true};
  QRegularExpression expression(pattern, caseSensitive ? QRegularExpression::NoPatternOption
                                                       : QRegularExpression::CaseInsensitiveOption);
  if (!expression.isValid()) return {};
  int count = 0;
  QRegularExpressionMatchIterator it = expression.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    // Empty matches are left out: "a*" over "ba" matches emptily at the start and at the end, and
    // only the "a" counts, so the result is 1.
    if (match.capturedLength() > 0) ++count;
  }
  return {count, true};
}

QString findResultText(const std::optional<FindResult>& result, int current) {
  // An absent result means that no search has landed yet; it reads the same as an invalid pattern
  // or a count of 0.
  if (!result || !result->valid || result->count == 0) return localizedMessage(QStringLiteral("none"), QStringLiteral("none"));
  return QStringLiteral("%1/%2").arg(current).arg(result->count);
}

// args is moved from before the body runs, so everything below reads args_. Without onSave, save_
// stays null, the menu offers no imports and no unsaved text is tracked.
TextEditorPage::TextEditorPage(TextEditorArgs args, QWidget* parent) : QWidget(parent), args_(std::move(args)) {
  setObjectName(QStringLiteral("textEditorPage"));
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  findPanel_ = new QWidget;
  findPanel_->setObjectName(QStringLiteral("findPanel"));
  auto* row = new QHBoxLayout(findPanel_);
  row->setContentsMargins(space::lg, space::sm, space::lg, space::sm);
  row->setSpacing(space::sm);
  findField_ = new QLineEdit;
  findField_->setObjectName(QStringLiteral("findField"));
  findField_->setMaximumWidth(360);
  findField_->setPlaceholderText(localizedMessage(QStringLiteral("Search"), QStringLiteral("search")));
  row->addWidget(findField_, 1);
  caseToggle_ = toggle(QStringLiteral("Aa"), QStringLiteral("findCase"));
  regexToggle_ = toggle(QStringLiteral(".*"), QStringLiteral("findRegex"));
  row->addWidget(caseToggle_);
  row->addWidget(regexToggle_);
  row->addSpacing(space::md);
  findResult_ = plainLabel(findResultText(std::nullopt, 0));
  findResult_->setObjectName(QStringLiteral("findResult"));
  row->addWidget(findResult_);
  row->addStretch();
  // The callbacks hold this guarded pointer instead of the bare page, so one that runs after the
  // page is deleted does nothing.
  QPointer<TextEditorPage> self(this);
  previous_ = compactIconButton(IconName::arrowBack, localizedMessage(QStringLiteral("Previous"), QStringLiteral("previous")),
                                [self] {
                                  if (self) self->moveMatch(false);
                                });
  next_ = compactIconButton(IconName::chevronRight, localizedMessage(QStringLiteral("Next"), QStringLiteral("next")), [self] {
    if (self) self->moveMatch(true);
  });
  QToolButton* close = compactIconButton(IconName::close, localizedMessage(QStringLiteral("Close"), QStringLiteral("close")),
                                         [self] {
                                           // Only hides the panel: the pattern, the count and the
                                           // position stay for the next openFind.
                                           if (self) self->findPanel_->hide();
                                         });
  // Both arrows stay off until runFind brings a count above 0.
  previous_->setEnabled(false);
  next_->setEnabled(false);
  row->addWidget(previous_);
  row->addWidget(next_);
  row->addSpacing(space::xxs);
  row->addWidget(close);
  findPanel_->hide();
  column->addWidget(findPanel_);

  editor_ = new CodeEditor(args_.language);
  editor_->setObjectName(QStringLiteral("codeEditor"));
  editor_->setInitialText(args_.content);
  editor_->setReadOnly(readOnly());
  column->addWidget(editor_, 1);

  scaffold_ = new PageScaffold(QString(), body);
  scaffold_->setSearchEnabled(false);
  scaffold_->setShowBack(true);
  title_ = new QLineEdit(args_.title);
  title_->setObjectName(QStringLiteral("editorTitle"));
  title_->setFrame(false);
  title_->setReadOnly(!args_.titleEditable);
  title_->setPlaceholderText(localizedMessage(QStringLiteral("Unnamed"), QStringLiteral("unnamed")));
  // The title takes the bar's free width, in the place of the page title.
  title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  title_->setFont(Theme::current().font(TextRole::titleLarge));
  scaffold_->setTitleWidget(title_);
  QList<QWidget*> actions;
  if (!readOnly()) {
    save_ = compactIconButton(IconName::check, localizedMessage(QStringLiteral("Save"), QStringLiteral("save")), [self] {
      if (!self) return;
      self->args_.onSave(self, self->title_->text(), self->editor_->text());
    });
    save_->setObjectName(QStringLiteral("editorSave"));
    // The title and text still equal what args_ brought, so there is nothing to save yet.
    save_->setEnabled(false);
    actions << save_;
  }
  menu_ = compactIconButton(IconName::moreVert, localizedMessage(QStringLiteral("More"), QStringLiteral("more")), [self] {
    if (!self) return;
    // The entries are built again on each click, so undo and redo reflect the editor at that
    // moment.
    QList<PopupMenuItemSpec> items;
    QPointer<TextEditorPage> page = self;
    // Gathers the imports as children of one entry, which goes last in the menu and only when it
    // got a child.
    PopupMenuItemSpec fetch;
    for (const auto& [key, enabled] : self->menuEntries()) {
      const auto run = [page, key = key] {
        if (page) page->runMenuEntry(key);
      };
      if (key.startsWith(QStringLiteral("externalFetch/"))) {
        // The prefix "externalFetch/" has 14 characters, so "externalFetch/importUrl" leaves
        // "importUrl". A changed prefix needs a changed number here.
        const QString leaf = key.mid(14);
        fetch.label = localizedMessage(QStringLiteral("External fetch"), QStringLiteral("externalFetch"));
        fetch.children.append({localizedMessage(leaf == QStringLiteral("importUrl") ? QStringLiteral("Import from URL")
                                                                                  : QStringLiteral("Import from file"),
                                                leaf),
                               std::nullopt, run});
        continue;
      }
      const QString english = key == QStringLiteral("search") ? QStringLiteral("Search") : key;
      // An entry that is not enabled is given no action.
      items.append({localizedMessage(english, key), std::nullopt, enabled ? std::function<void()>(run) : nullptr});
    }
    if (!fetch.children.isEmpty()) items.append(fetch);
    openPopupMenu(self->menu_, items, QPoint(0, 20));
  });
  menu_->setObjectName(QStringLiteral("editorMenu"));
  actions << menu_;
  scaffold_->setActions(actions);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scaffold_);
  connect(scaffold_, &PageScaffold::backRequested, this, [self] {
    if (self) self->leave();
  });

  // Unsaved text holds a quit back for one question.
  if (!readOnly())
    UnsavedText::track(this, [self] { return self && (self->editor_->differsFromInitial() ||
                                                      self->title_->text() != self->args_.title); });

  // The save button's check waits for a pause in the typing.
  saveCheck_ = new QTimer(this);
  saveCheck_->setSingleShot(true);
  saveCheck_->setInterval(kSaveCheckMs);
  connect(saveCheck_, &QTimer::timeout, this, &TextEditorPage::refreshSaveButton);
  // Connected after the editor and title got their first contents, so filling them does not start
  // the check. qOverload<> picks the start() without arguments, which keeps the interval set above
  // and begins the wait anew when the timer is already running.
  connect(editor_, &CodeEditor::textChanged, saveCheck_, qOverload<>(&QTimer::start));
  connect(title_, &QLineEdit::textChanged, saveCheck_, qOverload<>(&QTimer::start));

  findDelay_ = new QTimer(this);
  findDelay_->setSingleShot(true);
  findDelay_->setInterval(kFindDelayMs);
  connect(findDelay_, &QTimer::timeout, this, &TextEditorPage::runFind);
  connect(findField_, &QLineEdit::textChanged, findDelay_, qOverload<>(&QTimer::start));
  connect(caseToggle_, &QToolButton::toggled, this, &TextEditorPage::runFind);
  connect(regexToggle_, &QToolButton::toggled, this, &TextEditorPage::runFind);
  connect(findField_, &QLineEdit::returnPressed, this, [self] {
    if (self) self->moveMatch(true);
  });
}

// Compares with the starting state rather than noting that something was typed, so a title changed
// and then typed back turns the button off again.
void TextEditorPage::refreshSaveButton() {
  if (!save_) return;
  const bool textChanged = editor_->differsFromInitial();
  save_->setEnabled(textChanged || title_->text() != args_.title);
}

QList<std::pair<QString, bool>> TextEditorPage::menuEntries() const {
  QList<std::pair<QString, bool>> entries{{QStringLiteral("search"), true},
                                          {QStringLiteral("undo"), editor_->canUndo()},
                                          {QStringLiteral("redo"), editor_->canRedo()}};
  if (args_.externalFetchAllowed && !readOnly()) {
    // An import without its function is still listed, but marked as not enabled.
    entries.append({QStringLiteral("externalFetch/importUrl"), bool(args_.fetchUrl)});
    entries.append({QStringLiteral("externalFetch/importFile"), bool(args_.pickFile)});
  }
  return entries;
}

// Takes the keys that menuEntries hands out; other keys do nothing. The imports are started and
// not awaited, as they report their failures themselves.
void TextEditorPage::runMenuEntry(const QString& key) {
  if (key == QStringLiteral("search")) openFind();
  else if (key == QStringLiteral("undo")) editor_->undo();
  else if (key == QStringLiteral("redo")) editor_->redo();
  else if (key == QStringLiteral("externalFetch/importUrl")) importFromUrl();
  else if (key == QStringLiteral("externalFetch/importFile")) importFromFile();
}

void TextEditorPage::openFind() {
  findPanel_->show();
  findField_->setFocus();
  // With the old pattern selected, the first key typed replaces it.
  findField_->selectAll();
}

// setChecked starts a search by itself only when the state changes, so the last call covers
// options that were already set. Up to three runs can start; the generation number makes the last
// one count.
void TextEditorPage::setFindOptions(bool caseSensitive, bool regex) {
  caseToggle_->setChecked(caseSensitive);
  regexToggle_->setChecked(regex);
  runFind();
}

void TextEditorPage::runFind() {
  // A toggle may come while a typed change still waits; without the stop the same search would run
  // twice.
  findDelay_->stop();
  const quint64 generation = ++*findGeneration_;
  const QString pattern = findField_->text();
  const bool cs = caseToggle_->isChecked();
  const bool re = regexToggle_->isChecked();
  // A copy of the text goes to the worker; the page only takes the newest answer.
  const QString snapshot = editor_->text();
  QPointer<TextEditorPage> self(this);
  std::shared_ptr<quint64> current = findGeneration_;
  // The lambda captures nothing: the coroutine outlives this call, and its parameters are copied
  // into its own frame while captures would go with the lambda.
  [](QPointer<TextEditorPage> page, std::shared_ptr<quint64> latest, quint64 mine, QString text, QString what,
     bool caseSensitive, bool regex) -> QCoro::Task<void> {
    auto counting = runOnWorker([text = std::move(text), what, caseSensitive, regex] {
      return countMatches(text, what, caseSensitive, regex);
    });
    const FindResult result = co_await std::move(counting);
    // The page is tested first, as the lines below write to it. A newer runFind has raised the
    // shared number, so with `mine` 4 and `latest` 5 this answer is dropped.
    if (!page || *latest != mine) co_return;
    page->found_ = result;
    page->current_ = result.valid && result.count > 0 ? 1 : 0;
    const bool any = result.valid && result.count > 0;
    page->previous_->setEnabled(any);
    page->next_->setEnabled(any);
    page->findResult_->setText(findResultText(result, page->current_));
    if (any) page->editor_->findMatch(what, regex, caseSensitive, true, true);
    emit page->findCounted();
  }(self, current, generation, snapshot, pattern, cs, re);
}

// Steps through the matches of the last count that landed; without one there is no position to
// move.
void TextEditorPage::moveMatch(bool forward) {
  if (!found_ || !found_->valid || found_->count == 0) return;
  const bool regex = regexToggle_->isChecked();
  const bool cs = caseToggle_->isChecked();
  // The number moves only when the editor did, so the label stays in step with the selection.
  if (!editor_->findMatch(findField_->text(), regex, cs, forward)) return;
  // Positions run from 1 to count and wrap. With 3 matches, forward from 3 gives 3 % 3 + 1 = 1,
  // and back from 1 gives (1 + 3 - 2) % 3 + 1 = 3.
  current_ = forward ? current_ % found_->count + 1 : (current_ + found_->count - 2) % found_->count + 1;
  findResult_->setText(findResultText(found_, current_));
}

std::optional<QString> TextEditorPage::replaceWithImport(const QByteArray& bytes) {
  // The bound is in bytes, not characters, and is tested before decoding; a text of exactly
  // maxImportBytes still passes.
  if (bytes.size() > args_.maxImportBytes)
    return localizedMessage(QStringLiteral("The file is too large"), QStringLiteral("fileTooLarge"));
  // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
  // back for a next chunk.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() returns a lazy result and the work happens in the conversion to QString, so the type
  // must be spelled out for hasError() to know the outcome.
  const QString text = decoder.decode(bytes);
  if (decoder.hasError())
    return localizedMessage(QStringLiteral("The text is not valid UTF-8"), QStringLiteral("textNotUtf8"));
  // Reached only after both checks, so a refusal leaves the text alone. Empty input is valid and
  // empties the editor.
  editor_->replaceAllText(text);
  return std::nullopt;
}

QCoro::Task<void> TextEditorPage::importFromFile() {
  if (!args_.pickFile) co_return;
  QPointer<TextEditorPage> self(this);
  // A copy in the coroutine's frame, so the function lives on if the page is deleted while the
  // picker is open.
  auto picker = args_.pickFile;
  std::optional<QString> failure;
  std::optional<QByteArray> bytes;
  try {
    auto picking = picker();
    bytes = co_await std::move(picking);
  } catch (...) {
    // co_await is not allowed inside a catch block, so the message is kept and shown below.
    failure = describeGuardError(std::current_exception());
  }
  if (!self) co_return;
  // A cancelled picker leaves both `failure` and `bytes` empty, and the import ends without a tip.
  if (!failure && bytes) failure = self->replaceWithImport(*bytes);
  if (failure) {
    auto telling = showTipDialog(self.data(), *failure, nullptr, localizedMessage(QStringLiteral("Notice"), QStringLiteral("tip")), false);
    co_await std::move(telling);
  }
}

QCoro::Task<void> TextEditorPage::importFromUrl() {
  if (!args_.fetchUrl) co_return;
  QPointer<TextEditorPage> self(this);
  InputDialogSpec spec;
  spec.title = localizedMessage(QStringLiteral("Import"), QStringLiteral("import"));
  spec.labelText = localizedMessage(QStringLiteral("URL"), QStringLiteral("url"));
  spec.validator = [](const QString& text) { return urlValueError(text); };
  auto asking = showInputDialog(spec, self.data());
  const std::optional<QString> url = co_await std::move(asking);
  // No URL means that the dialog was cancelled. The page is tested before args_ is read again.
  if (!self || !url) co_return;
  auto fetch = self->args_.fetchUrl;
  std::optional<QString> failure;
  QByteArray body;
  try {
    auto fetching = fetch(*url);
    body = co_await std::move(fetching);
  } catch (...) {
    failure = describeGuardError(std::current_exception());
  }
  if (!self) co_return;
  // After a failed fetch `body` is still empty; importing it would wipe the text, so the failure
  // is tested first.
  if (!failure) failure = self->replaceWithImport(body);
  if (failure) {
    auto telling = showTipDialog(self.data(), *failure, nullptr, localizedMessage(QStringLiteral("Notice"), QStringLiteral("tip")), false);
    co_await std::move(telling);
  }
}

// Only asks and signals; closing the page is up to the receiver of closeRequested. The title and
// text are read before the wait, so onLeave judges them as they were at the back request.
QCoro::Task<void> TextEditorPage::leave() {
  QPointer<TextEditorPage> self(this);
  if (args_.onLeave) {
    auto asking = args_.onLeave(this, title_->text(), editor_->text());
    const bool ok = co_await std::move(asking);
    if (!self || !ok) co_return;
  }
  emit self->closeRequested();
}

}  // namespace quorvex
