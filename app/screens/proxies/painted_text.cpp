#include "screens/proxies/painted_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace quorvex {

void drawElidedLines(QPainter* painter, const QRect& box, const QString& text, const QFont& font, int lines) {
  const QFontMetrics metrics(font);
  painter->setFont(font);
  QTextLayout layout(text, font);
  layout.beginLayout();
  int y = box.top();
  for (int n = 0; n < lines; ++n) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(box.width());
    const bool last = n == lines - 1 || line.textStart() + line.textLength() >= text.size();
    const QString shown = last ? metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, box.width())
                               : text.mid(line.textStart(), line.textLength());
    painter->drawText(QRect(box.left(), y, box.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    y += metrics.height();
    if (last) break;
  }
  layout.endLayout();
}

}  // namespace quorvex
