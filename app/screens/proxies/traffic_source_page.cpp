/*
 * Shows the traffic diagnosis and lets the user switch recording, pick a range or day, export the
 * report and clear the records. Input changes a few members, rebuild() copies the sampler's
 * history, build() computes the report on a worker, and render() then draws the whole content anew
 * from those members. A generation number lets only the latest build reach the screen, and a busy
 * flag keeps switching, exporting and clearing apart. The sampler is held weakly, so each use
 * first has to obtain it and cope with its absence.
 */
#include "screens/proxies/traffic_source_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/async/clock.h"
#include "foundation/async/worker.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "traffic/recording_preference.h"
#include "traffic/traffic_sampler.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/page/view_start.h"
#include "ui_common/rows/switch_control.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/views/traffic_bar_chart.h"
#include "ui_common/widgets/buttons.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/widgets/flow_layout.h"

namespace quorvex {

namespace {

// Looks the message up without arguments, so placeholders are still in the result for fillOne().
QString txt(const char* english, const char* key) { return localizedMessage(english, key); }

// Replaces {x} only; any other placeholder is left for the caller.
QString fillOne(QString text, const QString& value) { return text.replace(QLatin1String("{x}"), value); }

// Lines wrap by default; rows that must stay on one line switch that off after the call.
QLabel* textLine(const QString& text, TextRole role = TextRole::bodyMedium, bool muted = false) {
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  label->setFont(Theme::current().font(role));
  if (muted) label->setProperty("textRole", QStringLiteral("muted"));
  return label;
}

QLabel* boldLine(const QString& text, TextRole role = TextRole::titleSmall) {
  auto* label = textLine(text, role);
  QFont f = label->font();
  f.setWeight(QFont::Bold);
  label->setFont(f);
  return label;
}

SharedCard* card(QWidget* parent) {
  auto* c = new SharedCard(nullptr, {}, parent);
  c->column()->setContentsMargins(space::lg, space::md, space::lg, space::md);
  c->column()->setSpacing(space::sm);
  return c;
}

// {x} is filled first and {y} by the second replace: 1024 up and 2048 down give "Upload 1.0 KB ·
// download 2.0 KB".
QString upDown(const TrafficCounters& c) {
  return fillOne(txt("Upload {x} · download {y}", "tsdUpDown"), formatDiagnosisBytes(c.upload))
      .replace(QLatin1String("{y}"), formatDiagnosisBytes(c.download));
}

// The rank badge: 26 square, corners of 8, the first in the highlight colour.
class RankBadge : public QWidget {
 public:
  RankBadge(int rank, QWidget* parent = nullptr) : QWidget(parent), rank_(rank) { setFixedSize(26, 26); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& s = Theme::current().scheme();
    p.setPen(Qt::NoPen);
    p.setBrush(rank_ == 1 ? s.primary : s.surfaceContainerHighest);
    p.drawRoundedRect(rect(), radius::sm, radius::sm);
    p.setPen(rank_ == 1 ? s.onPrimary : s.onSurfaceVariant);
    p.setFont(Theme::current().font(TextRole::labelMedium));
    p.drawText(rect(), Qt::AlignCenter, QString::number(rank_));
  }

 private:
  int rank_;
};

// A coloured dot beside a tile's label.
class Dot : public QWidget {
 public:
  Dot(QColor colour, QWidget* parent = nullptr) : QWidget(parent), colour_(colour) { setFixedSize(10, 10); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    p.drawEllipse(rect());
  }

