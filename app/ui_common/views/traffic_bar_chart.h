#pragma once
// The small column chart of the traffic statistics: one column per period,
// each stacking two amounts; unrecorded periods show a thin grey bar.
#include <QList>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <optional>

namespace quorvex {

struct TrafficBarItem {
  QString label;
  qint64 first = 0;
  qint64 second = 0;
  bool notRecorded = false;
};

struct TrafficBarChartSpec {
  QList<TrafficBarItem> items;
  std::optional<int> selectedIndex;
  std::function<void(int)> onTap;
  bool medium = false;
  bool compact = false;
};

// 26 compact, 56 medium, else 110.
int trafficChartHeight(const TrafficBarChartSpec& spec);
// The largest first + second, at least 1.
qint64 trafficChartMaximum(const QList<TrafficBarItem>& items);
// max(2, (H − 14) × amount ÷ M); 0 for no amount.
double trafficSegmentHeight(qint64 amount, qint64 maximum, int chartHeight);
// Never when compact; else when items × 8 is wider than the space.
bool trafficChartScrolls(const TrafficBarChartSpec& spec, int availableWidth);

class TrafficBarColumns : public QWidget {
  Q_OBJECT
 public:
  explicit TrafficBarColumns(TrafficBarChartSpec spec, QWidget* parent = nullptr);
  void setScrolling(bool scrolling);
  bool hasLabels() const;
  bool isDimmed(int index) const;
  // Index of the column at x, or -1.
  int columnAt(int x) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 public:
  QSize sizeHint() const override;

 private:
  double columnWidth() const;
  TrafficBarChartSpec spec_;
  bool scrolling_ = false;
};

class TrafficBarChart : public QScrollArea {
  Q_OBJECT
 public:
  explicit TrafficBarChart(TrafficBarChartSpec spec, QWidget* parent = nullptr);
  TrafficBarColumns* columns() const { return columns_; }
  bool scrolling() const { return scrolling_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  TrafficBarChartSpec spec_;
  TrafficBarColumns* columns_;
  bool scrolling_ = false;
};

}  // namespace quorvex
