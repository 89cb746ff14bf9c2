#pragma once
// The connections page (open connections from the sampler, each closable)
// and the requests page (recent requests, following new ones while the
// toggle is on). One row per record, painted by a delegate: the title, up
// to two subtitle lines and the chain chips that add a keyword when tapped.
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <memory>

#include "models/connection_records.h"
#include "screens/proxies/painted_text.h"
#include "screens/proxies/proxies_ports.h"

class QListView;
class QStackedWidget;
class QToolButton;

namespace quorvex {

class ConnectionsSampler;
class PageScaffold;
class StateContainer;

struct ConnectionsViewState {
  QList<TrackerInfo> records;
  QStringList keywords;
  QString query;
  bool follow = true;
};

// What a new sample changes in the rows shown (`base`): computed on a
// worker, applied on the interface thread in time proportional to the
// change.
struct ConnectionsDiff {
  bool reset = false;  // a list that repeats an id is shown anew
  QList<TrackerInfo> all;  // the new rows when `reset`
  std::vector<std::pair<qsizetype, qsizetype>> gone;  // ranges of `base`, [first, end)
  QList<TrackerInfo> kept;  // the rows that stay, in their order, with the sample's values
  std::vector<qsizetype> changed;  // indices into `kept` whose values moved
  QList<TrackerInfo> added;  // new ids, in the sample's order
};
ConnectionsDiff diffConnections(const QList<TrackerInfo>& base, QList<TrackerInfo> next);

class ConnectionListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { TitleRole = Qt::UserRole + 1, SubtitleRole, ChainsRole, IdRole };
  ConnectionListModel(bool showTraffic, QObject* parent = nullptr);
  // All rows anew (a reset): for a change of filter.
  void setRecords(QList<TrackerInfo> records);
  // A new sample as a diff: rows whose id left go as row removals, kept rows
  // take their new values in place, new ids follow at the end as row
  // inserts; a list that repeats an id is shown anew.
  void updateRecords(QList<TrackerInfo> records);
  // The same for a diff against the rows as they are now; `diff` keeps the
  // replaced values, for the caller to drop where it likes.
  void applyDiff(ConnectionsDiff& diff);
  // Moves on with every change of the rows: a diff made against an older
  // generation no longer applies.
  quint64 generation() const { return generation_; }
  const QList<TrackerInfo>& records() const { return records_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The lines a row's subtitle takes at `width`. Measured once per values
  // and width when `exact` (a painted row); otherwise a row whose values
  // changed keeps its last count and an unmeasured one takes the last
  // measured row's, so the layout after a sample measures nothing but what
  // is painted.
  int subtitleLines(int row, int width, const std::function<int(const QString&, int)>& measure,
                    bool exact = false) const;
  // Subtitles measured so far.
  quint64 measurements() const { return measurements_; }
  // The counts were measured in the fonts of the theme before: all are
  // measured again.
  void forgetLineCounts();

 private:
  bool showTraffic_;
  quint64 generation_ = 0;
  QList<TrackerInfo> records_;
  mutable QList<int> lines_;  // per row: 0 unmeasured, > 0 measured, < 0 the count before the row changed
  mutable int lastMeasured_ = 0;
  mutable int linesWidth_ = -1;
  mutable quint64 measurements_ = 0;
};

class ConnectionRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  ConnectionRowDelegate(bool closable, QObject* parent = nullptr);
  void setOnKeyword(std::function<void(const QString&)> f) { onKeyword_ = std::move(f); }
  void setOnClose(std::function<void(const QString& id)> f) { onClose_ = std::move(f); }
  void setOnOpen(std::function<void(const QModelIndex&)> f) { onOpen_ = std::move(f); }
  // Where the chips and the close button of a row lie.
  QList<QRect> chipRects(const QRect& row, const QStringList& chains) const;
  QRect closeRect(const QRect& row) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // A new theme or text size: the line heights are taken again and every
  // row is laid out anew.
  void themeChanged();
  // Lets go of the texts, images and chips kept for painting, for a page
  // no longer shown; the next paint makes what it needs again.
  void forgetPainted();
  // Texts, images and chips kept for painting.
  qsizetype keptForPainting() const;

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  int chipTop(const QRect& row) const;
  const QPixmap& chipPixmap(const QString& chain, const QSize& size, qreal dpr) const;
  static constexpr qsizetype kChipTexts = 256;
  int subtitleLines(const QModelIndex& index, int width, bool exact = false) const;
  bool closable_;
  mutable int rowBase_ = -1;  // a row's height without its subtitle
  mutable int subtitleLine_ = 0;
  mutable bool relayoutPosted_ = false;
  mutable ElidedLinesCache titles_;
  mutable ElidedLinesCache subtitles1_;  // one line
  mutable ElidedLinesCache subtitles2_;  // two
  mutable QFont chipFont_;
  mutable QColor chipOutline_, chipFill_, chipText_;
  mutable QHash<QString, int> chipAdvances_;
  mutable QHash<QString, QPixmap> chipPixmaps_;
  mutable QPixmap closeIcon_;
  mutable QColor closeIconColour_;
  std::function<void(const QString&)> onKeyword_;
  std::function<void(const QString&)> onClose_;
  std::function<void(const QModelIndex&)> onOpen_;
};

