#pragma once
// The page that shows or edits one text in the code editor: a title field,
// the save button (editable pages only), a menu with search, undo, redo and
// the imports, and the find panel. The save button follows the title and
// the text on a short timer, not on every keystroke; the find count runs on
// a worker over a copy of the text, and a result from an older search is
// dropped.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "ui_common/editor/code_editor.h"

class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

namespace quorvex {

class PageScaffold;
class TextEditorPage;

struct TextEditorArgs {
  QString title;
  QString content;
  CodeLanguage language = CodeLanguage::yaml;
  bool externalFetchAllowed = false;
  bool titleEditable = false;
  // Present: the page is editable and shows a save button.
  std::function<void(TextEditorPage*, QString title, QString text)> onSave;
  // Asked before the page closes; true lets it close.
  std::function<QCoro::Task<bool>(TextEditorPage*, QString title, QString text)> onLeave;
  // The imports: a file's bytes (none when cancelled) and a URL's body.
  std::function<QCoro::Task<std::optional<QByteArray>>()> pickFile;
  std::function<QCoro::Task<QByteArray>(QString url)> fetchUrl;
  // The largest text an import may bring.
  qint64 maxImportBytes = 1024 * 1024;
};

// The find panel's count: the matches of `pattern` in `text` (none for an
// empty or invalid pattern).
struct FindResult {
  int count = 0;
  bool valid = false;
};
FindResult countMatches(const QString& text, const QString& pattern, bool caseSensitive, bool regex);
// "none", or "<current>/<count>".
QString findResultText(const std::optional<FindResult>& result, int current);

class TextEditorPage : public QWidget {
  Q_OBJECT
 public:
  explicit TextEditorPage(TextEditorArgs args, QWidget* parent = nullptr);

  CodeEditor* editor() const { return editor_; }
  QLineEdit* titleField() const { return title_; }
  QToolButton* saveButton() const { return save_; }
  bool readOnly() const { return !args_.onSave; }
  // The menu's entries ("search", "undo", "redo", "externalFetch/importUrl",
  // "externalFetch/importFile"), with whether each is enabled.
  QList<std::pair<QString, bool>> menuEntries() const;
  void runMenuEntry(const QString& key);

  // Runs the save button's check now instead of on its timer.
  void refreshSaveButton();

  void openFind();
  QWidget* findPanel() const { return findPanel_; }
  QLineEdit* findField() const { return findField_; }
  QLabel* findResultLabel() const { return findResult_; }
  void setFindOptions(bool caseSensitive, bool regex);

  // The imports; a failure is told in a tip and the text stays.
  QCoro::Task<void> importFromFile();
  QCoro::Task<void> importFromUrl();
  // Replaces the text with `bytes` when they are strict UTF-8 within the
  // bound; the refusal's text otherwise.
  std::optional<QString> replaceWithImport(const QByteArray& bytes);

  // The back request: closes when onLeave answers true (or there is none).
  QCoro::Task<void> leave();

 signals:
  void closeRequested();
  // A find count landed (for the tests and the benchmark).
  void findCounted();

 private:
  void runFind();
  void moveMatch(bool forward);

  TextEditorArgs args_;
  PageScaffold* scaffold_;
  CodeEditor* editor_;
  QLineEdit* title_;
  QToolButton* save_ = nullptr;
  QToolButton* menu_;
  QTimer* saveCheck_;
  QTimer* findDelay_;
  QWidget* findPanel_;
  QLineEdit* findField_;
  QToolButton* caseToggle_;
  QToolButton* regexToggle_;
  QLabel* findResult_;
  QToolButton* previous_;
  QToolButton* next_;
  std::optional<FindResult> found_;
  int current_ = 0;
  std::shared_ptr<quint64> findGeneration_ = std::make_shared<quint64>(0);
};

}  // namespace quorvex
