#pragma once
// Measured text heights that list layouts use for row heights, and the
// sizing helpers of the dashboard tiles.
#include <QFont>
#include <QHash>
#include <QSizeF>
#include <QString>

#include "ui_common/theme/theme.h"

namespace quorvex {

class TextHeightCache {
 public:
  explicit TextHeightCache(const Theme& theme) : theme_(theme) {}

  // Height of "X" in each style, measured on first request.
  double labelSmallHeight() { return heightOf(QStringLiteral("labelSmallHeight"), TextRole::labelSmall); }
  double bodySmallHeight() { return heightOf(QStringLiteral("bodySmallHeight"), TextRole::bodySmall); }
  double bodyMediumHeight() { return heightOf(QStringLiteral("bodyMediumHeight"), TextRole::bodyMedium); }
  double titleMediumHeight() { return heightOf(QStringLiteral("titleMediumHeight"), TextRole::titleMedium); }

  struct TextSpec {
    QString text;
    QFont font;
    int maxLines = 0;  // 0: unlimited
  };
  // Size of the text laid out at unbounded width.
  QSizeF measureText(const TextSpec& spec) const;

  double textScale() const { return theme_.textScale(); }
  int measureCount() const { return measured_; }

 private:
  double heightOf(const QString& key, TextRole role);
  const Theme& theme_;
  QHash<QString, double> heights_;
  int measured_ = 0;
};

// Damped scaling at interface scale s: sizes v·(1+(s−1)/2), spacings
// v·min(1, 1+(s−1)/2).
double scaledSize(double value, double scale);
double scaledSpacing(double value, double scale);
// n dashboard modules: n × (scaledSize(80) + scaledSpacing(14)) − scaledSpacing(14),
// at least 0 (NaN for a NaN scale).
double widthForColumns(int n, double scale);
double widthForColumns(int n);  // at the current theme's scale
// The inner padding of a dashboard tile: scaledSpacing(16) on every side.
double dashboardItemPadding();
QFont withLargerFontSize(QFont font, double amount);
// Alpha 204 of 255.
QColor dimColor(QColor color);

}  // namespace quorvex