 private:
  QColor colour_;
};

// Always gives 24 items, one per hour, so bars of different charts line up. Only hours 0, 6, 12
// and 18 carry a label, "6 h" with the unit and "6" without it.
QList<TrafficBarItem> hourItems(const HourlyValues& up, const HourlyValues& down, bool withUnit) {
  QList<TrafficBarItem> items;
  for (int h = 0; h < 24; ++h) {
    TrafficBarItem item;
    if (h % 6 == 0) item.label = withUnit ? fillOne(txt("{x} h", "tsdHourLabel"), QString::number(h)) : QString::number(h);
    item.first = up[h];
    item.second = down[h];
    items << item;
  }
  return items;
}

}  // namespace

QCoro::Task<bool> askClearTrafficRecords(QPointer<QWidget> over) {
  auto asking = showTipDialog(over, txt("Deletes the traffic source records this device keeps for the current account; "
                                        "this cannot be undone.",
                                        "tsdClearText"),
                              nullptr, txt("Clear this account's records", "tsdClearTitle"), true,
                              txt("Clear", "tsdClearConfirm"), txt("Cancel", "tsdClearCancel"));
  const std::optional<bool> answer = co_await std::move(asking);
  // A dialog that ends without an answer counts as a no, so nothing is deleted unless the user
  // confirmed.
  co_return answer.value_or(false);
}

TrafficSourcePage::TrafficSourcePage(TrafficRecordingPreference& preference, TrafficSourcePagePorts ports,
                                     QWidget* parent)
    : PageScaffold(txt("Traffic source diagnosis", "tsdTitle"), new QScrollArea, parent),
      preference_(preference),
      ports_(std::move(ports)),
      words_(diagnosisWords()) {
  setObjectName(QStringLiteral("trafficSourcePage"));
  setShowBack(true);
  setSearchEnabled(false);
  // The cast holds because the constructor itself handed a QScrollArea to the base class as the
  // body.
  auto* scroll = static_cast<QScrollArea*>(body());
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column_ = scrollingColumn(scroll, QMargins(space::lg, space::md, space::lg, space::lg), space::md);
  // The stretch stays last and render() inserts the content at index 0 above it, which keeps a
  // short page at the top.
  column_->addStretch(1);
  // Draws header, switch and status before any data is there; reading the setting and the history
  // waits until the page is first shown.
  render();
  runOnFirstShow(this, [this] { open(); });
}

TrafficSourcePage::~TrafficSourcePage() { *alive_ = false; }

// Subscribes before the first load starts, so a change during that load also leads to a rebuild.
// The callback belongs to the sampler, which can outlive the page, hence the two checks before the
// page is touched.
void TrafficSourcePage::open() {
  if (auto sampler = ports_.sampler.lock()) {
    std::weak_ptr<bool> alive = alive_;
    QPointer<TrafficSourcePage> self(this);
    sampler->onChange([alive, self](int) {
      if (alive.expired() || !self) return;
      self->rebuild();
    });
  }
  runOpen();
}

// Loads in a fixed order: the saved switch, then the sampler's hour and day rollover, then its
// stored history, and only then the first report. Rebuilding earlier would show a history that is
// not loaded yet.
QCoro::Task<> TrafficSourcePage::runOpen() {
  QPointer<QWidget> self(this);
  auto reading = whileShown(self, preference_.read());
  const std::optional<bool> enabled = co_await std::move(reading);
  if (!self) co_return;
  std::shared_ptr<TrafficSampler> sampler = ports_.sampler.lock();
  if (sampler) sampler->rollHourAndDay();
  // A setting that could not be obtained counts as on, the same default toggleRecording() falls
  // back to.
  switchOn_ = enabled.value_or(true);
  if (sampler) {
    auto hydrating = whileShown(self, sampler->hydrateForView());
    // Gives up the strong reference before waiting, so this page does not prolong the sampler's
    // life meanwhile.
    sampler.reset();
    if (!co_await std::move(hydrating)) co_return;
  }
  rebuild();
}

// Raising the generation first makes any build still running stale. Without a sampler the history
// stays empty, the build yields no report and the page shows a status text instead.
void TrafficSourcePage::rebuild() {
  const quint64 generation = ++generation_;
  std::optional<TrafficHistory> history;
  if (auto sampler = ports_.sampler.lock()) history = sampler->history();
  build(generation, std::move(history), range_, selectedDay_);
}

// The parameters are taken by value because the coroutine goes on after the caller has returned,
// and because range and day may change on the page meanwhile.
QCoro::Task<> TrafficSourcePage::build(quint64 generation, std::optional<TrafficHistory> history,
                                       DiagnosisRange range, std::optional<QString> selected) {
  QPointer<QWidget> self(this);
  const QDateTime now = ports_.clock ? ports_.clock->now() : QDateTime::currentDateTime();
  // The worker gets copies of everything, including the time and the words, and so reads no member
  // of the page from another thread.
  auto building = whileShown(self, runOnWorker([history = std::move(history), range, selected, now,
                                                zone = ports_.zone, words = words_] {
                               return buildDiagnosisReport(history, range, selected, now, zone, words);
                             }));
  // The outer optional is empty when the wait ended without a result, the inner one when there is
  // no history. The outer is tested first, since the page may be gone and generation_ with it. If
  // build 4 finishes after build 5 was requested, 4 differs from 5 and its report is dropped.
  const std::optional<std::optional<DiagnosisReport>> built = co_await std::move(building);
  // A newer build was asked for meanwhile: it shows, this one does not.
  if (!built || generation != generation_) co_return;
  // An empty inner result is stored as well; it replaces an older report and brings the status
  // text back.
  report_ = *built;
  shownGeneration_ = generation;
  render();
  emit reportShown();
}

// False only for a sampler that is started but not enabled. A missing or not yet started one
// counts as recording, so the page does not blame another instance before it can know.
bool TrafficSourcePage::recording() const {
  auto sampler = ports_.sampler.lock();
  return !sampler || !sampler->isStarted() || sampler->isEnabled();
}

QString TrafficSourcePage::headerText() const {
  if (report_ && report_->updatedAt)
    return fillOne(txt("This device · data up to {x} · this page shows the current account's last 180 days",
                       "tsdHeaderUpdated"),
                   *report_->updatedAt);
  return txt("This device · this page shows the current account's last 180 days", "tsdHeader");
}

// Appears only when the user's switch is on and the sampler is nevertheless not enabled; with the
// switch off, the pause is what the user asked for.
std::optional<QString> TrafficSourcePage::blockedNote() const {
  if (!switchOn_ || recording()) return std::nullopt;
  return txt("Another instance may be running this time, so recording is paused to protect the data; it resumes "
             "after a restart.",
             "tsdBlockedNote");
}

// No text means that a report exists and is not empty; render() relies on this when it
// dereferences report_.
std::optional<QString> TrafficSourcePage::statusText() const {
  if (report_ && !report_->empty) return std::nullopt;
  auto sampler = ports_.sampler.lock();
  // A missing sampler reads as pending, not as a failed read, and an unknown connection state
  // below counts as connected.
  const TrafficHydrateState state = sampler ? sampler->hydrateState() : TrafficHydrateState::pending;
  const std::optional<bool> started = ports_.proxyStarted ? ports_.proxyStarted() : std::nullopt;
  return diagnosisStatusText(switchOn_, recording(), state == TrafficHydrateState::stoppedTransient,
                             started.value_or(true));
}

// A selected day belongs to the old range and is dropped. The report arrives only after the worker
// is done, so the extra render() moves the highlighted chip at once while the old report stays
// visible for a moment.
void TrafficSourcePage::setRange(DiagnosisRange range) {
  range_ = range;
  selectedDay_.reset();
  rebuild();
  render();
}

// The index refers to the points of the report on screen. The hourly chart has no date keys and is
// refused up front.
void TrafficSourcePage::tapPoint(int index) {
  if (!report_ || range_ == DiagnosisRange::day || index < 0 || index >= report_->points.size()) return;
  const std::optional<QString> key = report_->points[index].dateKey;
  if (!key) return;
  // Picking the selected day again clears the selection and returns to the totals of the range.
  if (selectedDay_ == key) selectedDay_.reset();
  else selectedDay_ = key;
  rebuild();
}

void TrafficSourcePage::clearSelectedDay() {
  selectedDay_.reset();
  rebuild();
}

// Controls take their enabled state from busy_ only when they are created, so a change needs a
// full render() to show.
void TrafficSourcePage::setBusy(bool busy) {
  busy_ = busy;
  render();
}

// Turning on saves the setting first and enables the sampler only if that worked; turning off
// stops the sampler first and saves afterwards. A failed save thus never starts recording, and
// never keeps it running against the user's wish. After a wait the page may be gone, so self is
// tested before members are used again.
QCoro::Task<> TrafficSourcePage::toggleRecording(bool on) {
  if (busy_) co_return;
  QPointer<QWidget> self(this);
  std::weak_ptr<bool> alive = alive_;
  setBusy(true);
  bool failed = false;
  try {
    std::shared_ptr<TrafficSampler> sampler = ports_.sampler.lock();
    if (on) {
      auto saving = preference_.save(true);
      const bool saved = co_await std::move(saving);
      if (!self) co_return;
      if (!saved) {
        message_ = txt("The setting could not be saved, so recording was not turned on; please try again later.",
                       "tsdSaveOnFailed");
      } else {
        if (sampler) {
          auto enabling = sampler->setEnabled(true);
          co_await std::move(enabling);
          if (!self) co_return;
        }
        // The switch shows the saved choice even if the sampler did not start recording; the
        // message then explains the difference.
        switchOn_ = true;
        if (!recording())
          message_ = txt("Setting saved; another instance may be running this time, so nothing is recorded for now. "
                         "It resumes after a restart.",
                         "tsdSavedButBlocked");
      }
    } else {
      if (sampler) {
        auto disabling = sampler->setEnabled(false);
        co_await std::move(disabling);
        if (!self) co_return;
      }
      // Set before saving, because recording has stopped by now whatever the save brings.
      switchOn_ = false;
      auto saving = preference_.save(false);
      const bool saved = co_await std::move(saving);
      if (!self) co_return;
      if (!saved)
        message_ = txt("Recording stopped for now, but the setting could not be saved; it may be on again at the next "
                       "start.",
                       "tsdSaveOffFailed");
    }
  } catch (...) {
    appLog(QStringLiteral("[traffic-sample] toggle failed: ") + describeException(std::current_exception()));
    // A coroutine cannot await inside a catch handler, so the failure is only noted here and
    // handled after the block.
    failed = true;
  }
  if (failed) {
    if (!self) co_return;
    // After a failure the switch goes back to what is really stored rather than to what was
    // clicked; if that cannot be read either, it shows on.
    bool value = true;
    try {
      auto reading = preference_.read();
      value = co_await std::move(reading);
    } catch (...) {
    }
    if (!self) co_return;
    switchOn_ = value;
    message_ = txt("The operation did not finish; please try again later.", "tsdToggleFailed");
  }
  if (!self || alive.expired()) co_return;
  // Shows the message and frees the controls at once; the rebuild then brings the report up to
  // date with the sampler.
  setBusy(false);
  rebuild();
}

// The text is made before the first wait, so a report that is replaced while the file is being
// saved does not change the export.
QCoro::Task<> TrafficSourcePage::exportReport() {
  if (busy_ || !report_) co_return;
  QPointer<QWidget> self(this);
  setBusy(true);
  const QByteArray bytes = renderDiagnosisReportText(*report_, words_).toUtf8();
  const QDate today = ports_.clock ? ports_.clock->now().date() : QDate::currentDate();
  const QString name =
      localizedMessage(QStringLiteral("Traffic_source_diagnosis_{x}.txt"), QStringLiteral("trafficSourceExportName"),
                       {localDateKey(today)});
  std::exception_ptr failure;
  std::optional<QString> path;
  try {
    auto saving = ports_.saveFile(name, bytes);
    path = co_await std::move(saving);
  } catch (...) {
    // Kept instead of passed on directly, so the controls are freed before the error leaves the
    // coroutine. If the page is gone by then, the error is dropped.
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (!failure) {
    // An empty path means no file was written: an earlier message is removed and no success is
    // claimed.
    if (path) message_ = txt("Report exported", "tsdExported");
    else message_.reset();
  }
  setBusy(false);
  if (failure) std::rethrow_exception(failure);
}

// Deletes nothing before the confirmation port has answered yes. Without a sampler, cleared stays
// false and the user reads that the clear did not finish.
QCoro::Task<> TrafficSourcePage::clearRecords() {
  if (busy_) co_return;
  QPointer<QWidget> self(this);
  auto asking = ports_.confirmClear(this);
  const bool yes = co_await std::move(asking);
  if (!self || !yes) co_return;
  setBusy(true);
  bool cleared = false;
  if (auto sampler = ports_.sampler.lock()) {
    auto clearing = sampler->clearAllData();
    sampler.reset();
    cleared = co_await std::move(clearing);
  }
  if (!self) co_return;
  // The selected day may have vanished with the records, so the page goes back to the whole range.
  selectedDay_.reset();
  message_ = cleared ? txt("Records on this device cleared", "tsdCleared")
                     : txt("The clear did not finish; please try again later", "tsdClearFailed");
  setBusy(false);
  rebuild();
}

// Nothing is updated in place: all widgets are created again from the members, so any state that
// should survive has to be kept in a member and not in a widget.
void TrafficSourcePage::render() {
  // This often runs inside a click handler of a button in the old content, so that content is
  // hidden now and deleted later from the event loop; deleting it at once would destroy the button
  // during its own signal.
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("trafficSourceContent"));
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::md);
  column_->insertWidget(0, content_);

