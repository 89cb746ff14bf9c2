/*
 * Measures text with Qt font metrics and derives dashboard tile widths from the damped scale; role
 * heights are measured once per key and then served from the hash.
 */
#include "ui_common/theme/text_metrics.h"

#include <QFontMetricsF>
#include <QStringList>
#include <cmath>

namespace quorvex {

double TextHeightCache::heightOf(const QString& key, TextRole role) {
  const auto it = heights_.constFind(key);
  if (it != heights_.constEnd()) return it.value();
  ++measured_;
  const double height = QFontMetricsF(theme_.font(role)).height();
  heights_.insert(key, height);
  return height;
}

QSizeF TextHeightCache::measureText(const TextSpec& spec) const {
  const QFontMetricsF fm(spec.font);
  QStringList lines = spec.text.split(u'\n');
  if (spec.maxLines > 0 && lines.size() > spec.maxLines) lines = lines.mid(0, spec.maxLines);
  double width = 0;
  for (const QString& line : lines) width = std::max(width, fm.horizontalAdvance(line));
  // Height counts lines, so an empty text still has one: splitting it yields a single empty
  // string.
  return {width, fm.height() * lines.size()};
}

double scaledSize(double value, double scale) { return value * (1 + (scale - 1) / 2); }
double scaledSpacing(double value, double scale) { return value * std::min(1.0, 1 + (scale - 1) / 2); }

double widthForColumns(int n, double scale) {
  const double width = n * (scaledSize(80, scale) + scaledSpacing(14, scale)) - scaledSpacing(14, scale);
  // std::max(0.0, NaN) would return 0, hence the test. Two columns at scale 1.4 give 2 × (96 + 14)
  // − 14 = 206; zero columns give 0.
  return std::isnan(width) ? width : std::max(0.0, width);
}

double widthForColumns(int n) { return widthForColumns(n, Theme::current().textScale()); }

double dashboardItemPadding() { return scaledSpacing(16, Theme::current().textScale()); }

QFont withLargerFontSize(QFont font, double amount) {
  // pixelSize() is -1 for a font sized in points, so the amount is added in whichever unit the
  // font uses.
  if (font.pixelSize() > 0) font.setPixelSize(int(std::lround(font.pixelSize() + amount)));
  else font.setPointSizeF(font.pointSizeF() + amount);
  return font;
}

QColor dimColor(QColor color) {
  color.setAlpha(204);
  return color;
}

}  // namespace quorvex
