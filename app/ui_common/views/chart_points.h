#pragma once
// The points of a line chart scaled into the unit square: the smallest x
// and y map to 0, the largest to 1. A coordinate whose span is zero (one
// point, a flat line) sits at 0.
#include <QList>
#include <QPointF>

namespace quorvex {

QList<QPointF> normalizeChartPoints(const QList<QPointF>& points);

}  // namespace quorvex
