/*
 * Implements four dashboard tiles: memory use, network speed, outbound mode and traffic totals.
 * The last three take their provider's current value at construction and then listen for changes,
 * through a QPointer that turns a late call into nothing once the tile is gone. The memory tile
 * runs a cycle instead: a paint queues a reading, the reading stores its sum in the shared
 * MemoryFigure and starts a timer, and the timer marks the next reading due and asks for a paint.
 */
#include "screens/home/items/info_items.h"

#include "ui_common/views/chart_points.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <unistd.h>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "screens/home/mode_cards.h"
#include "state/state_container.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/text_metrics.h"
#include "ui_common/theme/theme.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {


QLabel* valueLabel(QWidget* parent) {
  auto* label = plainLabel(parent);
  label->setFont(itemValueFont());
  // HexArgb writes the alpha channel into the style sheet; the default name() would drop it.
  label->setStyleSheet(QStringLiteral("color:%1;").arg(itemValueColor().name(QColor::HexArgb)));
  return label;
}

int bodyPad() { return int(std::lround(dashboardItemPadding())); }

int valueLineHeight() {
  TextHeightCache heights(Theme::current());
  // Rounded up so that a fractional text height is not cut, with two pixels to spare.
  return int(std::ceil(heights.bodyMediumHeight())) + 2;
}

}  // namespace

// ---- memory --------------------------------------------------------------

void MemoryFigure::set(qint64 bytes) {
  if (bytes == value_) return;
  value_ = bytes;
  emit changed();
}

// The second field of statm counts resident pages: 25600 pages of 4096 bytes give 104857600 bytes.
// simplified() removes the trailing newline before the split. A file that cannot be opened, a
// short line or an unreadable number gives 0.
qint64 residentMemoryBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
  if (fields.size() < 2) return 0;
  bool ok = false;
  const qint64 pages = fields.at(1).toLongLong(&ok);
  return ok ? pages * qint64(sysconf(_SC_PAGESIZE)) : 0;
}

// Accepts digits only, after trimming: " 1048576 " gives 1048576, while "-5" and "12 MB" give 0.
// The digit test is needed because toLongLong would accept a sign; a number too large for qint64
// fails there and also gives 0.
qint64 parseCoreMemory(const QString& answer) {
  const QString text = answer.trimmed();
  if (text.isEmpty()) return 0;
  for (QChar c : text) {
    if (!c.isDigit()) return 0;
  }
  bool ok = false;
  const qint64 bytes = text.toLongLong(&ok);
  return ok ? bytes : 0;
}

MemoryInfoItem::MemoryInfoItem(HomeContext& home, QWidget* parent)
    : DashboardItemFrame(1, Title{localizedMessage("Memory info", "memoryInfo"), IconName::bolt},
                         // The tap asks the core to free memory; its answer is not shown.
                         [ports = home.ports] {
                           // The ports are copied into the lambda and again into the coroutine, so
                           // a clean-up still waiting for the core does not depend on the tile.
                           // Nothing awaits the task.
                           auto task = clean(ports);
                           Q_UNUSED(task);
                         },
                         parent),
      home_(home) {
  setObjectName(QStringLiteral("memoryInfoItem"));
  auto* line = new QWidget(this);
  line->setFixedHeight(valueLineHeight());
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  // A figure and its unit read as one value: a word space apart, not a gap.
  row->setSpacing(space::xs);
  number_ = valueLabel(line);
  unit_ = valueLabel(line);
  row->addWidget(number_);
  row->addWidget(unit_);
  row->addStretch(1);
  body()->setContentsMargins(bodyPad(), 0, bodyPad(), bodyPad());
  body()->addStretch(1);
  body()->addWidget(line);

  // The figure is shared through the app context and outlives a tile, so a new tile shows the last
  // stored reading at once. With the tile as the connection's context, the connection ends when
  // the tile does.
  MemoryFigure& figure = AppContext::current().service<MemoryFigure>();
  connect(&figure, &MemoryFigure::changed, this, [this, &figure] { show(figure.value()); });
  show(figure.value());

  // The timer is started at the end of a reading, so the 2000 ms run from one answer to the next
  // query and a slow core never has queries piling up.
  next_.setSingleShot(true);
  next_.setInterval(2000);
  connect(&next_, &QTimer::timeout, this, [this] {
    // The timer only marks the reading as due. If the tile is hidden, the flag stays set until a
    // later paint picks it up.
    refreshDue_ = true;
    update();
  });
}

