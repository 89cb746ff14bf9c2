#pragma once
// Byte sizes and the two usage bars: the account's traffic (已用 / 共) and
// a profile's subscription (used / total · expiry).
#include <QColor>
#include <QString>
#include <QWidget>

#include "models/byte_size.h"

namespace quorvex {

// used ÷ total clamped to 0..1; 0 when total is below 1.
double usedRatio(qint64 used, qint64 total);
// The error colour from 0.9, amber (#FFC107) from 0.7, else green (#4CAF50).
QColor barColor(double ratio, const QColor& errorColor);

class TrafficUsageBar : public QWidget {
  Q_OBJECT
 public:
  TrafficUsageBar(qint64 used, qint64 total, QWidget* parent = nullptr);
  QString usedText() const;
  QString totalText() const;
  double ratio() const { return usedRatio(used_, total_); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 public:
  QSize sizeHint() const override;

 private:
  qint64 used_, total_;
};

struct SubscriptionUsage {
  qint64 upload = 0, download = 0, total = 0;
  qint64 expire = 0;  // seconds since the epoch; 0: none
};

class SubscriptionUsageBar : public QWidget {
  Q_OBJECT
 public:
  explicit SubscriptionUsageBar(std::optional<SubscriptionUsage> info, QWidget* parent = nullptr);
  bool isEmptyBox() const { return !info_ || info_->total == 0; }
  // "2.5GB / 10GB · Long term effective"
  QString text() const;
  double ratio() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 public:
  QSize sizeHint() const override;

 private:
  std::optional<SubscriptionUsage> info_;
};

}  // namespace quorvex