  // 1. Header, switch and range.
  auto* header = new QHBoxLayout;
  header->setSpacing(space::md);
  auto* headerText = textLine(this->headerText(), TextRole::bodySmall, true);
  headerText->setObjectName(QStringLiteral("trafficSourceHeader"));
  header->addWidget(headerText, 1);
  auto* toggle = new SwitchControl;
  toggle->setObjectName(QStringLiteral("trafficSourceSwitch"));
  toggle->setCheckable(true);
  // Shows switchOn_, not the click. A click marks the page busy, which redraws the switch with its
  // old value and disabled until the operation has settled.
  toggle->setChecked(switchOn_);
  toggle->setEnabled(!busy_);
  toggle->setAccessibleName(txt("Record traffic sources", "tsdSwitch"));
  // clicked comes from the user only, so setting the checked state in code does not start a
  // toggle.
  connect(toggle, &QAbstractButton::clicked, this, [this](bool on) { toggleRecording(on); });
  header->addWidget(toggle, 0, Qt::AlignTop);
  column->addLayout(header);
  if (const auto note = blockedNote()) column->addWidget(textLine(*note, TextRole::bodySmall, true));
  auto* ranges = new QHBoxLayout;
  ranges->setSpacing(space::sm);
  const std::pair<DiagnosisRange, QString> segments[] = {
      {DiagnosisRange::day, txt("Today", "tsdSegmentDay")},
      {DiagnosisRange::week, txt("7 days", "tsdSegmentWeek")},
      {DiagnosisRange::month, txt("180 days", "tsdSegmentMonth")},
  };
  for (const auto& [range, label] : segments) {
    // Each chip copies its range into the callback, as the segments array is gone by the time of a
    // click.
    auto* chip = new OptionChip(label, range == range_, [this, range = range] { setRange(range); });
    chip->setObjectName(QStringLiteral("trafficSourceRange"));
    ranges->addWidget(chip);
  }
  ranges->addStretch(1);
  column->addLayout(ranges);