void MemoryInfoItem::show(qint64 bytes) {
  const ByteSizeText text = formatByteSize(bytes);
  number_->setText(text.number);
  unit_->setText(text.unit);
}

QString MemoryInfoItem::numberText() const { return number_->text(); }
QString MemoryInfoItem::unitText() const { return unit_->text(); }

void MemoryInfoItem::paintEvent(QPaintEvent* event) {
  DashboardItemFrame::paintEvent(event);
  // Refreshes follow drawn frames, so a hidden dashboard costs nothing.
  if (refreshDue_ && !refreshing_) {
    // Cleared here and not in the queued call, so further paints before that call runs do not
    // queue it again.
    refreshDue_ = false;
    QPointer<MemoryInfoItem> self(this);
    // Without a coreMemory port the reading runs straight through to the label texts, which must
    // not change in the middle of a paint; queueing moves it to the event loop.
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (!self) return;
          auto task = refresh(self, self->home_.ports);
          Q_UNUSED(task);
        },
        Qt::QueuedConnection);
  }
}

// Runs one reading that the caller can await. Clearing the flag keeps the next paint from starting
// another; if a reading is already under way, refresh() returns at once and no new figure is
// taken.
QCoro::Task<> MemoryInfoItem::refreshOnce() {
  refreshDue_ = false;
  auto task = refresh(QPointer<MemoryInfoItem>(this), home_.ports);
  co_await std::move(task);
}

// A static coroutine: the QPointer and the ports are held by value in its frame, so they stay
// valid if the tile is deleted during the wait. refreshing_ stays true across that wait and turns
// away a second reading.
QCoro::Task<> MemoryInfoItem::refresh(QPointer<MemoryInfoItem> self, HomePorts ports) {
  if (!self || self->refreshing_) co_return;
  self->refreshing_ = true;
  qint64 bytes = residentMemoryBytes();
  if (ports.coreMemory) {
    // No answer from the core counts as 0; the cycle goes on either way.
    QString text;
    // An exception must not leave this block: it would skip the lines that clear refreshing_ and
    // restart the timer, and the tile would stop refreshing for good.
    try {
      auto answer = ports.coreMemory();
      text = co_await std::move(answer);
    } catch (...) {
      appLog(QStringLiteral("[memory] core memory query failed: ") + describeException(std::current_exception()),
             LogLevel::debug);
      text.clear();
    }
    // The figure is this process plus the core: 104857600 own bytes and the answer "52428800" make
    // 157286400. Without a usable answer it is the own share alone.
    bytes += parseCoreMemory(text);
  }
  // The tile may have been deleted while the core was answering, so it is checked again before any
  // member is touched.
  if (!self) co_return;
  self->refreshing_ = false;
  AppContext::current().service<MemoryFigure>().set(bytes);
  self->next_.start();
}

QCoro::Task<> MemoryInfoItem::clean(HomePorts ports) {
  if (!ports.forceGc) co_return;
  try {
    auto task = ports.forceGc();
    co_await std::move(task);
  } catch (...) {
    // The clean-up gives up without a message when the core does not answer.
  }
}

// ---- network speed -------------------------------------------------------

QString networkSpeedText(const QList<Traffic>& samples) {
  // Only the newest sample, the last in the list, is shown; an empty list reads as a default
  // Traffic.
  const Traffic last = samples.isEmpty() ? Traffic{} : samples.last();
  return QStringLiteral("↑ ") + formatByteSize(qint64(last.up)).text() + QStringLiteral("/s   ↓ ") +
         formatByteSize(qint64(last.down)).text() + QStringLiteral("/s");
}

