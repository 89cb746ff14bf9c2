#include "ui_common/editor/code_editor.h"

#include <Qsci/qscilexerjavascript.h>
#include <Qsci/qscilexerjson.h>
#include <Qsci/qscilexeryaml.h>
#include <Qsci/qsciscintilla.h>

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/page/popup_menu.h"
#include "ui_common/theme/theme.h"

namespace quorvex {
namespace {

// The editor's own light theme: it stays light in the dark scheme too.
const QColor kBase(0x38, 0x3A, 0x42);
const QColor kPaper(0xFA, 0xFA, 0xFA);
const QColor kMuted(0xA0, 0xA1, 0xA7);  // comments and quotes, italic
const QColor kKeyword(0xA6, 0x26, 0xA4);
const QColor kNumber(0x98, 0x68, 0x01);
const QColor kKey(0xE4, 0x56, 0x49);
const QColor kOperator(0x01, 0x84, 0xBC);
const QColor kGutter(0xF0, 0xF0, 0xF0);

QFont editorFont() {
  QFont font(QStringLiteral("JetBrains Mono"));
  font.setStyleHint(QFont::Monospace);
  // The theme's fonts are sized in pixels; their point size reads -1.
  const QFont body = Theme::current().font(TextRole::bodyMedium);
  if (body.pixelSize() > 0) font.setPixelSize(body.pixelSize());
  else font.setPointSizeF(body.pointSizeF());
  return font;
}

QsciLexer* makeLexer(CodeLanguage language, QObject* parent) {
  switch (language) {
    case CodeLanguage::yaml: return new QsciLexerYAML(parent);
    case CodeLanguage::javascript: return new QsciLexerJavaScript(parent);
    case CodeLanguage::json: return new QsciLexerJSON(parent);
  }
  return new QsciLexerYAML(parent);
}

struct Styled {
  int style;
  QColor color;
  bool italic = false;
};

QList<Styled> stylesOf(CodeLanguage language) {
  switch (language) {
    case CodeLanguage::yaml:
      return {{QsciLexerYAML::Comment, kMuted, true},       {QsciLexerYAML::Keyword, kKeyword},
              {QsciLexerYAML::Number, kNumber},              {QsciLexerYAML::Identifier, kKey},
              {QsciLexerYAML::Reference, kOperator},         {QsciLexerYAML::DocumentDelimiter, kKeyword},
              {QsciLexerYAML::Operator, kOperator},          {QsciLexerYAML::TextBlockMarker, kMuted, true}};
    case CodeLanguage::javascript:
      return {{QsciLexerJavaScript::Comment, kMuted, true},     {QsciLexerJavaScript::CommentLine, kMuted, true},
              {QsciLexerJavaScript::CommentDoc, kMuted, true},  {QsciLexerJavaScript::DoubleQuotedString, kMuted, true},
              {QsciLexerJavaScript::SingleQuotedString, kMuted, true},
              {QsciLexerJavaScript::Keyword, kKeyword},         {QsciLexerJavaScript::Number, kNumber},
              {QsciLexerJavaScript::Operator, kOperator}};
    case CodeLanguage::json:
      return {{QsciLexerJSON::CommentLine, kMuted, true}, {QsciLexerJSON::CommentBlock, kMuted, true},
              {QsciLexerJSON::String, kMuted, true},      {QsciLexerJSON::Property, kKey},
              {QsciLexerJSON::Number, kNumber},           {QsciLexerJSON::Keyword, kKeyword},
              {QsciLexerJSON::Operator, kOperator}};
  }
  return {};
}

}  // namespace

QString codeLanguageName(CodeLanguage language) {
  switch (language) {
    case CodeLanguage::yaml: return QStringLiteral("yaml");
    case CodeLanguage::javascript: return QStringLiteral("javascript");
    case CodeLanguage::json: return QStringLiteral("json");
  }
  return {};
}

CodeEditor::CodeEditor(CodeLanguage language, QWidget* parent)
    : QWidget(parent), control_(new QsciScintilla(this)), language_(language) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(control_);
  control_->setObjectName(QStringLiteral("codeEditorControl"));
  control_->setUtf8(true);
  control_->setWrapMode(QsciScintilla::WrapNone);
  control_->setMarginType(0, QsciScintilla::NumberMargin);
  control_->setMarginLineNumbers(0, true);
  control_->setFolding(QsciScintilla::BoxedTreeFoldStyle, 1);
  control_->setTabWidth(2);
  control_->setIndentationsUseTabs(false);
  control_->setAutoIndent(true);
  control_->setCaretLineVisible(false);
  control_->setScrollWidth(1);
  control_->setScrollWidthTracking(true);
  // Only what is on screen is styled at once; the rest in short slices
  // between events (the control's own idle styling takes up to 100 ms a go).
  control_->SendScintilla(QsciScintillaBase::SCI_SETIDLESTYLING, QsciScintillaBase::SC_IDLESTYLING_NONE);
  styler_ = new QTimer(this);
  styler_->setInterval(0);
  connect(styler_, &QTimer::timeout, this, &CodeEditor::styleNextSlice);
  connect(control_, &QsciScintilla::textChanged, styler_, [this] {
    if (!styler_->isActive()) styler_->start();
  });
  control_->SendScintilla(QsciScintillaBase::SCI_SETLAYOUTCACHE, QsciScintillaBase::SC_CACHE_PAGE);
  control_->setContextMenuPolicy(Qt::NoContextMenu);
  control_->viewport()->installEventFilter(this);
  connect(control_, &QsciScintilla::textChanged, this, &CodeEditor::textChanged);
  setLanguage(language);
}

