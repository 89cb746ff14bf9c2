/*
 * Shows the log entries of the state in a filtered list and exports them to a file. State changes
 * start a short timer, and its flush appends just the new entries or rebuilds the view when that
 * is not possible. The page keeps all viewed entries beside the model, which holds only those
 * passing the keywords and the query; both must lose their oldest entries in step. The delegate
 * measures and paints the rows, with heights cached in the model. While hidden, a following page
 * empties itself and reloads on return.
 */
#include "screens/proxies/logs_page.h"

#include <QFile>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "foundation/job_heap.h"
#include "foundation/json/enum_desc.h"
#include "l10n/localized_message.h"
#include "models/connection_records.h"
#include "models/enums/settings_enums.h"
#include "screens/proxies/painted_text.h"
#include "screens/proxies/state_access.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/illustration.h"
#include "ui_common/widgets/chips.h"

namespace quorvex {
namespace {

// The kit's list density: the message, then one short line with the level
// chip and the time.
constexpr int kInsetX = space::lg;
// These distances are used by sizeHint, chipRect and paint alike; a change in just one of them
// would shift the chip or cut the text.
constexpr int kInsetY = space::sm;
constexpr int kGap = space::xs;
constexpr int kChipPadding = space::sm;
// New entries reach the list at most once a frame.
constexpr std::chrono::milliseconds kFrame{16};

int chipHeight() { return QFontMetrics(Theme::current().font(TextRole::labelSmall)).height() + space::xs; }

}  // namespace

QString logLevelName(LogLevel level) { return memberName(level); }

// An entry must match every keyword exactly by its level name, and the query must occur in the
// message or the level name. An empty query is contained in any text, so it filters nothing.
bool logPasses(const Log& entry, const QStringList& keywords, const QString& query) {
  const QString level = logLevelName(entry.logLevel);
  for (const QString& keyword : keywords)
    if (keyword != level) return false;
  const QString q = query.toLower();
  return entry.payload.toLower().contains(q) || level.contains(q);
}

QColor logLevelColor(LogLevel level) {
  switch (level) {
    // Muted, yet with the contrast of secondary text.
    case LogLevel::debug: return Theme::current().scheme().onSurfaceVariant;
    // Leaves the switch for the normal text colour at the end.
    case LogLevel::info: break;
    // The container tone: the plain warning colour is too light for text.
    case LogLevel::warning: return Theme::current().status().warning.onContainer;
    case LogLevel::error: return Theme::current().status().danger.color;
    case LogLevel::silent: return Theme::current().scheme().onSurfaceVariant;
  }
  return Theme::current().scheme().onSurface;
}

// Writes to a temporary file first, then copies it to the place the user picks. Returns false when
// no target was chosen and throws when writing or copying fails.
QCoro::Task<bool> exportLogEntries(QList<Log> entries, QString tempDir, QString date,
                                   std::function<QCoro::Task<std::optional<QString>>(QString suggested)> pickTarget) {
  QDir().mkpath(tempDir);
  const QString name = QStringLiteral("Quorvex_") + date.left(10) + QStringLiteral(".log");
  const QString temp = QDir(tempDir).filePath(name);
  // Removes the temporary file on every way out, including a cancelled choice and an exception. It
  // lives in the coroutine's frame, so the file stays in place during the wait for the target.
  struct Cleanup {
    QString path;
    ~Cleanup() { QFile::remove(path); }
  } cleanup{temp};
  {
    // The inner scope closes the file before it is copied.
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
      throw std::runtime_error(("cannot write " + temp).toStdString());
    for (const Log& entry : entries) file.write((logText(entry) + QLatin1Char('\n')).toUtf8());
    // Writes are buffered, so a full disk may only show up when the buffer is flushed.
    if (!file.flush()) throw std::runtime_error(("cannot write " + temp).toStdString());
  }
  QCoro::Task<std::optional<QString>> picking = pickTarget(name);
  const std::optional<QString> target = co_await std::move(picking);
  if (!target || target->isEmpty()) co_return false;
  // QFile::copy refuses to overwrite, so an existing target has to go first.
  QFile::remove(*target);
  if (!QFile::copy(temp, *target)) throw std::runtime_error(("cannot copy the log to " + *target).toStdString());
  co_return true;
}

// ---- model and row ------------------------------------------------------------

void LogListModel::setEntries(QList<Log> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  // A height of -1 marks a row not measured yet; heights_ always has one slot per entry.
  heights_ = QList<int>(entries_.size(), -1);
  endResetModel();
}

void LogListModel::append(QList<Log> batch) {
  // An empty batch would announce a row range whose end lies before its start.
  if (batch.isEmpty()) return;
  const int first = int(entries_.size());
  // Qt expects the last row inclusive: 5 entries added to 100 are rows 100 to 104.
  beginInsertRows({}, first, first + int(batch.size()) - 1);
  entries_.append(std::move(batch));
  heights_.resize(entries_.size(), -1);
  endInsertRows();
}

void LogListModel::dropOldest(qsizetype count) {
  // Clamped so that a count above the size just empties the model.
  count = std::min(count, entries_.size());
  if (count <= 0) return;
  beginRemoveRows({}, 0, int(count) - 1);
  entries_.remove(0, count);
  heights_.remove(0, count);
  endRemoveRows();
}

// Measures a row's text only when asked and keeps the result, because the view and the delegate
// ask for the same height many times.
int LogListModel::messageHeight(int row, int width, const std::function<int(const QString&, int)>& measure) const {
  if (row < 0 || row >= int(entries_.size())) return 0;
  // The cache holds heights for one width; another width makes all of them invalid.
  if (width != heightsWidth_) {
    heights_.fill(-1);
    heightsWidth_ = width;
  }
  int& height = heights_[row];
  if (height < 0) {
    height = measure(entries_.at(row).payload, width);
    ++measurements_;
  }
  return height;
}

// A flat list: rows exist only under the invalid root index.
int LogListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(entries_.size()); }