// Two zero points come first, so even an empty list yields a line and the curve starts from the
// baseline. One sample with 30 up and 70 down gives (0,0), (1,0), (2,100).
QList<QPointF> networkSpeedPoints(const QList<Traffic>& samples) {
  QList<QPointF> points{{0, 0}, {1, 0}};
  for (int i = 0; i < samples.size(); ++i) points << QPointF(i + 2, samples.at(i).up + samples.at(i).down);
  return points;
}

NetworkSpeedItem::NetworkSpeedItem(HomeContext& home, QWidget* parent)
    : DashboardItemFrame(2, std::nullopt, {}, parent),
      home_(home),
      shown_([this](const QList<Traffic>& samples) { show(samples); }) {
  setObjectName(QStringLiteral("networkSpeedItem"));
  const ColorScheme& s = Theme::current().scheme();
  auto* top = new QHBoxLayout;
  top->setContentsMargins(bodyPad(), bodyPad(), bodyPad(), 0);
  top->setSpacing(space::sm);
  auto* mark = plainLabel(this);
  mark->setPixmap(iconPixmap(IconName::networkCheck, s.primary, 20, devicePixelRatioF()));
  top->addWidget(mark);
  auto* title = plainLabel(localizedMessage("Network speed", "networkSpeed"), this);
  title->setObjectName(QStringLiteral("itemTitle"));
  title->setFont(Theme::current().font(TextRole::titleSmall));
  title->setProperty("textRole", QStringLiteral("muted"));
  title->setMinimumWidth(0);
  // The title gives up its width first, so in a narrow tile the speed text keeps its full size.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  top->addWidget(title, 1);
  speed_ = plainLabel(this);
  speed_->setObjectName(QStringLiteral("speedText"));
  speed_->setFont(Theme::current().font(TextRole::bodySmall));
  speed_->setStyleSheet(QStringLiteral("color:%1;").arg(dimColor(s.onSurface).name(QColor::HexArgb)));
  top->addWidget(speed_);
  body()->addLayout(top);
  body()->addStretch(1);
  QPointer<NetworkSpeedItem> self(this);
  watch_ = home_.state.trafficsProvider.listen([self](const auto&, const auto& next) {
    if (self) self->shown_.notify(next.toFixedList());
  });
  shown_.reset(home_.state.trafficsProvider.value().toFixedList());
}

void NetworkSpeedItem::show(const QList<Traffic>& samples) {
  speed_->setText(networkSpeedText(samples));
  points_ = normalizeChartPoints(networkSpeedPoints(samples));
  update();
}

QString NetworkSpeedItem::speedText() const { return speed_->text(); }

void NetworkSpeedItem::paintEvent(QPaintEvent* event) {
  DashboardItemFrame::paintEvent(event);
  if (points_.size() < 2) return;
  const int pad = bodyPad();
  // The chart lies below the title line, 32 pixels under the top padding. With a padding of 16, a
  // tile of 300 by 200 leaves an area of 268 by 136 starting at y 48.
  const QRectF area(pad, pad + 32, width() - 2 * pad, height() - 2 * pad - 32);
  if (area.width() <= 0 || area.height() <= 0) return;
  // Takes points as fractions of the area and turns y over, because widget coordinates grow
  // downwards: (0.5, 1) lands in the middle of the top edge.
  auto map = [&](const QPointF& point) {
    return QPointF(area.left() + area.width() * point.x(), area.bottom() - area.height() * point.y());
  };
  QPainterPath line;
  line.moveTo(map(points_.first()));
  for (int i = 1; i < points_.size(); ++i) line.lineTo(map(points_.at(i)));
  // The fill is a copy of the line closed along the bottom edge. The line itself stays open, so
  // the stroke does not run down the sides or along the bottom.
  QPainterPath fill = line;
  fill.lineTo(area.right(), area.bottom());
  fill.lineTo(area.left(), area.bottom());
  fill.closeSubpath();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = Theme::current().scheme().primary;
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(colour, 48));
  p.drawPath(fill);
  p.setPen(QPen(colour, 2));
  p.setBrush(Qt::NoBrush);
  p.drawPath(line);
}

