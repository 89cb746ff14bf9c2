#pragma once
// The dashboard items with the client's running figures: memory, network
// speed with its short chart, the outbound mode choice and the traffic
// totals as a ring.
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include "models/byte_size.h"
#include "models/connection_records.h"
#include "screens/home/home_sources.h"
#include "screens/home/items/dashboard_item_frame.h"
#include "state/state_holder.h"
#include "ui_common/views/throttled_value.h"

class QLabel;

namespace quorvex {

class ListItem;

// The latest memory figure in bytes, shared by every memory item; 0 until
// the first refresh.
class MemoryFigure : public QObject {
  Q_OBJECT
 public:
  qint64 value() const { return value_; }
  void set(qint64 bytes);

 signals:
  void changed();

 private:
  qint64 value_ = 0;
};

// The client's resident memory in bytes (0 when unreadable).
qint64 residentMemoryBytes();
// The core's getMemory answer as bytes: "" or anything but a decimal count is 0.
qint64 parseCoreMemory(const QString& answer);

class MemoryInfoItem : public DashboardItemFrame {
  Q_OBJECT
 public:
  explicit MemoryInfoItem(HomeContext& home, QWidget* parent = nullptr);
  QString numberText() const;
  QString unitText() const;
  // One refresh now (the cycle runs them after drawn frames).
  QCoro::Task<> refreshOnce();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static QCoro::Task<> refresh(QPointer<MemoryInfoItem> self, HomePorts ports);
  static QCoro::Task<> clean(HomePorts ports);
  void show(qint64 bytes);
  HomeContext& home_;
  QLabel* number_;
  QLabel* unit_;
  QTimer next_;
  bool refreshDue_ = true;
  bool refreshing_ = false;
};

// "↑ 1.5KB/s   ↓ 0B/s" from the last sample (zeros without one).
QString networkSpeedText(const QList<Traffic>& samples);
// (0, 0), (1, 0), then (i + 2, up + down) for each sample.
QList<QPointF> networkSpeedPoints(const QList<Traffic>& samples);

class NetworkSpeedItem : public DashboardItemFrame {
  Q_OBJECT
 public:
  explicit NetworkSpeedItem(HomeContext& home, QWidget* parent = nullptr);
  QString speedText() const;
  QList<QPointF> points() const { return points_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void show(const QList<Traffic>& samples);
  HomeContext& home_;
  QLabel* speed_;
  // In the unit square; the paint scales it to the chart's area.
  QList<QPointF> points_;
  // The samples arrive every second or faster; the readout and the chart
  // follow at most once a second.
  ThrottledValue<QList<Traffic>> shown_;
  ListenHandle watch_;
};

class OutboundModeItem : public DashboardItemFrame {
  Q_OBJECT
 public:
  explicit OutboundModeItem(HomeContext& home, QWidget* parent = nullptr);
  // The checked row's mode; none with direct stored.
  std::optional<Mode> checked() const;
  ListItem* row(Mode mode) const;

 private:
  void refresh();
  HomeContext& home_;
  ListItem* rule_;
  ListItem* global_;
  ListenHandle watch_;
};

// The ring's two sections: up + 1, then down + 1, so both always show.
QPair<double, double> trafficRingSections(const Traffic& totals);
// The legend needs the wider label plus 24.
bool trafficLegendFits(double availableWidth, double widestLabel);

class TrafficUsageItem : public DashboardItemFrame {
  Q_OBJECT
 public:
  explicit TrafficUsageItem(HomeContext& home, QWidget* parent = nullptr);
  ByteSizeText uploadText() const;
  ByteSizeText downloadText() const;
  bool legendShown() const;
  QRect ringRect() const;
  // The upload section's share of the ring as drawn (it moves to a new
  // share over 300 ms).
  double drawnUploadShare() const { return share_; }
  double targetUploadShare() const;
  QVariantAnimation& shareAnimation() { return shareAnimation_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void placeLegend();
  HomeContext& home_;
  QWidget* legend_;
  QLabel* upNumber_;
  QLabel* upUnit_;
  QLabel* downNumber_;
  QLabel* downUnit_;
  QColor upColor_;
  QColor downColor_;
  double share_ = 0.5;
  QVariantAnimation shareAnimation_;
  ListenHandle watch_;
};

}  // namespace quorvex