QVariant LogListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(entries_.size())) return {};
  const Log& entry = entries_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case MessageRole:
      return entry.payload;
    case LevelRole:
      return int(entry.logLevel);
    case TimeRole:
      return entry.dateTime;
    default:
      return {};
  }
}

int LogRowDelegate::messageHeight(const QModelIndex& index, int width) const {
  const auto measure = [](const QString& message, int w) {
    const QFontMetrics metrics(Theme::current().font(TextRole::bodyMedium));
    // The very tall rectangle leaves the height free to grow, and the wrap flags must match those
    // in paint or the reserved height would not fit the drawn text.
    return metrics.boundingRect(QRect(0, 0, std::max(40, w), 100000), Qt::TextWordWrap | Qt::TextWrapAnywhere, message)
        .height();
  };
  // Another model, such as a proxy, has no cache to use, so the text is measured on each call.
  if (const auto* model = qobject_cast<const LogListModel*>(index.model()))
    return model->messageHeight(index.row(), width, measure);
  return measure(index.data(LogListModel::MessageRole).toString(), width);
}

int LogRowDelegate::textWidth(const QStyleOptionViewItem& option) const {
  // The list asks for sizes with the row's rect, an empty one, or the whole
  // width before its scroll bar shows: a height measured at each of those
  // widths would be measured again at every layout. The viewport's width is
  // the one width a row's text wraps at.
  int width = 0;
  if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) width = view->viewport()->width();
  if (width <= 0) width = option.rect.width();
  // A last resort for a view without any size yet.
  if (width <= 0) width = 600;
  return width - 2 * kInsetX;
}

QSize LogRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int width = textWidth(option);
  // Adds back the side insets that textWidth took off, then stacks inset, message, gap, chip and
  // inset.
  return {width + 2 * kInsetX, kInsetY + messageHeight(index, width) + kGap + chipHeight() + kInsetY};
}

