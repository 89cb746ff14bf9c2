#pragma once
// Text for the painting delegates: up to n lines, the last cut with an
// ellipsis. Breaking a text into lines costs far more than drawing it, so a
// delegate that paints the same texts every frame keeps the broken lines.
#include <QCache>
#include <QFont>
#include <QRect>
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

 private:
  QCache<QString, QStringList> cache_{20000};
  QFont font_;
  int width_ = -1;
  int lines_ = -1;
  QStringList last_;
};

}  // namespace quorvex
