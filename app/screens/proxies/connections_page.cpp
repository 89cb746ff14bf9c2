#include "screens/proxies/connections_page.h"

#include <QFormLayout>
#include <QHash>
#include <QSet>
#include <QLabel>
#include <QListView>
#include <algorithm>
#include <map>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/async/clock.h"
#include "foundation/async/worker.h"
#include "foundation/job_heap.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "screens/proxies/connection_view.h"
#include "screens/proxies/painted_text.h"
#include "screens/proxies/state_access.h"
#include "traffic/connections_sampler.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/sheets.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/illustration.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/widgets/flow_layout.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {
namespace {


constexpr int kInset = 16;
constexpr int kTop = 10;
constexpr int kChipGap = 6;
constexpr int kChipPadding = 12;

// Metrics of a text role's font, made again only when the theme's font
// changes: a layout of thousands of rows asks for them for every row.
const QFontMetrics& metricsOf(TextRole role) {
  struct Held {
    QFont font;
    QFontMetrics metrics{QFont()};
    bool made = false;
  };
  static std::map<int, Held> held;
  const QFont font = Theme::current().font(role);
  Held& h = held[int(role)];
  if (!h.made || h.font != font) {
    h.font = font;
    h.metrics = QFontMetrics(font);
    h.made = true;
  }
  return h.metrics;
}

int lineHeight(TextRole role) { return metricsOf(role).height(); }
QFont metricsFontOf(TextRole role) { return Theme::current().font(role); }
int chipHeight() { return lineHeight(TextRole::bodyMedium) + 20; }

}  // namespace

// ---- model ------------------------------------------------------------------

ConnectionListModel::ConnectionListModel(bool showTraffic, QObject* parent)
    : QAbstractListModel(parent), showTraffic_(showTraffic) {}

void ConnectionListModel::setRecords(QList<TrackerInfo> records) {
  beginResetModel();
  ++generation_;
  records_ = std::move(records);
  lines_ = QList<int>(records_.size(), 0);
  endResetModel();
}

// More gaps than this in one sample are closed as one layout change.
constexpr size_t kRemovalRanges = 8;

ConnectionsDiff diffConnections(const QList<TrackerInfo>& base, QList<TrackerInfo> next) {
  ConnectionsDiff diff;
  QHash<QString, qsizetype> at;
  at.reserve(next.size());
  for (qsizetype i = 0; i < next.size(); ++i) at.insert(next.at(i).id, i);
  QSet<QString> before;
  before.reserve(base.size());
  for (const TrackerInfo& r : base) before.insert(r.id);
  if (at.size() != next.size() || before.size() != base.size()) {
    diff.reset = true;
    diff.all = std::move(next);
    return diff;
  }
  diff.kept.reserve(base.size());
  for (qsizetype i = 0; i < base.size(); ++i) {
    const auto found = at.constFind(base.at(i).id);
    if (found == at.constEnd()) {
      if (!diff.gone.empty() && diff.gone.back().second == i)
        diff.gone.back().second = i + 1;
      else
        diff.gone.emplace_back(i, i + 1);
      continue;
    }
    const TrackerInfo& fresh = next.at(*found);
    if (!(base.at(i) == fresh)) diff.changed.push_back(diff.kept.size());
    diff.kept.append(fresh);
  }
  for (const TrackerInfo& r : next)
    if (!before.contains(r.id)) diff.added.append(r);
  return diff;
}

void ConnectionListModel::updateRecords(QList<TrackerInfo> records) {
  ConnectionsDiff diff = diffConnections(records_, std::move(records));
  applyDiff(diff);
}