// Used for both painting and hit testing, so the clickable area is exactly the drawn chip.
QRect LogRowDelegate::chipRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QString level = logLevelName(LogLevel(index.data(LogListModel::LevelRole).toInt()));
  const int w = QFontMetrics(Theme::current().font(TextRole::labelSmall)).horizontalAdvance(level) + 2 * kChipPadding;
  const int text = messageHeight(index, textWidth(option));
  const QRect& row = option.rect;
  return {row.left() + kInsetX, row.top() + kInsetY + text + kGap, w, chipHeight()};
}

void LogRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ColorScheme& scheme = Theme::current().scheme();
  const QRect r = option.rect;
  const LogLevel level = LogLevel(index.data(LogListModel::LevelRole).toInt());
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QString message = index.data(LogListModel::MessageRole).toString();
  const int width = textWidth(option);
  painter->setFont(Theme::current().font(TextRole::bodyMedium));
  painter->setPen(logLevelColor(level));
  painter->drawText(QRect(r.left() + kInsetX, r.top() + kInsetY, width, messageHeight(index, width)),
                    Qt::TextWordWrap | Qt::TextWrapAnywhere, message);
  const QRect chip = chipRect(option, index);
  QPainterPath path;
  // Half a pixel inwards centres the one-pixel outline on the pixel grid and keeps it inside the
  // chip.
  path.addRoundedRect(QRectF(chip).adjusted(0.5, 0.5, -0.5, -0.5), radius::xs, radius::xs);
  painter->setPen(QPen(scheme.outlineVariant, 1));
  painter->setBrush(scheme.surfaceContainerLow);
  painter->drawPath(path);
  painter->setFont(Theme::current().font(TextRole::labelSmall));
  painter->setPen(scheme.onSurfaceVariant);
  painter->drawText(chip, Qt::AlignCenter, logLevelName(level));
  painter->setFont(Theme::current().font(TextRole::bodySmall));
  // The time gets the space between the chip and the right inset, aligned to the right.
  painter->drawText(QRect(chip.right() + 8, chip.top(), r.right() - kInsetX - chip.right() - 8, chip.height()),
                    Qt::AlignRight | Qt::AlignVCenter, index.data(LogListModel::TimeRole).toString());
  painter->setPen(QPen(scheme.outlineVariant, 1));
  painter->drawLine(r.left() + kInsetX, r.bottom(), r.right() - kInsetX, r.bottom());
  painter->restore();
}

bool LogRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
  if (event->type() == QEvent::MouseButtonRelease &&
      chipRect(option, index).contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    if (onLevel_) onLevel_(logLevelName(LogLevel(index.data(LogListModel::LevelRole).toInt())));
    // Reports the release as handled, so the base class does not process it too.
    return true;
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---- page -----------------------------------------------------------------------

// A log that ran fast leaves its freed lines with the allocator: once the
// user left the page they go back to the system.
void LogsPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Only the first hide after a show empties the page.
  if (!away_) {
    away_ = true;
    // Nobody reads a followed list while the page is hidden: it is the
    // state's list again when the page comes back.
    if (view_.follow) {
      // A flush still pending would fill the list again, since flush does not check whether the
      // page is hidden.
      flushTimer_->stop();
      // Drops the page's own hold on the state's items as well, not just the rows.
      seen_ = CappedList<Log>();
      view_.entries = {};
      model_->setEntries({});
    }
  }
  job_heap::handBackFreedMemoryAfter(job_heap::kHandBackAfterLeaving);
}

void LogsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!std::exchange(away_, false)) return;
  // A page that is not following kept its entries while hidden and shows them unchanged.
  if (view_.follow) reloadAll();
}

