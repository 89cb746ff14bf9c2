#include "screens/proxies/painted_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace quorvex {

QStringList elidedLines(const QString& text, const QFont& font, int width, int lines) {
  const QFontMetrics metrics(font);
  QStringList out;
  QTextLayout layout(text, font);
  layout.beginLayout();
  for (int n = 0; n < lines; ++n) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const bool last = n == lines - 1 || line.textStart() + line.textLength() >= text.size();
    out << (last ? metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width)
                 : text.mid(line.textStart(), line.textLength()));
    if (last) break;
  }
  layout.endLayout();
  return out;
}

void drawLines(QPainter* painter, const QRect& box, const QStringList& shown, const QFont& font) {
  const QFontMetrics metrics(font);
  painter->setFont(font);
  int y = box.top();
  for (const QString& line : shown) {
    painter->drawText(QRect(box.left(), y, box.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += metrics.height();
  }
}

void drawElidedLines(QPainter* painter, const QRect& box, const QString& text, const QFont& font, int lines) {
  drawLines(painter, box, elidedLines(text, font, box.width(), lines), font);
}

const QStringList& ElidedLinesCache::lines(const QString& text, const QFont& font, int width, int lines) {
  if (width != width_ || lines != lines_ || font != font_) {
    cache_.clear();
    width_ = width;
    lines_ = lines;
    font_ = font;
  }
  if (const QStringList* hit = cache_.object(text)) return *hit;
  last_ = elidedLines(text, font, width, lines);
  auto* stored = new QStringList(last_);
  // QCache takes ownership; on a refused insert it deletes the object.
  if (!cache_.insert(text, stored)) return last_;
  return *stored;
}

}  // namespace quorvex
