#pragma once
// The scripts page: the user's override scripts as a list, one selected at
// a time; Add, Edit and Delete in the bar; the text edited in the text
// editor page. A save checks the name first, then writes the file, then
// the row, so a refused save leaves nothing behind.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QPointer>
#include <functional>
#include <optional>

#include "foundation/port_audit.h"
#include "models/profile.h"
#include "state/state_holder.h"
#include "ui_common/page/page_scaffold.h"

class QVBoxLayout;

namespace quorvex {

class ScriptStore;
class StateContainer;
class TextEditorPage;

struct ScriptsPagePorts {
  // Shows a page above this one (the editor); the editor pops itself.
  std::function<void(QWidget*)> pushPage;
  // The editor's imports: a chosen file's bytes (none when cancelled) and a URL's body.
  std::function<QCoro::Task<std::optional<QByteArray>>()> pickFile;
  std::function<QCoro::Task<QByteArray>(QString url)> fetchUrl;
  std::function<qint64()> newId;
  std::function<void(QString)> showToast;
  QV_PORTS(pushPage, pickFile, fetchUrl, newId, showToast)
};

class ScriptsPage : public PageScaffold {
  Q_OBJECT
 public:
  ScriptsPage(StateContainer& state, ScriptStore& store, ScriptsPagePorts ports, QWidget* parent = nullptr);

  std::optional<qint64> selected() const { return selected_; }
  // A row's tap: selects it, or clears the selection when it was selected.
  void toggle(qint64 id);
  QList<QWidget*> rows() const;
  // The bar's actions by name ("add", "edit", "delete"), none when not shown.
  QWidget* action(const QString& name) const;

  // Opens the editor on the selected script (none: a new one).
  QCoro::Task<void> openEditor(std::optional<qint64> id);
  QCoro::Task<void> deleteSelected();
  // The editor's save: true when the script was stored (the editor closes).
  QCoro::Task<bool> save(TextEditorPage* editor, std::optional<Script> script, QString openedLabel, QString title,
                         QString text);

  // The name dialog and the confirmations, replaceable in tests.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* over, QString storedLabel)> askName;
  std::function<QCoro::Task<bool>(QWidget* over, QString message)> confirm;
  std::function<QCoro::Task<void>(QWidget* over, QString message)> tell;

 signals:
  // The editor was pushed (for the tests).
  void editorOpened(TextEditorPage* editor);

 private:
  void rebuild();

  StateContainer& state_;
  ScriptStore& store_;
  ScriptsPagePorts ports_;
  std::optional<qint64> selected_;
  QVBoxLayout* list_;
  QHash<QString, QPointer<QWidget>> actions_;
  ListenHandle watch_;
};

// "Name cannot be empty" or "Current Name already exists"; none when the name may be used.
std::optional<QString> scriptNameError(const ScriptStore& store, const QString& name, const QString& storedLabel);

}  // namespace quorvex