  // 2. Status, or 3. the report.
  if (const auto status = statusText()) {
    auto* c = card(content_);
    c->setObjectName(QStringLiteral("trafficSourceStatus"));
    c->column()->addWidget(textLine(*status));
    column->addWidget(c);
  } else {
    // Reached only when statusText() gave nothing, which implies that report_ holds a value.
    renderReport(column, *report_);
  }

  // 4. What the page counts.
  auto* about = card(content_);
  about->column()->addWidget(textLine(
      txt("This page shows the lasting traffic sources this device observed by low-frequency sampling. It counts only "
          "traffic forwarded through this device, not the account's total usage (other devices of the account are "
          "not visible here). Traffic that other devices forward through this device is listed separately as "
          "“LAN devices” or “Other devices”. Kept encrypted on this device only; the page shows the current "
          "account's record window of the last 180 days, from the day this device first recorded; traffic before "
          "recording was on cannot be recovered. Short connections, the last minute before closing, protocol "
          "overhead and line multipliers can make it differ from the plan's usage; no record does not mean no short "
          "traffic happened. Data older than 48 hours is summed by day. Connections forwarded by this app are "
          "recorded; nothing is recorded while not connected.",
          "tsdAbout"),
      TextRole::bodySmall, true));
  // Loopback and the bypassed local addresses never reach the core, so a
  // long local connection leaves no record: said here rather than guessed at.
  QLabel* loopback = textLine(txt("Connections to this computer itself (localhost, 127.x, ::1) and to the local addresses on the system proxy's bypass list never pass through this app, so they are not recorded here.", "tsdLoopbackNote"),
                              TextRole::bodySmall, true);
  loopback->setObjectName(QStringLiteral("trafficSourceLoopback"));
  about->column()->addWidget(loopback);
  column->addWidget(about);