class ConnectionsPage : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { connections, requests };
  // The connections page watches `sampler` while it lives; the requests page
  // reads the state's request list and needs none.
  // A page that was shown and is hidden (another page of the rail, a
  // minimised window) stops watching and lets go of its rows and what it
  // kept to paint them, unless it holds a list the user froze; shown again
  // it takes the current list.
  ConnectionsPage(Kind kind, StateContainer& state, std::shared_ptr<ConnectionsSampler> sampler, ProxiesPorts ports,
                  QWidget* parent = nullptr);
  ~ConnectionsPage() override;

 protected:
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 public:

  PageScaffold* scaffold() const { return scaffold_; }
  ConnectionListModel* model() const { return model_; }
  QListView* list() const { return list_; }
  ConnectionRowDelegate* delegate() const { return delegate_; }
  QToolButton* actionButton() const { return action_; }
  const ConnectionsViewState& viewState() const { return view_; }
  bool emptyShown() const;
  // A sample is being compared with the rows on a worker.
  bool diffPending() const { return diffing_; }

  void setQuery(const QString& query);
  void setKeywords(const QStringList& keywords);
  void addKeyword(const QString& keyword);
  void setFollow(bool follow);
  void closeAll();
  void closeOne(const QString& id);
  // The details of a shown row as a side sheet; answers its body.
  QWidget* openDetails(int row);

 private:
  void setRecords(QList<TrackerInfo> records);
  void leave();
  void comeBack();
  // The list, or the empty state when nothing passes (1).
  int emptyPageIndex() const { return model_->rowCount() == 0 && !awaitingSample_ ? 1 : 0; }
  // `sample`: the records are a new sample, applied as a diff.
  void refilter(bool sample = false);
  void startDiff();
  static QCoro::Task<> diffImpl(QPointer<ConnectionsPage> self, QList<TrackerInfo> base, QList<TrackerInfo> records,
                                QList<TrackerInfo> retired, QStringList keywords, QString query, quint64 generation);
  static QCoro::Task<> closeOneImpl(QPointer<ConnectionsPage> self, ProxiesPorts ports,
                                    std::weak_ptr<ConnectionsSampler> sampler, QString id);
  static QCoro::Task<> closeAllImpl(ProxiesPorts ports, std::weak_ptr<ConnectionsSampler> sampler);

  Kind kind_;
  StateContainer& state_;
  std::shared_ptr<ConnectionsSampler> sampler_;
  ProxiesPorts ports_;
  ConnectionsViewState view_;
  QList<TrackerInfo> retired_;  // the sample before, dropped on the worker
  bool diffing_ = false;
  bool diffAgain_ = false;
  bool away_ = false;  // hidden after being shown
  bool watching_ = false;
  // Shown again with no list yet: the rows are blank until the first
  // sample, not the empty state.
  bool awaitingSample_ = false;
  PageScaffold* scaffold_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QListView* list_ = nullptr;
  ConnectionListModel* model_ = nullptr;
  ConnectionRowDelegate* delegate_ = nullptr;
  QToolButton* action_ = nullptr;
  std::shared_ptr<void> requestsWatch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvex
