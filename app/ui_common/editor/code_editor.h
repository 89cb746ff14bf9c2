#pragma once
// The code editor of the editor pages, on QScintilla: YAML, JavaScript or
// JSON highlighting in one light theme, JetBrains Mono, line numbers and
// folding, no wrapping, undo and redo, and a read-only mode. Styling past
// what is on screen is left to the control's idle time, so a long text
// opens without a stall; whether the text changed is answered from the
// modified flag and the length before anything compares content.
//
//   auto* editor = new CodeEditor(CodeLanguage::yaml);
//   editor->setInitialText(text);          // one undo history from here
//   editor->replaceAllText(imported);      // one undo step
#include <QString>
#include <QStringList>
#include <QWidget>

class QsciScintilla;
class QTimer;

namespace quorvex {

enum class CodeLanguage { yaml, javascript, json };

// "yaml", "javascript", "json".
QString codeLanguageName(CodeLanguage language);

class CodeEditor : public QWidget {
  Q_OBJECT
 public:
  explicit CodeEditor(CodeLanguage language, QWidget* parent = nullptr);

  void setLanguage(CodeLanguage language);
  CodeLanguage language() const { return language_; }
  // Loads the text as the unchanged starting point (no undo step, clean).
  void setInitialText(const QString& text);
  // Replaces the whole text as one undo step; the caret goes to the start.
  void replaceAllText(const QString& text);
  QString text() const;
  qsizetype textLength() const;
  // Differs from the starting text: the modified flag first, then the
  // length, and only then the content.
  bool differsFromInitial() const;

  void setReadOnly(bool readOnly);
  bool isReadOnly() const;
  bool canUndo() const;
  bool canRedo() const;
  void undo();
  void redo();

  // The context menu's entries for the present selection: "copy", "paste",
  // "cut", "selectAll", each only when it applies.
  QStringList contextMenuKeys() const;
  void runContextAction(const QString& key);

  QsciScintilla* control() const { return control_; }
  // Whether the whole text has been styled.
  bool fullyStyled() const;

 signals:
  void textChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyTheme();
  // Styles the next slice of the text past what is styled, sized to stay
  // within a few milliseconds, until the end.
  void styleNextSlice();
  void showContextMenu(const QPoint& globalPos);

  QsciScintilla* control_;
  CodeLanguage language_;
  QString initial_;
  QTimer* styler_;
  qint64 slice_ = 64 * 1024;
};

}  // namespace quorvex
