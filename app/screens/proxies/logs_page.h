#pragma once
// The logs page: the in-app log list filtered by text and by level chips,
// following new entries while the toggle is on, and exported to a file the
// user places.
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QDir>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/logging/log.h"
#include "state/capped_list.h"
#include "screens/proxies/proxies_ports.h"

class QListView;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace quorvex {

class PageScaffold;
class StateContainer;

struct LogsViewState {
  QList<Log> entries;
  QStringList keywords;
  QString query;
  bool follow = true;
};

QString logLevelName(LogLevel level);
// Every keyword must be the entry's level name; the query must be in the
// message or the level name, ignoring case.
bool logPasses(const Log& entry, const QStringList& keywords, const QString& query);
QColor logLevelColor(LogLevel level);

// Writes the entries as log lines to a file in `tempDir`, asks `pickTarget`
// where to put it (suggesting "Tandrel_<date>.log"), copies it there and
// removes the temporary file. True when the user chose a place.
QCoro::Task<bool> exportLogEntries(QList<Log> entries, QString tempDir, QString date,
                                   std::function<QCoro::Task<std::optional<QString>>(QString suggested)> pickTarget);

class LogListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { MessageRole = Qt::UserRole + 1, LevelRole, TimeRole };
  using QAbstractListModel::QAbstractListModel;
  // All rows anew (a reset): for a change of filter or a cleared list.
  void setEntries(QList<Log> entries);
  // New rows at the end, as row inserts: the rows already laid out stay.
  void append(QList<Log> batch);
  // Drops the `count` oldest rows, as one row removal.
  void dropOldest(qsizetype count);
  const QList<Log>& entries() const { return entries_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The row's wrapped message height at `width`: measured once per row and
  // width, so a layout of every row after an append costs no text layout.
  int messageHeight(int row, int width, const std::function<int(const QString&, int)>& measure) const;
  // Text layouts made for row heights so far.
  quint64 measurements() const { return measurements_; }

 private:
  QList<Log> entries_;
  mutable QList<int> heights_;  // per row; -1 until measured
  mutable int heightsWidth_ = -1;
  mutable quint64 measurements_ = 0;
};

class LogRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void setOnLevel(std::function<void(const QString&)> f) { onLevel_ = std::move(f); }
  QRect chipRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  int messageHeight(const QModelIndex& index, int width) const;
  int textWidth(const QStyleOptionViewItem& option) const;
  std::function<void(const QString&)> onLevel_;
};

// Shown and then hidden (another page of the rail, a minimised window), a
// page that follows the log lets go of its copy and rows and takes the
// state's list again when shown; a list the user froze stays.
class LogsPage : public QWidget {
  Q_OBJECT
 public:
  LogsPage(StateContainer& state, ProxiesPorts ports, QWidget* parent = nullptr);

  PageScaffold* scaffold() const { return scaffold_; }
  LogListModel* model() const { return model_; }
  QListView* list() const { return list_; }
  LogRowDelegate* delegate() const { return delegate_; }
  QToolButton* followButton() const { return follow_; }
  QToolButton* exportButton() const { return export_; }
  const LogsViewState& viewState() const { return view_; }
  bool emptyShown() const;

  void setQuery(const QString& query);
  void setKeywords(const QStringList& keywords);
  void addLevelKeyword(const QString& level);
  void setFollow(bool follow);
  void exportLogs();

 protected:
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refilter();
  // Takes what the state's list gained since the last look, at most once a
  // frame, as appended rows; a replaced or cleared list is shown anew.
  void scheduleFlush();
  void flush();
  void reloadAll();
  static QCoro::Task<> runExport(QPointer<LogsPage> self, ProxiesPorts ports);

  StateContainer& state_;
  ProxiesPorts ports_;
  LogsViewState view_;
  PageScaffold* scaffold_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QListView* list_ = nullptr;
  LogListModel* model_ = nullptr;
  LogRowDelegate* delegate_ = nullptr;
  QToolButton* follow_ = nullptr;
  QToolButton* export_ = nullptr;
  bool exporting_ = false;
  bool away_ = false;  // hidden after being shown
  QTimer* flushTimer_ = nullptr;
  // The list last looked at (sharing the state's entries) and its counts then.
  CappedList<Log> seen_;
  quint64 seenAdded_ = 0;
  quint64 seenClears_ = 0;
  std::shared_ptr<void> watch_;
};

}  // namespace quorvex
