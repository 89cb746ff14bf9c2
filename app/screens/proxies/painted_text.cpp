/*
 * Breaks text into a limited number of lines, elides the last and paints them directly or through
 * a cache. The cache has two levels: broken strings for one width, line limit and font, and
 * pixmaps rendered from them for one pen colour and pixel ratio. A change of shape empties both; a
 * new colour or ratio drops just the pixmaps.
 */
#include "screens/proxies/painted_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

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
    // The last line takes all the remaining text, so that there is something to elide. With a
    // limit of 2 and 30 characters, if the first line covers 0 to 9, the second elides 10 to 29.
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

// The returned reference points into the cache or at `last_`, so a later call or a clear may
// invalidate it.
const QStringList& ElidedLinesCache::lines(const QString& text, const QFont& font, int width, int lines) {
  if (width != width_ || lines != lines_ || font != font_) {
    cache_.clear();
    shown_.clear();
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

void ElidedLinesCache::clear() {
  cache_.clear();
  shown_.clear();
  last_ = {};
}

void ElidedLinesCache::draw(QPainter* painter, const QRect& box, const QString& text, const QFont& font, int lines) {
  // This must precede the pixmap lookup, since a new shape empties `shown_` too.
  const QStringList& broken = this->lines(text, font, box.width(), lines);  // a new shape starts over
  const QColor colour = painter->pen().color();
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  if (colour != shownColour_ || ratio != shownRatio_ || shown_.isEmpty()) {
    shown_.clear();
    shownColour_ = colour;
    shownRatio_ = ratio;
  }
  const QFontMetrics metrics(font);
  // Room around the lines for glyphs that reach past their advance.
  const int pad = std::max(2, metrics.height() / 4);
  const QPixmap* image = shown_.object(text);
  if (!image) {
    int width = 0;
    for (const QString& line : broken) width = std::max(width, metrics.horizontalAdvance(line));
    const QSize size(width + 2 * pad, int(broken.size()) * metrics.height() + 2 * pad);
    // A 100 by 40 size at ratio 2 becomes 200 by 80 pixels, with a cost of 64000 at four bytes
    // each.
    auto* made = new QPixmap(size * ratio);
    made->setDevicePixelRatio(ratio);
    made->fill(Qt::transparent);
    QPainter p(made);
    p.setPen(colour);
    drawLines(&p, QRect(pad, pad, box.width(), int(broken.size()) * metrics.height()), broken, font);
    p.end();
    const qsizetype cost = qsizetype(made->width()) * made->height() * 4;
    image = made;
    if (!shown_.insert(text, made, cost)) {  // larger than the whole cache: drawn the plain way
      drawLines(painter, box, broken, font);
      return;
    }
  }
  // Shifting by the padding puts the text itself at the box's corner.
  painter->drawPixmap(box.left() - pad, box.top() - pad, *image);
}

}  // namespace quorvex