LogsPage::LogsPage(StateContainer& state, ProxiesPorts ports, QWidget* parent)
    : QWidget(parent), state_(state), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("logsPage"));
  stack_ = new QStackedWidget;
  list_ = new QListView;
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setResizeMode(QListView::Adjust);
  list_->setWordWrap(true);
  list_->setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
  model_ = new LogListModel(this);
  delegate_ = new LogRowDelegate(this);
  // A click on a level chip narrows the list to that level.
  delegate_->setOnLevel([this](const QString& level) { addLevelKeyword(level); });
  list_->setModel(model_);
  list_->setItemDelegate(delegate_);
  stack_->addWidget(list_);
  auto* empty = new EmptyStatePlaceholder(localizedMessage("Logs", "logs"), EmptyIllustration::log);
  empty->setObjectName(QStringLiteral("logsEmpty"));
  stack_->addWidget(empty);

  scaffold_ = new PageScaffold(localizedMessage("Logs", "logs"), stack_);
  scaffold_->setSearchOptions(PageSearchOptions{[this](const QString& q) { setQuery(q); }, {}});
  scaffold_->setOnKeywordsChanged([this](const QStringList& keywords) {
    view_.keywords = keywords;
    refilter();
  });
  scaffold_->watchScrolling(list_);
  export_ = compactIconButton(IconName::copy, localizedMessage("Export logs", "exportLogs"), [this] { exportLogs(); });
  export_->setObjectName(QStringLiteral("logsExport"));
  follow_ = compactIconButton(IconName::check, localizedMessage("Follow new entries", "followLogs"), [this] { setFollow(!view_.follow); });
  follow_->setObjectName(QStringLiteral("logsFollow"));
  follow_->setCheckable(true);
  follow_->setChecked(true);
  scaffold_->setActions({export_, follow_});
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scaffold_);

  flushTimer_ = new QTimer(this);
  flushTimer_->setSingleShot(true);
  flushTimer_->setInterval(kFrame);
  connect(flushTimer_, &QTimer::timeout, this, [this] { flush(); });
  QPointer<LogsPage> self(this);
  watch_ = state_.logsProvider.listen([self](const CappedList<Log>&, const CappedList<Log>&) {
    // Changes are ignored while the page is paused or hidden; both ways back go through reloadAll,
    // which catches up.
    if (self && self->view_.follow && !self->away_) self->scheduleFlush();
  });
  reloadAll();
}

void LogsPage::scheduleFlush() {
  // A running timer is not restarted, or a steady stream would push the flush back forever.
  // Entries at 0, 5 and 10 ms all arrive with the flush at about 16 ms.
  if (!flushTimer_->isActive()) flushTimer_->start();
}

// Takes the state's list as the new base: the counters remembered here are what flush later
// compares against to find new entries.
void LogsPage::reloadAll() {
  seen_ = state_.logsProvider.value();
  seenAdded_ = seen_.addedCount();
  seenClears_ = seen_.clearCount();
  view_.entries = seen_.toFixedList();
  refilter();
}

void LogsPage::flush() {
  if (!view_.follow) return;
  const CappedList<Log> list = state_.logsProvider.value();
  // The remembered counters say nothing about another list or one cleared since, so the view is
  // rebuilt.
  if (!list.sharesItemsWith(seen_) || list.clearCount() != seenClears_) {
    reloadAll();
    return;
  }
  // The counter keeps growing while the list is capped, so the difference is the number of new
  // entries: 1000 to 1005 gives 5. It is limited to what the list still holds.
  const qsizetype fresh = qsizetype(std::min<quint64>(list.addedCount() - seenAdded_, quint64(list.size())));
  seenAdded_ = list.addedCount();
  if (fresh == 0) return;
  const qsizetype cap = list.cap() > 0 ? qsizetype(list.cap()) : list.size();
  // So many new entries replace the whole view, and a rebuild is simpler than removing every row.
  if (fresh >= cap) {
    reloadAll();
    return;
  }
  const QList<Log> batch = list.items().mid(list.size() - fresh);
  QScrollBar* bar = list_->verticalScrollBar();
  // Read before the model changes, because new rows raise the maximum and the bar would no longer
  // seem to be at its end.
  const bool atEnd = bar->value() >= bar->maximum();
  // The oldest entries the list let go leave the view too; those the filter
  // showed are the model's first rows.
  const qsizetype dropped = std::max<qsizetype>(0, view_.entries.size() + fresh - cap);
  // With a cap of 1000, 998 viewed entries and 5 new ones, 3 entries go. If the filter showed 2 of
  // those 3, the model loses its first 2 rows. The count needs the old entries, so it comes before
  // their removal.
  qsizetype shownDropped = 0;
  for (qsizetype i = 0; i < dropped && i < view_.entries.size(); ++i)
    if (logPasses(view_.entries.at(i), view_.keywords, view_.query)) ++shownDropped;
  view_.entries.remove(0, std::min(dropped, view_.entries.size()));
  view_.entries.append(batch);
  QList<Log> shown;
  for (const Log& entry : batch)
    if (logPasses(entry, view_.keywords, view_.query)) shown.append(entry);
  model_->dropOldest(shownDropped);
  model_->append(std::move(shown));
  // A reader who scrolled up is not pulled down by new entries.
  if (atEnd) list_->scrollToBottom();
  stack_->setCurrentIndex(model_->rowCount() == 0 ? 1 : 0);
}