// ---- outbound mode -------------------------------------------------------

OutboundModeItem::OutboundModeItem(HomeContext& home, QWidget* parent)
    : DashboardItemFrame(2, Title{localizedMessage("Outbound mode", "outboundMode"), IconName::rule}, {}, parent), home_(home) {
  setObjectName(QStringLiteral("outboundModeItem"));
  body()->setContentsMargins(0, space::md, 0, space::md);
  auto makeRow = [this](Mode mode, const char* english, const char* key) {
    auto* row = new ListItem(ListItem::Spec{.title = localizedMessage(english, key),
                                            .inset = QMargins(int(Theme::current().scaledSize(12)), 0,
                                                              int(Theme::current().scaledSize(16)), 0),
                                            .minVerticalInset = 0,
                                            .titleGap = 8});
    QFont font = Theme::current().font(TextRole::bodyMedium);
    font.setWeight(QFont::Medium);
    row->titleLabel()->setFont(font);
    row->setProperty("mode", int(mode));
    TextHeightCache heights(Theme::current());
    row->setMaximumHeight(int(heights.bodyMediumHeight()) + 16);
    body()->addWidget(row);
    return row;
  };
  rule_ = makeRow(Mode::rule, "Rule", "rule");
  global_ = makeRow(Mode::global, "Global", "global");
  body()->addStretch(1);
  QPointer<OutboundModeItem> self(this);
  watch_ = home_.state.patchClashConfigProvider.listen([self](const ClashConfig& a, const ClashConfig& b) {
    // The provider reports every change of the config; the rows are rebuilt only when the mode
    // differs.
    if (self && a.mode != b.mode) self->refresh();
  });
  refresh();
}

void OutboundModeItem::refresh() {
  const Mode current = home_.state.patchClashConfigProvider.value().mode;
  for (auto [row, mode] : {std::pair{rule_, Mode::rule}, std::pair{global_, Mode::global}}) {
    // The action captures the context, which outlives the views, and not the tile, so it holds no
    // pointer to a widget that may be gone.
    HomeContext* home = &home_;
    row->setAction(RadioOption{QVariant::fromValue(mode), QVariant::fromValue(current),
                               [home](QVariant chosen) {
                                 if (chosen.isValid()) setOutboundMode(*home, chosen.value<Mode>());
                               }});
  }
}

// Reads the radios themselves and not the config. A row may have no radio, and with neither
// checked the result is empty.
std::optional<Mode> OutboundModeItem::checked() const {
  if (rule_->radio() && rule_->radio()->isChecked()) return Mode::rule;
  if (global_->radio() && global_->radio()->isChecked()) return Mode::global;
  return std::nullopt;
}

ListItem* OutboundModeItem::row(Mode mode) const {
  return mode == Mode::rule ? rule_ : mode == Mode::global ? global_ : nullptr;
}

// ---- traffic usage -------------------------------------------------------

QPair<double, double> trafficRingSections(const Traffic& totals) { return {totals.up + 1, totals.down + 1}; }

// The 24 covers the 20 pixel swatch of legendLine() and 4 more beside it: a label 60 wide needs
// 84, and at 83 the legend is dropped.
bool trafficLegendFits(double availableWidth, double widestLabel) { return availableWidth >= widestLabel + 24; }

