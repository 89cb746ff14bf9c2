// The editing control on QScintilla: YAML, JavaScript or JSON highlighting in
// one light theme, line numbers and folding, no wrapping, undo and redo.
// Styling past what is on screen is left to short slices between events, so
// a long text opens without a stall.
#include <Qsci/qscilexerjavascript.h>
#include <Qsci/qscilexerjson.h>
#include <Qsci/qscilexeryaml.h>
#include <Qsci/qsciscintilla.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

#include "abi/code_editor.h"

namespace {

using quorvex::code_editor_abi::CodeEditorEngine;
using quorvex::code_editor_abi::Language;

// The editor's own light theme: it stays light in the dark scheme too.
const QColor kBase(0x38, 0x3A, 0x42);
const QColor kPaper(0xFA, 0xFA, 0xFA);
const QColor kMuted(0xA0, 0xA1, 0xA7);  // comments and quotes, italic
const QColor kKeyword(0xA6, 0x26, 0xA4);
const QColor kNumber(0x98, 0x68, 0x01);
const QColor kKey(0xE4, 0x56, 0x49);
const QColor kOperator(0x01, 0x84, 0xBC);
const QColor kGutter(0xF0, 0xF0, 0xF0);

// Each lexer is created as a child of the passed parent, so Qt frees it with the control if
// setLanguage has not already replaced it.
QsciLexer* makeLexer(Language language, QObject* parent) {
  switch (language) {
    case Language::yaml: return new QsciLexerYAML(parent);
    case Language::javascript: return new QsciLexerJavaScript(parent);
    case Language::json: return new QsciLexerJSON(parent);
  }
  // Reached by a value outside the three enumerators, which the switch lets through. It gets YAML
  // instead of a null lexer, because applyTheme uses the lexer without a check.
  return new QsciLexerYAML(parent);
}

// One exception to the base look. An entry that leaves out the third value is upright:
// {QsciLexerYAML::Keyword, kKeyword} gives italic = false.
struct Styled {
  int style;
  QColor color;
  bool italic = false;
};

// Lists just the styles that differ from the base. A style missing here keeps the kBase colour and
// upright font that applyTheme gives the whole lexer first, so an empty list means plain text, not
// an error.
QList<Styled> stylesOf(Language language) {
  switch (language) {
    case Language::yaml:
      return {{QsciLexerYAML::Comment, kMuted, true},       {QsciLexerYAML::Keyword, kKeyword},
              {QsciLexerYAML::Number, kNumber},              {QsciLexerYAML::Identifier, kKey},
              {QsciLexerYAML::Reference, kOperator},         {QsciLexerYAML::DocumentDelimiter, kKeyword},
              {QsciLexerYAML::Operator, kOperator},          {QsciLexerYAML::TextBlockMarker, kMuted, true}};
    case Language::javascript:
      return {{QsciLexerJavaScript::Comment, kMuted, true},     {QsciLexerJavaScript::CommentLine, kMuted, true},
              {QsciLexerJavaScript::CommentDoc, kMuted, true},  {QsciLexerJavaScript::DoubleQuotedString, kMuted, true},
              {QsciLexerJavaScript::SingleQuotedString, kMuted, true},
              {QsciLexerJavaScript::Keyword, kKeyword},         {QsciLexerJavaScript::Number, kNumber},
              {QsciLexerJavaScript::Operator, kOperator}};
    case Language::json:
      return {{QsciLexerJSON::CommentLine, kMuted, true}, {QsciLexerJSON::CommentBlock, kMuted, true},
              {QsciLexerJSON::String, kMuted, true},      {QsciLexerJSON::Property, kKey},
              {QsciLexerJSON::Number, kNumber},           {QsciLexerJSON::Keyword, kKeyword},
              {QsciLexerJSON::Operator, kOperator}};
  }
  return {};
}

// Holds the control by raw pointer and deletes it in its destructor. The timer and the lexers are
// children of the control, so they need no clean-up of their own.
class ScintillaEngine final : public CodeEditorEngine {
 public:
  ScintillaEngine(QWidget* parent, std::function<void()> textChanged)
      : control_(new QsciScintilla(parent)), styler_(new QTimer(control_)) {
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
    // Width tracking widens the scroll range but does not shrink it, so it starts at one pixel. A
    // larger start would leave a horizontal scroll bar under short lines.
    control_->setScrollWidth(1);
    control_->setScrollWidthTracking(true);
    // Only what is on screen is styled at once; the rest in short slices
    // between events (the control's own idle styling takes up to 100 ms a go).
    control_->SendScintilla(QsciScintillaBase::SCI_SETIDLESTYLING, QsciScintillaBase::SC_IDLESTYLING_NONE);
    // A zero interval fires whenever the event loop has worked off its pending events, so typing
    // and painting get their turn between slices.
    styler_->setInterval(0);
    // The control is the context object, so the connection ends with it and the captured this is
    // not used after the control is gone.
    QObject::connect(styler_, &QTimer::timeout, control_, [this] { styleNextSlice(); });
    // An edit moves the end of the styled text back, so the timer must run again after it has
    // stopped itself. If there turns out to be nothing to style, the next tick stops it.
    QObject::connect(control_, &QsciScintilla::textChanged, styler_, [this] {
      if (!styler_->isActive()) styler_->start();
    });
    control_->SendScintilla(QsciScintillaBase::SCI_SETLAYOUTCACHE, QsciScintillaBase::SC_CACHE_PAGE);
    control_->setContextMenuPolicy(Qt::NoContextMenu);
    // An empty std::function would throw when called, so it is not connected. Being connected
    // last, the caller's function runs after the styler has been woken.
    if (textChanged) QObject::connect(control_, &QsciScintilla::textChanged, control_, std::move(textChanged));
  }

