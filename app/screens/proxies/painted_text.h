#pragma once
// Text for the painting delegates: up to n lines, the last cut with an
// ellipsis. Breaking a text into lines costs far more than drawing it, so a
// delegate that paints the same texts every frame keeps the broken lines.
#include <QCache>
#include <QFont>
#include <QRect>
#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QPainter;

namespace quorvex {

// The lines `text` takes in `width`, at most `lines`, the last elided.
QStringList elidedLines(const QString& text, const QFont& font, int width, int lines);
void drawLines(QPainter* painter, const QRect& box, const QStringList& shown, const QFont& font);
void drawElidedLines(QPainter* painter, const QRect& box, const QString& text, const QFont& font, int lines);

// The broken lines of texts for one box shape; a new font, width or line
// count starts over.
class ElidedLinesCache {
 public:
  const QStringList& lines(const QString& text, const QFont& font, int width, int lines);
  // drawLines of lines(...) in the painter's pen, from an image of the
  // lines drawn once: rows painted again every second would otherwise lay
  // out and blend every glyph again, several times the cost of copying the
  // image.
  void draw(QPainter* painter, const QRect& box, const QString& text, const QFont& font, int lines);
  // Lets go of every broken text and image, for a page no longer shown.
  void clear();
  // Texts and images held.
  qsizetype size() const { return cache_.size() + shown_.size(); }

 private:
  QCache<QString, QStringList> cache_{20000};
  // Images of the texts painted lately, their cost in bytes.
  QCache<QString, QPixmap> shown_{8 << 20};
  QColor shownColour_;
  qreal shownRatio_ = 0;
  QFont font_;
  int width_ = -1;
  int lines_ = -1;
  QStringList last_;
};

}  // namespace quorvex