namespace {

QWidget* legendLine(const QColor& colour, const QString& label, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(space::xs);
  auto* swatch = plainLabel(line);
  swatch->setFixedSize(20, 8);
  swatch->setStyleSheet(QStringLiteral("background:%1;border-radius:%2px;").arg(colour.name()).arg(radius::xs));
  row->addWidget(swatch);
  auto* text = plainLabel(label, line);
  text->setFont(Theme::current().font(TextRole::labelSmall));
  text->setMinimumWidth(0);
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(text, 1);
  return line;
}

QWidget* totalLine(const QString& arrow, const QColor& colour, QLabel*& number, QLabel*& unit, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(space::sm);
  auto* mark = plainLabel(arrow, line);
  QFont font = Theme::current().font(TextRole::bodyMedium);
  font.setPixelSize(14);
  font.setBold(true);
  mark->setFont(font);
  mark->setStyleSheet(QStringLiteral("color:%1;").arg(colour.name()));
  row->addWidget(mark);
  auto* value = new QHBoxLayout;
  value->setSpacing(space::xs);
  // The label's parent has to stay this line: ringRect() finds the top of the totals through
  // upNumber_'s parent widget.
  number = valueLabel(line);
  value->addWidget(number);
  unit = valueLabel(line);
  // Replaces the style set by valueLabel(): same colour, but at alpha 153 of 255, so the unit
  // stands back behind its number.
  unit->setStyleSheet(QStringLiteral("color:%1;").arg(withAlpha(itemValueColor(), 153).name(QColor::HexArgb)));
  value->addWidget(unit);
  row->addLayout(value);
  // The free width goes after the unit, so the unit stays beside its figure.
  row->addStretch(1);
  return line;
}

}  // namespace

TrafficUsageItem::TrafficUsageItem(HomeContext& home, QWidget* parent)
    : DashboardItemFrame(2, Title{localizedMessage("Traffic usage", "trafficUsage"), IconName::info}, {}, parent), home_(home) {
  setObjectName(QStringLiteral("trafficUsageItem"));
  upColor_ = darken3PrimaryContainer(Theme::current());
  downColor_ = darken2SecondaryContainer(Theme::current());
  body()->setContentsMargins(bodyPad(), space::md, bodyPad(), bodyPad());
  body()->setSpacing(0);
  // The ring is painted at the start of the upper part; the legend beside it.
  legend_ = new QWidget(this);
  // The legend is in no layout, since the ring beside it is painted and not a widget;
  // placeLegend() sets its geometry by hand.
  legend_->setObjectName(QStringLiteral("trafficLegend"));
  auto* legendColumn = new QVBoxLayout(legend_);
  legendColumn->setContentsMargins(0, 0, 0, 0);
  legendColumn->setSpacing(space::xs);
  legendColumn->addStretch(1);
  legendColumn->addWidget(legendLine(upColor_, localizedMessage("Upload", "upload"), legend_));
  legendColumn->addWidget(legendLine(downColor_, localizedMessage("Download", "download"), legend_));
  legendColumn->addStretch(1);
  body()->addStretch(1);
  body()->addWidget(totalLine(QStringLiteral("↑"), upColor_, upNumber_, upUnit_, this));
  body()->addSpacing(space::sm);
  body()->addWidget(totalLine(QStringLiteral("↓"), downColor_, downNumber_, downUnit_, this));
  // Set directly, so the first refresh() finds the target already reached and the ring does not
  // animate when the tile opens.
  share_ = targetUploadShare();
  shareAnimation_.setDuration(300);
  connect(&shareAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    share_ = value.toDouble();
    update();
  });
  QPointer<TrafficUsageItem> self(this);
  watch_ = home_.state.totalTrafficProvider.listen([self](const auto&, const auto&) {
    if (self) self->refresh();
  });
  refresh();
}

double TrafficUsageItem::targetUploadShare() const {
  const auto [up, down] = trafficRingSections(home_.state.totalTrafficProvider.value());
  return up / (up + down);
}

ByteSizeText TrafficUsageItem::uploadText() const { return {upNumber_->text(), upUnit_->text()}; }
ByteSizeText TrafficUsageItem::downloadText() const { return {downNumber_->text(), downUnit_->text()}; }
// Asks whether the legend was hidden by placeLegend(), not whether it is on screen, so the answer
// also holds while the whole page is hidden.
bool TrafficUsageItem::legendShown() const { return !legend_->isHidden(); }