void ConnectionListModel::applyDiff(ConnectionsDiff& diff) {
  if (diff.reset) {
    setRecords(std::move(diff.all));
    return;
  }
  qsizetype goneRows = 0;
  for (const auto& [first, end] : diff.gone) goneRows += end - first;
  if (diff.kept.size() != records_.size() - goneRows) {  // not a diff of these rows
    setRecords(diff.kept + diff.added);
    return;
  }
  ++generation_;
  // Gone rows scattered over the list: the kept rows come in at once, as a
  // layout change (shifting the tail once per gap would move every later
  // row again and again); a few gaps: row removals, from the end so the rows
  // before keep their places. Either way the kept rows take the sample's
  // values; the old ones leave with the diff.
  if (diff.gone.size() > kRemovalRanges) {
    emit layoutAboutToBeChanged();
    const QModelIndexList persistent = persistentIndexList();
    std::vector<int> moved(size_t(records_.size()), -1);
    qsizetype to = 0;
    size_t g = 0;
    for (qsizetype from = 0; from < records_.size(); ++from) {
      while (g < diff.gone.size() && diff.gone[g].second <= from) ++g;
      if (g < diff.gone.size() && diff.gone[g].first <= from) continue;
      moved[size_t(from)] = int(to);
      lines_[to] = lines_[from];
      ++to;
    }
    lines_.resize(to);
    records_.swap(diff.kept);
    for (const QModelIndex& p : persistent) {
      const int row = p.row() >= 0 && p.row() < int(moved.size()) ? moved[size_t(p.row())] : -1;
      changePersistentIndex(p, row < 0 ? QModelIndex() : index(row));
    }
    emit layoutChanged();
  } else {
    for (auto it = diff.gone.rbegin(); it != diff.gone.rend(); ++it) {
      beginRemoveRows({}, int(it->first), int(it->second) - 1);
      records_.remove(it->first, it->second - it->first);
      lines_.remove(it->first, it->second - it->first);
      endRemoveRows();
    }
    records_.swap(diff.kept);
  }
  for (qsizetype i : diff.changed)
    if (lines_[i] > 0) lines_[i] = -lines_[i];  // kept as the estimate until measured again
  if (!diff.changed.empty()) emit dataChanged(index(int(diff.changed.front())), index(int(diff.changed.back())));
  if (!diff.added.isEmpty()) {
    const int first = int(records_.size());
    beginInsertRows({}, first, first + int(diff.added.size()) - 1);
    records_.append(std::move(diff.added));
    lines_.resize(records_.size(), 0);
    endInsertRows();
  }
}

void ConnectionListModel::forgetLineCounts() {
  lines_.fill(0);
  linesWidth_ = -1;
  lastMeasured_ = 0;
}

int ConnectionListModel::subtitleLines(int row, int width, const std::function<int(const QString&, int)>& measure,
                                       bool exact) const {
  if (row < 0 || row >= int(records_.size())) return 1;
  if (width != linesWidth_) {
    lines_.fill(0);
    linesWidth_ = width;
  }
  int& lines = lines_[row];
  if (lines > 0) return lines;
  // A layout asks every row; only the rows painted need their own count, the
  // others keep their last one or take the last measured row's.
  if (!exact && lines < 0) return -lines;
  if (!exact && lastMeasured_ > 0) return lastMeasured_;
  lines = measure(data(index(row), SubtitleRole).toString(), width);
  lastMeasured_ = lines;
  ++measurements_;
  return lines;
}

int ConnectionListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(records_.size());
}

QVariant ConnectionListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(records_.size())) return {};
  const TrackerInfo& record = records_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
      return connectionTitle(record);
    case SubtitleRole:
      // Only the age is shown: UTC spares a time-zone look-up per row.
      return connectionSubtitle(record, showTraffic_, QDateTime::fromMSecsSinceEpoch(appClock().nowMs(), Qt::UTC));
    case ChainsRole:
      return QStringList(record.chains.cbegin(), record.chains.cend());
    case IdRole:
      return record.id;
    default:
      return {};
  }
}

// ---- row delegate -------------------------------------------------------------

ConnectionRowDelegate::ConnectionRowDelegate(bool closable, QObject* parent)
    : QStyledItemDelegate(parent), closable_(closable) {}

