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
#include "screens/proxies/proxies_ports.h"

class QListView;
class QStackedWidget;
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
  void setEntries(QList<Log> entries);
  const QList<Log>& entries() const { return entries_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<Log> entries_;
};

class LogRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void setOnLevel(std::function<void(const QString&)> f) { onLevel_ = std::move(f); }
  QRect chipRect(const QRect& row, const QModelIndex& index) const;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  int messageHeight(const QString& message, int width) const;
  std::function<void(const QString&)> onLevel_;
};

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

 private:
  void refilter();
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
  std::shared_ptr<void> watch_;
};

}  // namespace quorvex