  // 5. Actions and 6. the message.
  auto* actions = new QHBoxLayout;
  actions->setSpacing(space::sm);
  actions->addStretch(1);
  QPushButton* clear = textButton(txt("Clear records", "tsdClearButton"), QStringLiteral("trafficSourceClear"),
                                  [this] { clearRecords(); });
  clear->setEnabled(!busy_);
  actions->addWidget(clear);
  QPushButton* exporting = filledButton(txt("Export report", "tsdExportButton"), QStringLiteral("trafficSourceExport"),
                                        [this] { exportReport(); });
  exporting->setEnabled(!busy_);
  actions->addWidget(exporting);
  column->addLayout(actions);
  // The message stays through redraws, such as one after a change of range, until an action
  // replaces or removes it.
  if (message_) {
    auto* line = textLine(*message_, TextRole::bodySmall, true);
    line->setObjectName(QStringLiteral("trafficSourceMessage"));
    column->addWidget(line);
  }
}

// Adds the cards from top to bottom: totals, chart with an optional day detail, sources and gaps.
// They are all children of the current content_ and go with it at the next render().
void TrafficSourcePage::renderReport(QVBoxLayout* column, const DiagnosisReport& report) {
  const ColorScheme& scheme = Theme::current().scheme();
  // Summary tiles.
  auto* summary = card(content_);
  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(space::md);
  // Both tiles share one layout, so another counter needs just one more entry here.
  const struct {
    QString label, note;
    TrafficCounters counters;
    QColor colour;
  } tileSpecs[] = {
      {txt("Via proxy", "tsdViaProxy"), txt("sampled on this device", "tsdViaProxyNote"), report.viaProxy,
       scheme.primary},
      {txt("Direct", "tsdDirect"), txt("does not use the plan", "tsdDirectNote"), report.direct, scheme.tertiary},
  };
  for (const auto& spec : tileSpecs) {
    auto* tile = new QVBoxLayout;
    tile->setSpacing(space::xs);
    auto* head = new QHBoxLayout;
    head->setSpacing(space::xs);
    head->addWidget(new Dot(spec.colour), 0, Qt::AlignVCenter);
    head->addWidget(textLine(spec.label, TextRole::labelLarge));
    head->addWidget(textLine(spec.note, TextRole::labelSmall, true), 1);
    tile->addLayout(head);
    tile->addWidget(boldLine(formatDiagnosisBytes(spec.counters.total()), TextRole::titleMedium));
    tile->addWidget(textLine(upDown(spec.counters), TextRole::bodySmall, true));
    tiles->addLayout(tile, 1);
  }
  summary->column()->addLayout(tiles);
  summary->column()->addWidget(textLine(txt("Sampled observations, usually below the plan's real usage; not for "
                                            "reconciling traffic.",
                                            "tsdSummaryNote"),
                                        TextRole::bodySmall, true));
  column->addWidget(summary);

  // Chart.
  auto* chart = card(content_);
  chart->setObjectName(QStringLiteral("trafficSourceChart"));
  auto* chartHead = new QHBoxLayout;
  chartHead->addWidget(boldLine(report.chartTitle), 1);
  // Tests the page's selection, not the day detail, so the way back is there even for a day
  // without records.
  if (selectedDay_) {
    chartHead->addWidget(textButton(txt("Back to overview", "tsdBackToOverview"), QStringLiteral("trafficSourceBack"),
                                    [this] { clearSelectedDay(); }));
  } else if (range_ != DiagnosisRange::day) {
    chartHead->addWidget(textLine(txt("Click a day to see its hours", "tsdTapHint"), TextRole::bodySmall, true));
  }
  chart->column()->addLayout(chartHead);
  TrafficBarChartSpec spec;
  bool anyUnrecorded = false;
  for (const DiagnosisChartPoint& p : report.points) {
    // The fourth value marks a day without a record. The hourly chart never sets it, so the grey
    // legend below can only appear for the longer ranges.
    spec.items << TrafficBarItem{p.label, p.upload, p.download, p.unrecorded};
    anyUnrecorded = anyUnrecorded || p.unrecorded;
  }
  spec.selectedIndex = report.selectedIndex;
  // Hour bars get no tap handler, matching tapPoint(), which ignores the day range.
  if (range_ != DiagnosisRange::day) spec.onTap = [this](int index) { tapPoint(index); };
  // The scroll below waits for the event loop because the scroll bar has its real maximum only
  // after layout. With the chart as context object, the call is dropped if the chart is destroyed
  // first.
  auto* bars = new TrafficBarChart(spec);
  // Today is at the right end; a long range opens scrolled there.
  QTimer::singleShot(0, bars, [bars] { bars->horizontalScrollBar()->setValue(bars->horizontalScrollBar()->maximum()); });
  chart->column()->addWidget(bars);
  if (anyUnrecorded)
    chart->column()->addWidget(textLine(txt("Light grey = not recorded (device off, not connected or recording off); "
                                            "it does not mean there was no traffic.",
                                            "tsdUnrecordedNote"),
                                        TextRole::bodySmall, true));
  // Present only if the selected day has records; otherwise the chart shows the highlight and
  // nothing follows below it.
  if (report.dayDetail) {
    const DiagnosisDayDetail& d = *report.dayDetail;
    auto* hours = new QWidget;
    hours->setObjectName(QStringLiteral("trafficSourceHours"));
    auto* hoursColumn = new QVBoxLayout(hours);
    hoursColumn->setContentsMargins(0, space::sm, 0, 0);
    hoursColumn->setSpacing(space::sm);
    hoursColumn->addWidget(boldLine(fillOne(txt("{x} · by hour", "tsdHoursTitle"), d.dateKey)));
    auto* chips = new QHBoxLayout;
    chips->setSpacing(space::sm);
    if (d.dayBucket) chips->addWidget(textLine(txt("Summed by day", "tsdDayBucket"), TextRole::labelMedium, true));
    if (const auto chip = recordedHoursChip(d.recordedHours)) {
      auto* label = textLine(*chip, TextRole::labelMedium, true);
      label->setObjectName(QStringLiteral("trafficSourceRecordedHours"));
      chips->addWidget(label);
    }
    if (d.peakText) {
      auto* peak = textLine(*d.peakText, TextRole::labelMedium);
      peak->setProperty("textRole", QStringLiteral("accent"));
      chips->addWidget(peak);
    }
    chips->addStretch(1);
    hoursColumn->addLayout(chips);
    TrafficBarChartSpec hourSpec;
    hourSpec.items = hourItems(d.hourlyUpload, d.hourlyDownload, true);
    hourSpec.medium = true;
    hoursColumn->addWidget(new TrafficBarChart(hourSpec));
    // The map is ordered by key, so these are the first five sources by name, not the five with
    // the most traffic.
    int shown = 0;
    for (auto it = d.sourceHours.cbegin(); it != d.sourceHours.cend() && shown < 5; ++it, ++shown) {
      hoursColumn->addWidget(textLine(it.key(), TextRole::labelMedium, true));
      TrafficBarChartSpec mini;
      // A source has one value per hour without a split into upload and download, so the second
      // series is all zeros.
      HourlyValues none{};
      mini.items = hourItems(it.value(), none, false);
      // The small charts stand below the labelled one and follow the same 24 hours, so they do
      // without labels of their own.
      for (TrafficBarItem& item : mini.items) item.label.clear();
      mini.compact = true;
      hoursColumn->addWidget(new TrafficBarChart(mini));
    }
    chart->column()->addWidget(hours);
  }
  column->addWidget(chart);

  // Sources.
  auto* sources = card(content_);
  sources->setObjectName(QStringLiteral("trafficSourceSources"));
  auto* sourcesHead = new QHBoxLayout;
  sourcesHead->addWidget(boldLine(txt("Main proxy traffic sources", "tsdSourcesTitle")), 1);
  sourcesHead->addWidget(textLine(txt("Sorted by proxied traffic", "tsdSourcesSorted"), TextRole::bodySmall, true));
  sources->column()->addLayout(sourcesHead);
  if (report.unknownProcess)
    sources->column()->addWidget(textLine(txt("Process names could not be found (process lookup is off, or the system "
                                              "could not tell). You can turn on “Find process” in the override "
                                              "settings.",
                                              "tsdUnknownProcess"),
                                          TextRole::bodySmall, true));
  if (report.sources.isEmpty())
    sources->column()->addWidget(textLine(txt("No lasting proxied traffic source was captured in this period.",
                                              "tsdNoSources"),
                                          TextRole::bodySmall, true));
  // The report holds at most ten rows in ranking order, so the index plus one is the rank on the
  // badge.
  for (int i = 0; i < report.sources.size(); ++i) {
    const DiagnosisSourceRow& row = report.sources[i];
    if (i > 0) {
      auto* divider = new QFrame;
      divider->setFrameShape(QFrame::HLine);
      divider->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.outlineVariant.name()));
      sources->column()->addWidget(divider);
    }
    auto* line = new QHBoxLayout;
    line->setSpacing(space::md);
    line->addWidget(new RankBadge(i + 1), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(space::xxs);
    auto* top = new QHBoxLayout;
    auto* name = textLine(row.name, TextRole::bodyMedium);
    // Without wrapping and with an ignored width hint, a long name is cut off rather than widening
    // the page; the tooltip still gives it in full.
    name->setWordWrap(false);
    name->setMinimumWidth(0);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setToolTip(plainToolTip(row.name));
    name->setObjectName(QStringLiteral("trafficSourceName"));
    top->addWidget(name, 1);
    top->addWidget(boldLine(formatDiagnosisBytes(row.viaProxy.total()), TextRole::bodyMedium));
    texts->addLayout(top);
    QString detail = upDown(row.viaProxy);
    if (row.peakText) detail += QStringLiteral(" · ") + *row.peakText;
    texts->addWidget(textLine(detail, TextRole::bodySmall, true));
    if (row.topTarget) {
      auto* target = new QHBoxLayout;
      target->setSpacing(space::xs);
      auto* host = textLine(fillOne(txt("Mostly {x}", "tsdMostly"), row.topTarget->host), TextRole::bodySmall, true);
      // Same as for the name: a long host yields its space to the rule and line texts beside it.
      host->setWordWrap(false);
      host->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      target->addWidget(host, 1);
      if (!row.topTarget->rule.isEmpty())
        target->addWidget(textLine(fillOne(txt("Rule {x}", "tsdRuleChip"), row.topTarget->rule), TextRole::labelSmall, true));
      if (!row.topTarget->outbound.isEmpty()) {
        auto* lineChip = textLine(fillOne(txt("Line {x}", "tsdLineChip"), row.topTarget->outbound), TextRole::labelSmall);
        lineChip->setProperty("textRole", QStringLiteral("accent"));
        target->addWidget(lineChip);
      }
      texts->addLayout(target);
    }
    // Direct traffic gets its own line only if there was any; the figure at the top of the row
    // counts proxied traffic alone.
    if (row.direct.total() > 0)
      texts->addWidget(textLine(fillOne(txt("Also {x} direct (does not use the plan)", "tsdAlsoDirect"),
                                        formatDiagnosisBytes(row.direct.total())),
                                TextRole::bodySmall, true));
    line->addLayout(texts, 1);
    sources->column()->addLayout(line);
  }
  column->addWidget(sources);

  // Gaps.
  if (report.gapText) {
    // The text comes ready from the report, so a report without gaps gets no card here.
    auto* gaps = card(content_);
    gaps->setObjectName(QStringLiteral("trafficSourceGaps"));
    gaps->column()->addWidget(textLine(*report.gapText, TextRole::bodySmall));
    column->addWidget(gaps);
  }
}

}  // namespace quorvex