void ConnectionRowDelegate::forgetPainted() {
  titles_.clear();
  subtitles1_.clear();
  subtitles2_.clear();
  chipAdvances_ = {};
  chipPixmaps_ = {};
  closeIcon_ = {};
}

qsizetype ConnectionRowDelegate::keptForPainting() const {
  return titles_.size() + subtitles1_.size() + subtitles2_.size() + chipAdvances_.size() + chipPixmaps_.size() +
         (closeIcon_.isNull() ? 0 : 1);
}

void ConnectionRowDelegate::themeChanged() {
  rowBase_ = -1;
  // The view lays out every row again on an invalid index.
  emit sizeHintChanged(QModelIndex());
}

namespace {

// The subtitle takes a second line only when it does not fit on one.
int measureSubtitleLines(const QString& subtitle, int width) {
  if (width <= 0) return 1;
  const QFontMetrics& metrics = metricsOf(TextRole::bodySmall);
  // Shaping a mixed-script text costs tens of µs: a subtitle whose
  // characters' own advances add up within the width fits on one line
  // (shaping only brings glyphs closer); the rest are shaped.
  static QFont advancesFont;
  static QHash<char16_t, int> advances;
  if (advancesFont != metricsFontOf(TextRole::bodySmall)) {
    advancesFont = metricsFontOf(TextRole::bodySmall);
    advances.clear();
  }
  int sum = 0;
  for (const QChar c : subtitle) {
    if (c.isSurrogate()) {
      sum = width + 1;
      break;
    }
    auto it = advances.constFind(c.unicode());
    if (it == advances.constEnd()) it = advances.insert(c.unicode(), metrics.horizontalAdvance(c));
    sum += *it;
    if (sum > width) break;
  }
  if (sum <= width) return 1;
  return metrics.horizontalAdvance(subtitle) > width ? 2 : 1;
}

}  // namespace

int ConnectionRowDelegate::subtitleLines(const QModelIndex& index, int width, bool exact) const {
  const auto measure = [](const QString& subtitle, int w) { return measureSubtitleLines(subtitle, w); };
  if (const auto* model = qobject_cast<const ConnectionListModel*>(index.model()))
    return model->subtitleLines(index.row(), width, measure, exact);
  return measure(index.data(ConnectionListModel::SubtitleRole).toString(), width);
}

// The chips sit at the foot of the row, whatever the subtitle took above.
int ConnectionRowDelegate::chipTop(const QRect& row) const { return row.bottom() + 1 - kTop - chipHeight(); }

QSize ConnectionRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const int rowWidth = view ? view->viewport()->width() : option.rect.width();
  const int lines = subtitleLines(index, rowWidth - 2 * kInset);
  // A layout asks every row: the line heights are taken once per theme.
  if (rowBase_ < 0) {
    rowBase_ = kTop + lineHeight(TextRole::bodyLarge) + 4 + 8 + chipHeight() + kTop;
    subtitleLine_ = lineHeight(TextRole::bodySmall);
  }
  return {rowWidth, rowBase_ + lines * subtitleLine_};
}

QRect ConnectionRowDelegate::closeRect(const QRect& row) const {
  if (!closable_) return {};
  const int h = chipHeight();
  return {row.right() - kInset - h, chipTop(row), h, h};
}

QList<QRect> ConnectionRowDelegate::chipRects(const QRect& row, const QStringList& chains) const {
  const QFont font = Theme::current().font(TextRole::labelLarge);
  if (font != chipFont_) {
    chipFont_ = font;
    chipAdvances_.clear();
    chipPixmaps_.clear();
  }
  // Rows share a few chains: their widths are measured once.
  if (chipAdvances_.size() > kChipTexts) chipAdvances_.clear();
  QList<QRect> out;
  int x = row.left() + kInset;
  const int limit = closable_ ? closeRect(row).left() - 8 : row.right() - kInset;
  for (const QString& chain : chains) {
    auto advance = chipAdvances_.constFind(chain);
    if (advance == chipAdvances_.constEnd())
      advance = chipAdvances_.insert(chain, QFontMetrics(font).horizontalAdvance(chain));
    const int w = *advance + 2 * kChipPadding;
    if (x + w > limit) break;  // the rest would not fit on the row
    out.append(QRect(x, chipTop(row), w, chipHeight()));
    x += w + kChipGap;
  }
  return out;
}

