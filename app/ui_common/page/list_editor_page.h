#pragma once
// The list and map editors that settings rows open as pages: add, edit,
// delete (undone from the message bar) and select all entries, "No data"
// when empty, reset to the list the page opened with (after a
// confirmation), and Save hands the edited list back. Leaving with unsaved
// edits asks whether to save them; declined, it gives nothing.
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui_common/dialogs/input_dialog.h"
#include "ui_common/page/leave_guard.h"

class QVBoxLayout;

namespace quorvex {

class PageMessageBar;
class PageScaffold;

class ListEditorPage : public QWidget, public PageLeaveGuard {
  Q_OBJECT
 public:
  struct Spec {
    QString title;
    QVariantList entries;
    std::function<QString(const QVariant&)> textOf;
    // Asks for a new entry (none) or a changed one; none when dismissed.
    std::function<QCoro::Task<std::optional<QVariant>>(std::optional<QVariant>, QPointer<QWidget>)> edit;
    std::function<void(std::optional<QVariantList>)> onDone;
  };

  explicit ListEditorPage(Spec spec, QWidget* parent = nullptr);

  QVariantList entries() const { return entries_; }
  QList<int> selection() const { return selected_; }
  bool isEmptyShown() const;

  void addEntry();
  void editEntry(int index);
  void toggleSelected(int index);
  void selectAll();
  void deleteSelected();
  // Asks first when the list differs from the one the page opened with.
  void reset();
  void save();
  void leave();
  // A back (Esc, Alt+Left) before the page finished goes the way of its arrow.
  bool mayLeave() override;
  // Puts back what the last delete removed.
  void restoreDeleted();
  PageMessageBar* messageBar() const { return bar_; }

 signals:
  // Saved or left: the page may go.
  void finished();

 private:
  void rebuild();
  static QCoro::Task<> runEdit(QPointer<ListEditorPage> self, std::optional<int> index);
  static QCoro::Task<> runReset(QPointer<ListEditorPage> self);
  static QCoro::Task<> runLeave(QPointer<ListEditorPage> self);
  void finish(std::optional<QVariantList> result);

  Spec spec_;
  QVariantList original_;
  QVariantList entries_;
  QList<int> selected_;
  PageScaffold* page_;
  QWidget* list_;
  QVBoxLayout* rows_;
  bool done_ = false;
  bool leaving_ = false;
  QList<QPair<int, QVariant>> deleted_;
  PageMessageBar* bar_;
};

// The check every text entry passes: no line breaks or other control
// characters (an entry is one line of a list the core reads).
std::optional<QString> entryTextError(const QString& text);

// A list of texts; each entry trimmed and checked by `validator` and
// `maxLength`.
ListEditorPage* stringListEditor(QString title, QStringList items, TextValidator validator, int maxLength,
                                 std::function<void(std::optional<QStringList>)> onDone);

// A map of key and value texts, edited with the key/value dialog.
using KeyValueList = QList<QPair<QString, QString>>;
ListEditorPage* keyValueMapEditor(QString title, KeyValueList entries, TextValidator keyValidator,
                                  TextValidator valueValidator, int keyMaxLength, int valueMaxLength,
                                  std::function<void(std::optional<KeyValueList>)> onDone);

}  // namespace quorvex