  // The control and its timer go with the engine.
  ~ScintillaEngine() override { delete control_; }

  QWidget* widget() override { return control_; }
  QWidget* viewport() override { return control_->viewport(); }

  // The old lexer is deleted after the new one is attached, so the control is not left pointing at
  // a freed lexer. On the first call old is null and the delete does nothing. A change of language
  // does not alter the text, so the timer is started here by hand.
  void setLanguage(Language language, const QFont& font) override {
    QsciLexer* old = control_->lexer();
    control_->setLexer(makeLexer(language, control_));
    delete old;
    // Must follow setLexer: applyTheme fetches the lexer from the control and writes the colours
    // into it.
    applyTheme(language, font);
    styler_->start();
  }

  // Until setLanguage has run there is no lexer, and the control's own font is the answer.
  QFont textFont() const override {
    QsciLexer* lexer = control_->lexer();
    return lexer ? lexer->defaultFont() : control_->font();
  }

  // For loading a document: with the undo history emptied and the modified flag cleared, undo
  // cannot go back to what was there before, and isModified reports false until an edit.
  void setInitialText(const QString& text) override {
    control_->setText(text);
    control_->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    control_->setModified(false);
    control_->setCursorPosition(0, 0);
  }

  // Unlike setInitialText this keeps the history. The removal and the insertion share one undo
  // action, so a single undo brings the old text back instead of stopping at an empty editor.
  void replaceAllText(const QString& text) override {
    control_->beginUndoAction();
    control_->selectAll(true);
    control_->removeSelectedText();
    control_->insert(text);
    control_->endUndoAction();
    control_->setCursorPosition(0, 0);
  }