const QPixmap& ConnectionRowDelegate::chipPixmap(const QString& chain, const QSize& size, qreal dpr) const {
  const ColorScheme& scheme = Theme::current().scheme();
  if (chipOutline_ != scheme.outlineVariant || chipFill_ != scheme.surfaceContainerLow ||
      chipText_ != scheme.onSurfaceVariant) {
    chipOutline_ = scheme.outlineVariant;
    chipFill_ = scheme.surfaceContainerLow;
    chipText_ = scheme.onSurfaceVariant;
    chipPixmaps_.clear();
  }
  if (chipPixmaps_.size() > kChipTexts) chipPixmaps_.clear();
  QPixmap& chip = chipPixmaps_[chain];
  if (!chip.isNull() && chip.deviceIndependentSize().toSize() == size && chip.devicePixelRatio() == dpr) return chip;
  // The outline, fill and label of a chain, drawn once: a rounded,
  // antialiased outline and shaped text on every row of every paint cost
  // more than the rest of the row.
  chip = QPixmap(size * dpr);
  chip.setDevicePixelRatio(dpr);
  chip.fill(Qt::transparent);
  QPainter p(&chip);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect box(QPoint(0, 0), size);
  QPainterPath path;
  path.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.setPen(QPen(chipOutline_, 1));
  p.setBrush(chipFill_);
  p.drawPath(path);
  p.setPen(chipText_);
  p.setFont(chipFont_);
  p.drawText(box, Qt::AlignCenter, chain);
  return chip;
}

void ConnectionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  const ColorScheme& scheme = Theme::current().scheme();
  const QRect r = option.rect;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (option.state & QStyle::State_MouseOver) painter->fillRect(r, withAlpha(scheme.onSurface, 10));
  const int width = r.width() - 2 * kInset;
  painter->setPen(scheme.onSurface);
  // The rows are painted again every second: their broken lines are kept.
  const QFont titleFont = Theme::current().font(TextRole::bodyLarge);
  titles_.draw(painter, QRect(r.left() + kInset, r.top() + kTop, width, lineHeight(TextRole::bodyLarge)),
               index.data(ConnectionListModel::TitleRole).toString(), titleFont, 1);
  painter->setPen(scheme.onSurfaceVariant);
  const int subTop = r.top() + kTop + lineHeight(TextRole::bodyLarge) + 4;
  const QString subtitle = index.data(ConnectionListModel::SubtitleRole).toString();
  // Measured at the width the size was asked at, so the row's cached lines
  // hold. A row laid out on an estimate is drawn in the room it has and laid
  // out again with its own count.
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const int own = subtitleLines(index, view ? view->viewport()->width() - 2 * kInset : width, true);
  const int room = subtitleLine_ > 0 && rowBase_ >= 0 ? std::max(1, (r.height() - rowBase_) / subtitleLine_) : own;
  const int lines = std::min(own, room);
  if (own != room && !relayoutPosted_) {
    relayoutPosted_ = true;
    QMetaObject::invokeMethod(
        const_cast<ConnectionRowDelegate*>(this),
        [self = const_cast<ConnectionRowDelegate*>(this), row = QPersistentModelIndex(index)] {
          self->relayoutPosted_ = false;
          if (row.isValid()) emit self->sizeHintChanged(row);
        },
        Qt::QueuedConnection);
  }
  const QFont subtitleFont = Theme::current().font(TextRole::bodySmall);
  (lines > 1 ? subtitles2_ : subtitles1_)
      .draw(painter, QRect(r.left() + kInset, subTop, width, lines * lineHeight(TextRole::bodySmall)), subtitle,
            subtitleFont, lines);
  const QStringList chains = index.data(ConnectionListModel::ChainsRole).toStringList();
  const QList<QRect> chips = chipRects(r, chains);
  const qreal dpr = painter->device()->devicePixelRatioF();
  for (int i = 0; i < chips.size(); ++i) painter->drawPixmap(chips.at(i).topLeft(), chipPixmap(chains.at(i), chips.at(i).size(), dpr));
  if (closable_) {
    const QRect close = closeRect(r);
    const int s = 20;
    // Drawn from its SVG once per colour and pixel ratio, not once per row.
    if (closeIcon_.isNull() || closeIconColour_ != scheme.onSurfaceVariant || closeIcon_.devicePixelRatio() != dpr) {
      closeIcon_ = iconPixmap(IconName::close, scheme.onSurfaceVariant, s, dpr);
      closeIconColour_ = scheme.onSurfaceVariant;
    }
    painter->drawPixmap(QRect(close.center().x() - s / 2, close.center().y() - s / 2, s, s), closeIcon_);
  }
  // A filled pixel row, not an antialiased stroke: the same look for a
  // fraction of the work.
  painter->fillRect(QRect(r.left() + kInset, r.bottom(), r.width() - 2 * kInset, 1), scheme.outlineVariant);
  painter->restore();
}