bool LogsPage::emptyShown() const { return stack_->currentIndex() == 1; }

// Rebuilds the rows from the kept entries after a filter change or reload; it does not read the
// state, so a paused view stays at its moment.
void LogsPage::refilter() {
  QList<Log> shown;
  for (const Log& entry : view_.entries)
    if (logPasses(entry, view_.keywords, view_.query)) shown.append(entry);
  QScrollBar* bar = list_->verticalScrollBar();
  const bool atEnd = bar->value() >= bar->maximum();
  // Saved because resetting the model may move the scroll bar; the value is put back below unless
  // the list follows its end.
  const int scroll = bar->value();
  model_->setEntries(std::move(shown));
  if (view_.follow && atEnd)
    list_->scrollToBottom();
  else
    bar->setValue(scroll);
  stack_->setCurrentIndex(model_->rowCount() == 0 ? 1 : 0);
}

void LogsPage::setKeywords(const QStringList& keywords) {
  view_.keywords = keywords;
  scaffold_->setKeywords(keywords);
  refilter();
}

void LogsPage::setQuery(const QString& query) {
  view_.query = query;
  refilter();
}

void LogsPage::addLevelKeyword(const QString& level) {
  // A level already chosen is not added again, so repeated clicks on a chip change nothing.
  if (level.isEmpty() || view_.keywords.contains(level)) return;
  view_.keywords.append(level);
  scaffold_->setKeywords(view_.keywords);
  refilter();
}

void LogsPage::setFollow(bool follow) {
  view_.follow = follow;
  follow_->setChecked(follow);
  // Turning it off just freezes the view. Turning it on loads what was missed, which a hidden page
  // leaves to showEvent.
  if (follow && !away_) reloadAll();
}

void LogsPage::exportLogs() { runExport(QPointer<LogsPage>(this), ports_); }

// Static, with a guarded pointer and its own copy of the ports, so the export can go on when the
// page is deleted during the wait.
QCoro::Task<> LogsPage::runExport(QPointer<LogsPage> self, ProxiesPorts ports) {
  // One export at a time: a second press during a run ends here.
  if (!self || self->exporting_ || !ports.exportLogs) co_return;
  self->exporting_ = true;
  self->scaffold_->setLoading(true);
  bool placed = false;
  // The message is kept for later because C++ does not allow co_await inside a catch block.
  QString error;
  try {
    QCoro::Task<bool> exporting = ports.exportLogs();
    placed = co_await std::move(exporting);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  // The page may have gone during the wait, so its members are touched only after this check.
  if (!self) co_return;
  self->exporting_ = false;
  self->scaffold_->setLoading(false);
  if (!error.isEmpty()) {
    co_await showTipDialog(self.data(), error);
    co_return;
  }
  // A cancelled export leaves placed false and ends without a dialog.
  if (placed) co_await showTipDialog(self.data(), localizedMessage("Export Success", "exportSuccess"), nullptr, localizedMessage("Notice", "tip"), false);
}

}  // namespace quorvex