void CodeEditor::setLanguage(CodeLanguage language) {
  language_ = language;
  QsciLexer* old = control_->lexer();
  control_->setLexer(makeLexer(language, control_));
  delete old;
  applyTheme();
  styler_->start();
}

void CodeEditor::applyTheme() {
  QsciLexer* lexer = control_->lexer();
  const QFont font = editorFont();
  lexer->setDefaultFont(font);
  lexer->setDefaultColor(kBase);
  lexer->setDefaultPaper(kPaper);
  lexer->setFont(font, -1);
  lexer->setColor(kBase, -1);
  lexer->setPaper(kPaper, -1);
  for (const Styled& s : stylesOf(language_)) {
    lexer->setColor(s.color, s.style);
    QFont styled = font;
    styled.setItalic(s.italic);
    lexer->setFont(styled, s.style);
  }
  control_->setMarginsFont(font);
  control_->setMarginsBackgroundColor(kGutter);
  control_->setMarginsForegroundColor(kMuted);
  control_->setFoldMarginColors(kGutter, kGutter);
  control_->setMarginWidth(0, QStringLiteral("00000"));
  control_->setCaretForegroundColor(kBase);
  control_->setPaper(kPaper);
  control_->setColor(kBase);
}

bool CodeEditor::fullyStyled() const {
  return control_->SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED) >= control_->length();
}

void CodeEditor::styleNextSlice() {
  const long styled = control_->SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED);
  const long length = control_->length();
  if (styled >= length) {
    styler_->stop();
    return;
  }
  QElapsedTimer took;
  took.start();
  control_->SendScintilla(QsciScintillaBase::SCI_COLOURISE, styled, long(std::min<qint64>(length, styled + slice_)));
  // Aim at about 8 ms a slice.
  const qint64 ms = std::max<qint64>(1, took.elapsed());
  slice_ = std::clamp<qint64>(slice_ * 8 / ms, 4 * 1024, 1024 * 1024);
}

void CodeEditor::setInitialText(const QString& text) {
  initial_ = text;
  control_->setText(text);
  control_->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
  control_->setModified(false);
  control_->setCursorPosition(0, 0);
}

void CodeEditor::replaceAllText(const QString& text) {
  control_->beginUndoAction();
  control_->selectAll(true);
  control_->removeSelectedText();
  control_->insert(text);
  control_->endUndoAction();
  control_->setCursorPosition(0, 0);
}

QString CodeEditor::text() const { return control_->text(); }

qsizetype CodeEditor::textLength() const { return control_->length(); }

bool CodeEditor::differsFromInitial() const {
  if (!control_->isModified()) return false;
  // The control counts UTF-8 bytes; the starting text's count is its own.
  if (control_->length() != initial_.toUtf8().size()) return true;
  return control_->text() != initial_;
}

void CodeEditor::setReadOnly(bool readOnly) { control_->setReadOnly(readOnly); }
bool CodeEditor::isReadOnly() const { return control_->isReadOnly(); }
bool CodeEditor::canUndo() const { return control_->isUndoAvailable(); }
bool CodeEditor::canRedo() const { return control_->isRedoAvailable(); }
void CodeEditor::undo() { control_->undo(); }
void CodeEditor::redo() { control_->redo(); }

QStringList CodeEditor::contextMenuKeys() const {
  QStringList keys;
  const bool selected = control_->hasSelectedText();
  const bool readOnly = control_->isReadOnly();
  if (selected) keys << QStringLiteral("copy");
  if (!readOnly) keys << QStringLiteral("paste");
  if (selected && !readOnly) keys << QStringLiteral("cut");
  const qsizetype length = control_->length();
  const bool whole = selected && control_->selectedText().toUtf8().size() == length;
  if (length > 0 && !whole) keys << QStringLiteral("selectAll");
  return keys;
}

void CodeEditor::runContextAction(const QString& key) {
  if (key == QStringLiteral("copy")) control_->copy();
  else if (key == QStringLiteral("paste")) control_->paste();
  else if (key == QStringLiteral("cut")) control_->cut();
  else if (key == QStringLiteral("selectAll")) control_->selectAll(true);
}

bool CodeEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == control_->viewport() && event->type() == QEvent::ContextMenu) {
    showContextMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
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
  QPointer<CodeEditor> self(this);
  for (const auto& [key, english] : kLabels) {
    if (!keys.contains(key)) continue;
    items.append({localizedMessage(english, key), std::nullopt, [self, key = key] {
                    if (self) self->runContextAction(key);
                  }});
  }
  openPopupMenu(control_->viewport(), items, control_->viewport()->mapFromGlobal(globalPos));
}

}  // namespace quorvex