bool ConnectionRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease)
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
  if (closable_ && closeRect(option.rect).contains(at)) {
    if (onClose_) onClose_(index.data(ConnectionListModel::IdRole).toString());
    return true;
  }
  const QStringList chains = index.data(ConnectionListModel::ChainsRole).toStringList();
  const QList<QRect> chips = chipRects(option.rect, chains);
  for (int i = 0; i < chips.size(); ++i)
    if (chips.at(i).contains(at)) {
      if (onKeyword_) onKeyword_(chains.at(i));
      return true;
    }
  if (onOpen_) onOpen_(index);
  return true;
}

// ---- page ---------------------------------------------------------------------

ConnectionsPage::ConnectionsPage(Kind kind, StateContainer& state, std::shared_ptr<ConnectionsSampler> sampler,
                                 ProxiesPorts ports, QWidget* parent)
    : QWidget(parent), kind_(kind), state_(state), sampler_(std::move(sampler)), ports_(std::move(ports)) {
  const bool connections = kind_ == Kind::connections;
  setObjectName(connections ? QStringLiteral("connectionsPage") : QStringLiteral("requestsPage"));
  stack_ = new QStackedWidget;
  list_ = new QListView;
  list_->setFrameShape(QFrame::NoFrame);
  // Rows are as tall as their subtitle needs (one line or two).
  list_->setMouseTracking(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
  model_ = new ConnectionListModel(connections, this);
  delegate_ = new ConnectionRowDelegate(connections, this);
  list_->setModel(model_);
  list_->setItemDelegate(delegate_);
  // Rows are as wide as the viewport: nothing scrolls sideways, and a
  // viewport that narrows (its scroll bar comes) lays the rows out again.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setResizeMode(QListView::Adjust);
  // Line counts and heights belong to the theme's fonts and text size.
  connect(&Theme::current(), &Theme::changed, this, [this] {
    model_->forgetLineCounts();
    delegate_->themeChanged();
  });
  delegate_->setOnKeyword([this](const QString& keyword) { addKeyword(keyword); });
  delegate_->setOnClose([this](const QString& id) { closeOne(id); });
  delegate_->setOnOpen([this](const QModelIndex& index) { openDetails(index.row()); });
  stack_->addWidget(list_);
  const QString label = connections ? localizedMessage("Connections", "connections") : localizedMessage("Requests", "requests");
  auto* empty = new EmptyStatePlaceholder(nothingYetMessage(label), EmptyIllustration::connection);
  empty->setObjectName(QStringLiteral("connectionsEmpty"));
  stack_->addWidget(empty);

  scaffold_ = new PageScaffold(label, stack_);
  scaffold_->setSearchOptions(PageSearchOptions{[this](const QString& q) { setQuery(q); }, {}});
  scaffold_->setOnKeywordsChanged([this](const QStringList& keywords) {
    view_.keywords = keywords;
    refilter();
  });
  scaffold_->watchScrolling(list_);
  if (connections) {
    action_ = compactIconButton(IconName::remove, localizedMessage("Close all connections", "closeAllConnections"),
                                [this] { closeAll(); });
  } else {
    action_ = compactIconButton(IconName::check, localizedMessage("Follow new requests", "followRequests"),
                                [this] { setFollow(!view_.follow); });
    action_->setCheckable(true);
    action_->setChecked(true);
  }
  action_->setObjectName(QStringLiteral("connectionsAction"));
  scaffold_->setActions({action_});
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scaffold_);

  if (connections && sampler_) {
    std::weak_ptr<bool> alive = alive_;
    QPointer<ConnectionsPage> self(this);
    sampler_->onChange([alive, self](const ConnectionsSamplerState& next) {
      if (alive.expired() || !self || !self->watching_) return;
      self->awaitingSample_ = false;
      self->setRecords(next.connections);
    });
    watching_ = true;
    sampler_->addWatcher();
    view_.records = sampler_->state().connections;
  } else if (!connections) {
    QPointer<ConnectionsPage> self(this);
    requestsWatch_ = state_.requestsProvider.listen(
        [self](const CappedList<TrackerInfo>&, const CappedList<TrackerInfo>& next) {
          if (self && self->view_.follow && !self->away_) self->setRecords(next.toFixedList());
        });
    view_.records = state_.requestsProvider.value().toFixedList();
  }
  refilter();
}

