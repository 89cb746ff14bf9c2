#pragma once
// The code editor of the editor pages: YAML, JavaScript or JSON highlighting
// in one light theme, JetBrains Mono, line numbers and folding, no wrapping,
// undo and redo, and a read-only mode. The control is QScintilla in the code
// editor module beside the client, loaded when the first editor is made (a
// plain text box stands in, unhighlighted, when the module is missing).
// Styling past what is on screen is left to idle slices, so a long text
// opens without a stall; whether the text changed is answered from the
// modified flag and the length before anything compares content.
//
//   auto* editor = new CodeEditor(CodeLanguage::yaml);
//   editor->setInitialText(text);          // one undo history from here
//   editor->replaceAllText(imported);      // one undo step
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

namespace quorvex {

namespace code_editor_abi {
class CodeEditorEngine;
}

enum class CodeLanguage { yaml, javascript, json };

// "yaml", "javascript", "json".
QString codeLanguageName(CodeLanguage language);

class CodeEditor : public QWidget {
  Q_OBJECT
 public:
  explicit CodeEditor(CodeLanguage language, QWidget* parent = nullptr);
  ~CodeEditor() override;

  void setLanguage(CodeLanguage language);
  CodeLanguage language() const { return language_; }
  // Loads the text as the unchanged starting point (no undo step, clean).
  void setInitialText(const QString& text);
  // Replaces the whole text as one undo step; the caret goes to the start.
  void replaceAllText(const QString& text);
  // Types `text` at the caret.
  void insertText(const QString& text);
  QString text() const;
  qsizetype textLength() const;
  // Differs from the starting text: the modified flag first, then the
  // length, and only then the content.
  bool differsFromInitial() const;
  // The font the text is written in.
  QFont textFont() const;

  void setReadOnly(bool readOnly);
  bool isReadOnly() const;
  bool canUndo() const;
  bool canRedo() const;
  void undo();
  void redo();

  // Selects the next (or previous) match after the caret, or from the start
  // with `fromStart`, wrapping at the end; false when there is none.
  bool findMatch(const QString& what, bool regex, bool caseSensitive, bool forward, bool fromStart = false);

  // The context menu's entries for the present selection: "copy", "paste",
  // "cut", "selectAll", each only when it applies.
  QStringList contextMenuKeys() const;
  void runContextAction(const QString& key);

  // The editing control (QScintilla's, from the module; a plain text box
  // without it).
  QWidget* control() const;
  // Whether the whole text has been styled.
  bool fullyStyled() const;
  // Whether the control is the module's (false: the plain stand-in).
  bool highlighted() const { return highlighted_; }

 signals:
  void textChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showContextMenu(const QPoint& globalPos);

  std::unique_ptr<code_editor_abi::CodeEditorEngine> engine_;
  CodeLanguage language_;
  QString initial_;
  bool highlighted_ = false;
};

}  // namespace quorvex
