/*
 * Takes the bounding box of the points in one pass, then rescales each axis on its own in a
 * second, keeping their order and number.
 */
#include "ui_common/views/chart_points.h"

#include <algorithm>
#include <cmath>

namespace quorvex {
namespace {

double scaled(double value, double min, double max) {
  // A zero span divides 0 by 0; the check below turns that NaN into 0.
  const double out = (value - min) / (max - min);
  return std::isfinite(out) ? out : 0.0;
}

}  // namespace

QList<QPointF> normalizeChartPoints(const QList<QPointF>& points) {
  if (points.isEmpty()) return {};
  double minX = points.first().x(), maxX = minX, minY = points.first().y(), maxY = minY;
  for (const QPointF& p : points) {
    minX = std::min(minX, p.x());
    maxX = std::max(maxX, p.x());
    minY = std::min(minY, p.y());
    maxY = std::max(maxY, p.y());
  }
  QList<QPointF> out;
  out.reserve(points.size());
  for (const QPointF& p : points) out << QPointF(scaled(p.x(), minX, maxX), scaled(p.y(), minY, maxY));
  return out;
}

}  // namespace quorvex