ConnectionsPage::~ConnectionsPage() {
  alive_.reset();
  if (watching_) sampler_->removeWatcher();
  job_heap::handBackFreedMemoryAfter(job_heap::kHandBackAfterLeaving);
}

// The samples of a busy list leave tens of megabytes the allocator keeps
// free: once the user left the page they go back to the system.
void ConnectionsPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!away_) leave();
  job_heap::handBackFreedMemoryAfter(job_heap::kHandBackAfterLeaving);
}

void ConnectionsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (away_) comeBack();
}

// Nobody looks at the rows: a hidden list sampled every second would keep
// a few thousand records and the images of their texts for nothing.
void ConnectionsPage::leave() {
  away_ = true;
  delegate_->forgetPainted();
  // A requests list the user froze is the user's; it stays.
  if (kind_ == Kind::requests && !view_.follow) return;
  if (watching_) {
    watching_ = false;
    sampler_->removeWatcher();
  }
  view_.records = {};
  retired_ = {};
  diffAgain_ = false;
  model_->setRecords({});
}

void ConnectionsPage::comeBack() {
  away_ = false;
  if (kind_ == Kind::connections && sampler_ && !watching_) {
    // Set before the watch, whose first sample may land at once.
    watching_ = true;
    view_.records = sampler_->state().connections;
    awaitingSample_ = view_.records.isEmpty();
    refilter();
    sampler_->addWatcher();
  } else if (kind_ == Kind::requests && view_.follow) {
    setRecords(state_.requestsProvider.value().toFixedList());
  }
}

bool ConnectionsPage::emptyShown() const { return stack_->currentIndex() == 1; }

void ConnectionsPage::setRecords(QList<TrackerInfo> records) {
  // The sample before is let go on the worker with the next diff.
  if (kind_ == Kind::connections && retired_.isEmpty()) retired_ = std::move(view_.records);
  view_.records = std::move(records);
  refilter(kind_ == Kind::connections);
}

