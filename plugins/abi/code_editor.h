#pragma once
// The code editor module, libquorvex_code_editor.so beside the client: the
// editing control and the libraries it brings load the first time an editor
// opens, not at start. Unlike the C plug-ins it is C++ on both sides, built
// with the client from one tree; the version must match exactly.
//
//   auto create = reinterpret_cast<CodeEditorCreate>(library.resolve(kCodeEditorCreateSymbol));
//   CodeEditorEngine* engine = create(kCodeEditorAbiVersion, parent, onTextChanged);
#include <QFont>
#include <QString>
#include <functional>

class QWidget;

namespace quorvex::code_editor_abi {

inline constexpr int kCodeEditorAbiVersion = 1;
inline constexpr const char* kCodeEditorCreateSymbol = "quorvex_code_editor_create";

enum class Language { yaml, javascript, json };

// One editing control. Its widget is a child of the parent it was made
// with and goes with it; the engine itself is deleted by its holder.
class CodeEditorEngine {
 public:
  virtual ~CodeEditorEngine() = default;
  virtual QWidget* widget() = 0;
  // Where the mouse and the context menu land.
  virtual QWidget* viewport() = 0;
  // Highlighting for the language in the editor's own light theme, in `font`.
  virtual void setLanguage(Language language, const QFont& font) = 0;
  virtual QFont textFont() const = 0;
  // The text as the unchanged start: no undo step, not modified, caret at 0.
  virtual void setInitialText(const QString& text) = 0;
  // The whole text replaced as one undo step, caret at the start.
  virtual void replaceAllText(const QString& text) = 0;
  virtual void insertText(const QString& text) = 0;
  virtual QString text() const = 0;
  // In UTF-8 bytes.
  virtual qsizetype textLength() const = 0;
  virtual bool isModified() const = 0;
  virtual void setReadOnly(bool readOnly) = 0;
  virtual bool isReadOnly() const = 0;
  virtual bool canUndo() const = 0;
  virtual bool canRedo() const = 0;
  virtual void undo() = 0;
  virtual void redo() = 0;
  virtual bool hasSelectedText() const = 0;
  virtual QString selectedText() const = 0;
  virtual void copy() = 0;
  virtual void paste() = 0;
  virtual void cut() = 0;
  virtual void selectAll() = 0;
  // Selects the next match from (line, index), wrapping at the end.
  virtual bool findFrom(const QString& what, bool regex, bool caseSensitive, bool forward, int line,
                        int index) = 0;
  // The caret, or the selection's start when `selectionStart` and text is selected.
  virtual void position(bool selectionStart, int* line, int* index) const = 0;
  // Whether the whole text has been styled (the rest is styled in short
  // slices between events).
  virtual bool fullyStyled() const = 0;
};

}  // namespace quorvex::code_editor_abi

extern "C" {
// Null when `version` is not this module's.
typedef quorvex::code_editor_abi::CodeEditorEngine* (*CodeEditorCreate)(int version, QWidget* parent,
                                                                        std::function<void()> textChanged);
}