void TrafficUsageItem::refresh() {
  const Traffic totals = home_.state.totalTrafficProvider.value();
  const ByteSizeText up = formatByteSize(qint64(totals.up));
  const ByteSizeText down = formatByteSize(qint64(totals.down));
  upNumber_->setText(up.number);
  upUnit_->setText(up.unit);
  downNumber_->setText(down.number);
  downUnit_->setText(down.unit);
  const double target = targetUploadShare();
  // The new run starts from the share drawn at this moment, so totals that change in the middle of
  // an animation do not make the ring jump.
  if (target != share_) {
    shareAnimation_.stop();
    shareAnimation_.setStartValue(share_);
    shareAnimation_.setEndValue(target);
    shareAnimation_.start();
  }
  update();
}

// The square between the title line and the upload line, with 12 pixels free above and below. With
// a padding of 16 and the upload line at 140, the side is 140 - 40 - 24 = 76 and the ring spans y
// 52 to 128. Too little room gives a side of 0.
QRect TrafficUsageItem::ringRect() const {
  const int pad = bodyPad();
  const int headerBottom = pad + 24;
  const int linesTop = upNumber_->parentWidget()->geometry().top();
  const int side = std::max(0, linesTop - headerBottom - 24);
  return {pad, headerBottom + 12, side, side};
}

void TrafficUsageItem::placeLegend() {
  const QRect ring = ringRect();
  // QRect::right() is the last pixel inside, so 1 leads to the real edge and 8 is the gap: a ring
  // at 16 with side 76 puts the legend at 100.
  const int left = ring.right() + 1 + 8;
  const int available = width() - bodyPad() - left;
  TextHeightCache heights(Theme::current());
  const QFont font = Theme::current().font(TextRole::labelSmall);
  // Measures the same texts in the same font as the legend lines; a change to either there has to
  // be made here too, or the fit test goes wrong.
  const double widest = std::max(heights.measureText({localizedMessage("Upload", "upload"), font}).width(),
                                 heights.measureText({localizedMessage("Download", "download"), font}).width());
  const bool fits = trafficLegendFits(available, widest);
  legend_->setVisible(fits);
  if (fits) legend_->setGeometry(left, ring.top(), available, ring.height());
}

void TrafficUsageItem::resizeEvent(QResizeEvent* event) {
  DashboardItemFrame::resizeEvent(event);
  // ringRect() reads the laid-out position of the upload line, so pending layout work is finished
  // before the legend is placed.
  layout()->activate();
  placeLegend();
}

void TrafficUsageItem::paintEvent(QPaintEvent* event) {
  DashboardItemFrame::paintEvent(event);
  const QRect ring = ringRect();
  // Below 8 pixels the pen, at least 4 wide, would leave no hole, so nothing is drawn.
  if (ring.width() < 8) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double thickness = std::max(4.0, ring.width() / 6.0);
  // Qt centres the stroke on the path. Moving the path in by half the pen keeps the ring inside
  // its square: side 60 gives a pen of 10 and an inset of 5.
  const QRectF arc = QRectF(ring).adjusted(thickness / 2, thickness / 2, -thickness / 2, -thickness / 2);
  // Arc angles are in sixteenths of a degree, and negative spans run clockwise. A share of 0.75
  // gives -4320, 270 degrees from the top.
  const int upSpan = int(std::lround(-360.0 * 16 * share_));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(upColor_, thickness, Qt::SolidLine, Qt::FlatCap));
  p.drawArc(arc, 90 * 16, upSpan);
  p.setPen(QPen(downColor_, thickness, Qt::SolidLine, Qt::FlatCap));
  // The download arc takes what is left of the full circle, here -5760 + 4320 = -1440, so rounding
  // opens no gap. Flat caps keep the two arcs from running into each other.
  p.drawArc(arc, 90 * 16 + upSpan, -360 * 16 - upSpan);
}

}  // namespace quorvex