void ConnectionsPage::startDiff() {
  if (diffing_) {
    diffAgain_ = true;
    return;
  }
  diffing_ = true;
  diffImpl(QPointer<ConnectionsPage>(this), model_->records(), view_.records, std::exchange(retired_, {}),
           view_.keywords, view_.query, model_->generation());
}

QCoro::Task<> ConnectionsPage::diffImpl(QPointer<ConnectionsPage> self, QList<TrackerInfo> base,
                                        QList<TrackerInfo> records, QList<TrackerInfo> retired, QStringList keywords,
                                        QString query, quint64 generation) {
  auto diffing = runOnWorker([base = std::move(base), records = std::move(records), retired = std::move(retired),
                              keywords = std::move(keywords), query = std::move(query)]() mutable {
    // Every list held here goes before the answer does, so the rows the
    // interface thread owns are never shared with this thread when it
    // changes them.
    const QList<TrackerInfo> rows = std::move(base);
    QList<TrackerInfo> sample = std::move(records);
    retired = {};
    const bool filtering = !query.isEmpty() || !keywords.isEmpty();
    if (filtering) sample = filterConnections(sample, keywords, query);
    return diffConnections(rows, std::move(sample));
  });
  std::optional<ConnectionsDiff> diff;
  try {
    diff = co_await std::move(diffing);
  } catch (...) {
    appLog(QStringLiteral("[connections] sample diff failed: %1").arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
  if (!self) co_return;
  self->diffing_ = false;
  if (self->away_) co_return;  // left meanwhile: its rows are gone
  if (diff && self->model_->generation() == generation) {
    self->model_->applyDiff(*diff);
    // The values the rows let go are freed off this thread too.
    QFuture<void> dropped = QtConcurrent::run([replaced = std::move(*diff)]() mutable { replaced = {}; });
    Q_UNUSED(dropped);
    const int page = self->emptyPageIndex();
    if (self->stack_->currentIndex() != page) self->stack_->setCurrentIndex(page);
  } else {
    self->diffAgain_ = true;  // the rows moved meanwhile: compare the latest sample with them
  }
  if (std::exchange(self->diffAgain_, false)) self->startDiff();
}

void ConnectionsPage::refilter(bool sample) {
  if (sample && (model_->rowCount() > 0 || diffing_)) {
    // A sample every second: filtered and compared with the rows on a
    // worker; the rows on screen stay where they are.
    startDiff();
    return;
  }
  const bool filtering = kind_ == Kind::requests || !view_.query.isEmpty() || !view_.keywords.isEmpty();
  QList<TrackerInfo> shown = filtering ? filterConnections(view_.records, view_.keywords, view_.query) : view_.records;
  // Requests arrive oldest first; the newest one leads the list.
  if (kind_ == Kind::requests) std::reverse(shown.begin(), shown.end());
  if (sample) {
    model_->updateRecords(std::move(shown));
    const int page = emptyPageIndex();
    if (stack_->currentIndex() != page) stack_->setCurrentIndex(page);
    return;
  }
  const int scroll = list_->verticalScrollBar()->value();
  model_->setRecords(std::move(shown));
  list_->verticalScrollBar()->setValue(scroll);
  stack_->setCurrentIndex(emptyPageIndex());
}

void ConnectionsPage::setKeywords(const QStringList& keywords) {
  view_.keywords = keywords;
  scaffold_->setKeywords(keywords);
  refilter();
}

void ConnectionsPage::setQuery(const QString& query) {
  view_.query = query;
  refilter();
}

void ConnectionsPage::addKeyword(const QString& keyword) {
  if (keyword.isEmpty() || view_.keywords.contains(keyword)) return;
  view_.keywords.append(keyword);
  scaffold_->setKeywords(view_.keywords);
  refilter();
}

void ConnectionsPage::setFollow(bool follow) {
  if (kind_ != Kind::requests) return;
  view_.follow = follow;
  action_->setChecked(follow);
  if (follow && !away_) setRecords(state_.requestsProvider.value().toFixedList());
}

void ConnectionsPage::closeOne(const QString& id) {
  closeOneImpl(QPointer<ConnectionsPage>(this), ports_, sampler_, id);
}

QCoro::Task<> ConnectionsPage::closeOneImpl(QPointer<ConnectionsPage> self, ProxiesPorts ports,
                                            std::weak_ptr<ConnectionsSampler> sampler, QString id) {
  Q_UNUSED(self);
  std::optional<bool> closed;
  if (ports.closeConnection) {
    try {
      QCoro::Task<bool> closing = ports.closeConnection(id);
      closed = co_await std::move(closing);
    } catch (...) {
      appLog(QStringLiteral("[connection-close] close failed id=%1 error=%2\n").arg(id, describeException(std::current_exception())),
             LogLevel::warning);
    }
  }
  if (closed && !*closed)
    appLog(QStringLiteral("[connection-close] close returned false id=%1; tracker may already be gone or IPC returned null")
               .arg(id));
  if (auto live = sampler.lock()) {
    try {
      QCoro::Task<> resampling = live->tick();
      live.reset();
      co_await std::move(resampling);
    } catch (...) {
      appLog(QStringLiteral("[connection-close] resample failed id=%1 error=%2\n").arg(id, describeException(std::current_exception())),
             LogLevel::warning);
    }
  }
}

void ConnectionsPage::closeAll() { closeAllImpl(ports_, sampler_); }

QCoro::Task<> ConnectionsPage::closeAllImpl(ProxiesPorts ports, std::weak_ptr<ConnectionsSampler> sampler) {
  if (ports.closeConnections) {
    try {
      QCoro::Task<> closing = ports.closeConnections();
      co_await std::move(closing);
    } catch (...) {
      appLog(QStringLiteral("[connection-close] close all failed error=%1").arg(describeException(std::current_exception())),
             LogLevel::warning);
    }
  }
  auto live = sampler.lock();
  if (!live || live->fetchInFlight()) co_return;
  QCoro::Task<> resampling = live->tick();
  live.reset();
  co_await std::move(resampling);
}

namespace {

QWidget* connectionDetailBody(const TrackerInfo& record, bool connections) {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("connectionDetails"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(space::lg, space::sm, space::lg, space::lg);
  column->setSpacing(space::md);
  for (const DetailRow& detail : connectionDetails(record, connections)) {
    auto* label = plainLabel(detail.label);
    label->setFont(Theme::current().font(TextRole::labelLarge));
    auto* value = plainLabel(detail.value);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setProperty("textRole", QStringLiteral("muted"));
    column->addWidget(label);
    column->addWidget(value);
  }
  if (!record.chains.isEmpty()) {
    auto* label = plainLabel(localizedMessage("Proxy chains", "proxyChains"));
    label->setFont(Theme::current().font(TextRole::labelLarge));
    column->addWidget(label);
    auto* chips = new QWidget;
    auto* flow = new FlowLayout(chips, 8, 8);
    for (const QString& chain : record.chains) flow->addWidget(new Chip(chain, Chip::Kind::action, [] {}));
    column->addWidget(chips);
  }
  column->addStretch();
  return body;
}

}  // namespace

QWidget* ConnectionsPage::openDetails(int row) {
  if (row < 0 || row >= int(model_->records().size())) return nullptr;
  const TrackerInfo record = model_->records().at(row);
  const bool connections = kind_ == Kind::connections;
  // A request has ended already; an open connection's details follow it.
  QWidget* body = connections && ports_.liveConnectionDetail
                      ? ports_.liveConnectionDetail(record, [](TrackerInfo r) { return connectionDetailBody(r, true); })
                      : connectionDetailBody(record, connections);
  const QString word = connections ? localizedMessage("Connection", "connection") : localizedMessage("Request", "request");
  openSheet(this, SheetType::sideSheet, localizedMessage("{x} details", "details", {word}), body);
  return body;
}

}  // namespace quorvex
