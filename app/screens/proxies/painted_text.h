#pragma once
// Text for the painting delegates: up to n lines, the last cut with an
// ellipsis.
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

namespace quorvex {

void drawElidedLines(QPainter* painter, const QRect& box, const QString& text, const QFont& font, int lines);

}  // namespace quorvex