  void insertText(const QString& text) override { control_->insert(text); }
  QString text() const override { return control_->text(); }
  // Counts bytes, not characters: the control holds UTF-8, so "é" adds 2. The styling positions
  // use the same unit, which lets fullyStyled and styleNextSlice compare them directly.
  qsizetype textLength() const override { return control_->length(); }
  bool isModified() const override { return control_->isModified(); }
  void setReadOnly(bool readOnly) override { control_->setReadOnly(readOnly); }
  bool isReadOnly() const override { return control_->isReadOnly(); }
  bool canUndo() const override { return control_->isUndoAvailable(); }
  bool canRedo() const override { return control_->isRedoAvailable(); }
  void undo() override { control_->undo(); }
  void redo() override { control_->redo(); }
  bool hasSelectedText() const override { return control_->hasSelectedText(); }
  QString selectedText() const override { return control_->selectedText(); }
  void copy() override { control_->copy(); }
  void paste() override { control_->paste(); }
  void cut() override { control_->cut(); }
  void selectAll() override { control_->selectAll(true); }

  bool findFrom(const QString& what, bool regex, bool caseSensitive, bool forward, int line, int index) override {
    // The two fixed arguments turn whole-word matching off and wrapping on, so a search that
    // reaches the end carries on from the other side.
    return control_->findFirst(what, regex, caseSensitive, false, true, forward, line, index);
  }

  void position(bool selectionStart, int* line, int* index) const override {
    // Without a selection getSelection fills in -1, hence the check. In the other cases the caret
    // is reported, which may sit at either end of a selection.
    if (selectionStart && control_->hasSelectedText()) {
      int endLine = 0, endIndex = 0;
      control_->getSelection(line, index, &endLine, &endIndex);
      return;
    }
    control_->getCursorPosition(line, index);
  }

  bool fullyStyled() const override {
    // An empty text counts as fully styled, since 0 >= 0.
    return control_->SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED) >= control_->length();
  }

 private:
  void applyTheme(Language language, const QFont& font) {
    QsciLexer* lexer = control_->lexer();
    lexer->setDefaultFont(font);
    lexer->setDefaultColor(kBase);
    lexer->setDefaultPaper(kPaper);
    // Style -1 addresses all styles of the lexer at once. These three calls must come before the
    // loop, or they would overwrite the exceptions it sets.
    lexer->setFont(font, -1);
    lexer->setColor(kBase, -1);
    lexer->setPaper(kPaper, -1);
    for (const Styled& s : stylesOf(language)) {
      lexer->setColor(s.color, s.style);
      // A fresh copy for each entry keeps the italics of one style, such as a YAML comment, from
      // carrying over to the next.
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

  // Styles the next slice of the text past what is styled, sized to stay
  // within a few milliseconds, until the end.
  void styleNextSlice() {
    const long styled = control_->SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED);
    const long length = control_->length();
    // The timer rests from here until the next text change or setLanguage starts it again.
    if (styled >= length) {
      styler_->stop();
      return;
    }
    QElapsedTimer took;
    took.start();
    control_->SendScintilla(QsciScintillaBase::SCI_COLOURISE, styled, long(std::min<qint64>(length, styled + slice_)));
    // Aim at about 8 ms a slice.
    const qint64 ms = std::max<qint64>(1, took.elapsed());
    // Scales the slice by how long the last one took: 65536 bytes in 16 ms give 65536 * 8 / 16 =
    // 32768 next, and in 2 ms 262144. The floor of 1 ms above avoids a division by zero, and the
    // clamp keeps one odd measurement from making the slice tiny or huge.
    slice_ = std::clamp<qint64>(slice_ * 8 / ms, 4 * 1024, 1024 * 1024);
  }

  // Must stay declared before styler_: members are initialised in this order, and the timer takes
  // the control as its parent.
  QsciScintilla* control_;
  QTimer* styler_;
  // Bytes to style in the next tick. It is kept between runs, so a later text starts with the size
  // already learned.
  qint64 slice_ = 64 * 1024;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) CodeEditorEngine* quorvex_code_editor_create(
    int version, QWidget* parent, std::function<void()> textChanged) {
  // Checked before anything is built, so a host with another interface version gets null and no
  // half-usable object.
  if (version != quorvex::code_editor_abi::kCodeEditorAbiVersion) return nullptr;
  // The caller receives the object from a plain new and has to delete it, which also removes the
  // control.
  return new ScintillaEngine(parent, std::move(textChanged));
}
