/*
 * Wraps a text control behind one engine interface, so the editor widget works the same whether
 * the highlighting module loads or not. The constructor tries the module's factory and falls back
 * to a plain text box; after that, calls for text, undo, search and clipboard go to whichever
 * engine was chosen. The widget itself adds the comparison with the starting text, the start point
 * of a search, and the context menu, which it opens from events caught on the engine's viewport.
 * Lengths are counted in UTF-8 bytes throughout.
 */
#include "ui_common/editor/code_editor.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLibrary>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBlock>
#include <QVBoxLayout>

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "plugins/abi/code_editor.h"
#include "ui_common/page/popup_menu.h"
#include "ui_common/theme/theme.h"

namespace quorvex {
namespace {

using code_editor_abi::CodeEditorEngine;
using code_editor_abi::Language;

QFont editorFont() {
  QFont font(QStringLiteral("JetBrains Mono"));
  // If the family is not installed, the hint steers Qt to a fixed-width substitute.
  font.setStyleHint(QFont::Monospace);
  // The theme's fonts are sized in pixels; their point size reads -1.
  const QFont body = Theme::current().font(TextRole::bodyMedium);
  if (body.pixelSize() > 0) font.setPixelSize(body.pixelSize());
  else font.setPointSizeF(body.pointSizeF());
  return font;
}

Language abiLanguage(CodeLanguage language) {
  switch (language) {
    case CodeLanguage::yaml: return Language::yaml;
    case CodeLanguage::javascript: return Language::javascript;
    case CodeLanguage::json: return Language::json;
  }
  // Reached only for a value outside the enumerators, which is treated as yaml.
  return Language::yaml;
}

// The module's factory, looked up once; none when it is missing or of
// another build (logged once).
CodeEditorCreate moduleFactory() {
  // A failed lookup is remembered as well: the null stays for the life of the process, and the
  // warning is not repeated for each editor.
  static const CodeEditorCreate factory = [] {
    QLibrary module(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libquorvex_code_editor.so")));
    // Its code stays mapped for the rest of the process.
    module.setLoadHints(QLibrary::PreventUnloadHint);
    // resolve loads the library on demand, so the load hint has to be set before this call.
    auto create = reinterpret_cast<CodeEditorCreate>(module.resolve(code_editor_abi::kCodeEditorCreateSymbol));
    if (!create)
      appLog(QStringLiteral("[editor] the code editor module did not load (%1); editors show plain text")
                 .arg(module.errorString()),
             LogLevel::warning);
    return create;
  }();
  return factory;
}

// Without the module: a plain text box with the same behaviour, unhighlighted.
class PlainEngine final : public CodeEditorEngine {
 public:
  // The box is the connection's context, so the callback is dropped with it. An empty function is
  // not connected, since calling one throws.
  PlainEngine(QWidget* parent, std::function<void()> textChanged) : edit_(new QPlainTextEdit(parent)) {
    edit_->setObjectName(QStringLiteral("codeEditorControl"));
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The box's own menu is off because CodeEditor opens its menu from the viewport's events.
    edit_->setContextMenuPolicy(Qt::NoContextMenu);
    if (textChanged) QObject::connect(edit_, &QPlainTextEdit::textChanged, edit_, std::move(textChanged));
  }
  // The engine is a member of CodeEditor, so this runs before the QWidget base deletes its
  // children. The box leaves its parent's child list here and is not deleted twice.
  ~PlainEngine() override { delete edit_; }

  QWidget* widget() override { return edit_; }
  QWidget* viewport() override { return edit_->viewport(); }
  void setLanguage(Language, const QFont& font) override { edit_->setFont(font); }
  QFont textFont() const override { return edit_->font(); }
  void setInitialText(const QString& text) override {
    edit_->setPlainText(text);
    // Makes the loaded text the baseline for isModified, which differsFromInitial asks first.
    edit_->document()->setModified(false);
    edit_->moveCursor(QTextCursor::Start);
  }
  void replaceAllText(const QString& text) override {
    // Replacing through one edit block keeps the undo history, so a single undo brings back the
    // old text. setPlainText would clear that history.
    QTextCursor cursor(edit_->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
    edit_->moveCursor(QTextCursor::Start);
  }
  void insertText(const QString& text) override { edit_->insertPlainText(text); }
  QString text() const override { return edit_->toPlainText(); }
  // Bytes, not characters: "é" counts as 2. Callers compare this with UTF-8 sizes, so a count of
  // QChars would give wrong answers for text beyond ASCII.
  qsizetype textLength() const override { return edit_->toPlainText().toUtf8().size(); }
  bool isModified() const override { return edit_->document()->isModified(); }
  void setReadOnly(bool readOnly) override { edit_->setReadOnly(readOnly); }
  bool isReadOnly() const override { return edit_->isReadOnly(); }
  bool canUndo() const override { return edit_->document()->isUndoAvailable(); }
  bool canRedo() const override { return edit_->document()->isRedoAvailable(); }
  void undo() override { edit_->undo(); }
  void redo() override { edit_->redo(); }
  bool hasSelectedText() const override { return edit_->textCursor().hasSelection(); }
  QString selectedText() const override {
    // Qt marks line breaks in a selection with U+2029, three bytes in UTF-8 against one for a
    // newline. Without the replacement, a selection of several lines would never match textLength.
    return edit_->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  }
  void copy() override { edit_->copy(); }
  void paste() override { edit_->paste(); }
  void cut() override { edit_->cut(); }
  void selectAll() override { edit_->selectAll(); }
  // Selects the next match from a zero-based line and index, wrapping around once. On failure the
  // cursor and selection stay as they were.
  bool findFrom(const QString& what, bool regex, bool caseSensitive, bool forward, int line, int index) override {
    QTextDocument* document = edit_->document();
    const QTextBlock block = document->findBlockByNumber(line);
    // A line past the end of the document starts the search at 0.
    const int from = block.isValid() ? block.position() + index : 0;
    QTextDocument::FindFlags flags;
    if (caseSensitive) flags |= QTextDocument::FindCaseSensitively;
    if (!forward) flags |= QTextDocument::FindBackward;
    auto find = [&](int at) {
      if (regex) {
        QRegularExpression pattern(what, caseSensitive ? QRegularExpression::NoPatternOption
                                                       : QRegularExpression::CaseInsensitiveOption);
        return document->find(pattern, at, flags);
      }
      return document->find(what, at, flags);
    };
    QTextCursor found = find(from);
    // Nothing was found on the way to the edge, so the search starts over at the opposite one: at
    // 0 going forward, at the end of the text going backward. characterCount includes the final
    // paragraph separator, hence the minus one.
    if (found.isNull()) found = find(forward ? 0 : document->characterCount() - 1);
    if (found.isNull()) return false;
    edit_->setTextCursor(found);
    return true;
  }
  void position(bool selectionStart, int* line, int* index) const override {
    const QTextCursor cursor = edit_->textCursor();
    // Without a selection, both variants give the cursor position.
    const int at = selectionStart && cursor.hasSelection() ? cursor.selectionStart() : cursor.position();
    const QTextBlock block = edit_->document()->findBlock(at);
    *line = block.blockNumber();
    *index = at - block.position();
  }
  bool fullyStyled() const override { return true; }

 private:
  QPlainTextEdit* edit_;
};

}  // namespace

QString codeLanguageName(CodeLanguage language) {
  switch (language) {
    case CodeLanguage::yaml: return QStringLiteral("yaml");
    case CodeLanguage::javascript: return QStringLiteral("javascript");
    case CodeLanguage::json: return QStringLiteral("json");
  }
  return {};
}

CodeEditor::CodeEditor(CodeLanguage language, QWidget* parent) : QWidget(parent), language_(language) {
  auto changed = [this] { emit textChanged(); };
  // The factory may also return null for this ABI version, in which case the plain engine below
  // takes over.
  if (CodeEditorCreate create = moduleFactory())
    engine_.reset(create(code_editor_abi::kCodeEditorAbiVersion, this, changed));
  // Must be read before the fallback fills engine_; afterwards the pointer is set in both cases.
  highlighted_ = engine_ != nullptr;
  if (!engine_) engine_ = std::make_unique<PlainEngine>(this, changed);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(engine_->widget());
  // Scroll areas get their mouse and menu events on the viewport, so a filter on the control
  // itself would miss them.
  engine_->viewport()->installEventFilter(this);
  setLanguage(language);
}

CodeEditor::~CodeEditor() = default;

void CodeEditor::setLanguage(CodeLanguage language) {
  language_ = language;
  // The font is built again on each call, so setting the same language once more picks up the
  // theme's current size.
  engine_->setLanguage(abiLanguage(language), editorFont());
}

QFont CodeEditor::textFont() const { return engine_->textFont(); }
QWidget* CodeEditor::control() const { return engine_->widget(); }
bool CodeEditor::fullyStyled() const { return engine_->fullyStyled(); }

void CodeEditor::setInitialText(const QString& text) {
  // Stored first because the plain engine emits textChanged while the text is being set; a
  // listener that calls differsFromInitial then compares with the new text.
  initial_ = text;
  engine_->setInitialText(text);
}

void CodeEditor::replaceAllText(const QString& text) { engine_->replaceAllText(text); }
void CodeEditor::insertText(const QString& text) { engine_->insertText(text); }
QString CodeEditor::text() const { return engine_->text(); }
qsizetype CodeEditor::textLength() const { return engine_->textLength(); }

// Goes from the cheapest check to the dearest. Typing "a" and deleting it leaves the control
// modified with equal lengths, so the full comparison answers false. "abc" changed to "abd" also
// has equal lengths, and there it answers true.
bool CodeEditor::differsFromInitial() const {
  if (!engine_->isModified()) return false;
  // The control counts UTF-8 bytes; the starting text's count is its own.
  if (engine_->textLength() != initial_.toUtf8().size()) return true;
  return engine_->text() != initial_;
}

void CodeEditor::setReadOnly(bool readOnly) { engine_->setReadOnly(readOnly); }
bool CodeEditor::isReadOnly() const { return engine_->isReadOnly(); }
bool CodeEditor::canUndo() const { return engine_->canUndo(); }
bool CodeEditor::canRedo() const { return engine_->canRedo(); }
void CodeEditor::undo() { engine_->undo(); }
void CodeEditor::redo() { engine_->redo(); }

bool CodeEditor::findMatch(const QString& what, bool regex, bool caseSensitive, bool forward, bool fromStart) {
  int line = 0, index = 0;
  if (!fromStart) engine_->position(!forward, &line, &index);
  return engine_->findFrom(what, regex, caseSensitive, forward, line, index);
}

// Lists the actions that would have an effect now. A read-only editor with text but no selection
// offers only selectAll; an empty read-only one offers nothing.
QStringList CodeEditor::contextMenuKeys() const {
  QStringList keys;
  const bool selected = engine_->hasSelectedText();
  const bool readOnly = engine_->isReadOnly();
  if (selected) keys << QStringLiteral("copy");
  if (!readOnly) keys << QStringLiteral("paste");
  if (selected && !readOnly) keys << QStringLiteral("cut");
  const qsizetype length = engine_->textLength();
  // A selection is part of the text, so equal byte counts mean that all of it is selected. This
  // avoids comparing the contents.
  const bool whole = selected && engine_->selectedText().toUtf8().size() == length;
  if (length > 0 && !whole) keys << QStringLiteral("selectAll");
  return keys;
}

// An unknown key does nothing.
void CodeEditor::runContextAction(const QString& key) {
  if (key == QStringLiteral("copy")) engine_->copy();
  else if (key == QStringLiteral("paste")) engine_->paste();
  else if (key == QStringLiteral("cut")) engine_->cut();
  else if (key == QStringLiteral("selectAll")) engine_->selectAll();
}

bool CodeEditor::eventFilter(QObject* watched, QEvent* event) {
  if (engine_ && watched == engine_->viewport() && event->type() == QEvent::ContextMenu) {
    showContextMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
    // Consumes the event so that the control does not handle it as well.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void CodeEditor::showContextMenu(const QPoint& globalPos) {
  static const QList<std::pair<QString, QString>> kLabels{{QStringLiteral("copy"), QStringLiteral("Copy")},
                                                          {QStringLiteral("paste"), QStringLiteral("Paste")},
                                                          {QStringLiteral("cut"), QStringLiteral("Cut")},
                                                          {QStringLiteral("selectAll"), QStringLiteral("Select all")}};
  const QStringList keys = contextMenuKeys();
  if (keys.isEmpty()) return;
  QList<PopupMenuItemSpec> items;
  // The menu's actions can run after the editor is destroyed, so they check a guarded pointer
  // first.
  QPointer<CodeEditor> self(this);
  // The label table sets the order of the items; the keys only decide which of them appear.
  for (const auto& [key, english] : kLabels) {
    if (!keys.contains(key)) continue;
    items.append({localizedMessage(english, key), std::nullopt, [self, key = key] {
                    if (self) self->runContextAction(key);
                  }});
  }
  QWidget* viewport = engine_->viewport();
  // The menu is opened relative to the viewport, so the global point is converted to its
  // coordinates.
  openPopupMenu(viewport, items, viewport->mapFromGlobal(globalPos));
}

}  // namespace quorvex
