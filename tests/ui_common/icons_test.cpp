// The kit's tinted icons are drawn when a screen first asks for them, and
// answer every size, density and mode as an icon holding its 1x and 2x
// drawings did: the same pixels, so no control looks different for it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>

#include "ui_common/theme/icons.h"

namespace quorvex::test {
namespace {

QIcon heldDrawings(IconName name, const QColor& color, int size) {
  QIcon held;
  held.addPixmap(iconPixmap(name, color, size, 1.0));
  held.addPixmap(iconPixmap(name, color, size, 2.0));
  return held;
}

QImage imageOf(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }

TEST(TintedIcon, AnswersEverySizeDensityAndModeAsTheHeldDrawingsDid) {
  struct Case {
    IconName name;
    int nominal;
    int asked;
    qreal dpr;
    QIcon::Mode mode;
  };
  const QColor ink(0x33, 0x66, 0x99);
  for (const Case c : {Case{IconName::search, 24, 24, 1.0, QIcon::Normal},
                       Case{IconName::search, 24, 24, 2.0, QIcon::Normal},
                       Case{IconName::globe, 18, 18, 1.0, QIcon::Normal},
                       Case{IconName::globe, 18, 18, 2.0, QIcon::Normal},
                       Case{IconName::info, 20, 16, 1.0, QIcon::Normal},   // smaller: scaled down
                       Case{IconName::info, 20, 30, 1.0, QIcon::Normal},   // between: the 2x, scaled down
                       Case{IconName::info, 20, 64, 1.0, QIcon::Normal},   // larger: the 2x as it is
                       Case{IconName::close, 24, 24, 1.0, QIcon::Disabled},
                       Case{IconName::close, 24, 24, 2.0, QIcon::Disabled},
                       Case{IconName::close, 24, 24, 1.0, QIcon::Selected}}) {
    SCOPED_TRACE(testing::Message() << "nominal " << c.nominal << " asked " << c.asked << " dpr " << c.dpr
                                    << " mode " << c.mode);
    const QIcon drawn = icon(c.name, ink, c.nominal);
    const QIcon held = heldDrawings(c.name, ink, c.nominal);
    EXPECT_EQ(drawn.actualSize(QSize(c.asked, c.asked), c.mode), held.actualSize(QSize(c.asked, c.asked), c.mode));
    const QPixmap mine = drawn.pixmap(QSize(c.asked, c.asked), c.dpr, c.mode);
    const QPixmap theirs = held.pixmap(QSize(c.asked, c.asked), c.dpr, c.mode);
    EXPECT_EQ(mine.size(), theirs.size());
    EXPECT_EQ(mine.devicePixelRatio(), theirs.devicePixelRatio());
    EXPECT_TRUE(imageOf(mine) == imageOf(theirs));
    // Asked again, the same drawing comes back.
    EXPECT_TRUE(imageOf(drawn.pixmap(QSize(c.asked, c.asked), c.dpr, c.mode)) == imageOf(theirs));
  }
}

TEST(TintedIcon, PaintsIntoARectAsTheHeldDrawingsDid) {
  const QColor ink(0xcc, 0x22, 0x11);
  for (const qreal dpr : {1.0, 2.0}) {
    SCOPED_TRACE(dpr);
    auto paint = [dpr](const QIcon& i) {
      QImage canvas(QSize(40, 40) * dpr, QImage::Format_ARGB32_Premultiplied);
      canvas.setDevicePixelRatio(dpr);
      canvas.fill(Qt::transparent);
      QPainter p(&canvas);
      i.paint(&p, QRect(4, 6, 24, 24));
      p.end();
      return canvas;
    };
    EXPECT_TRUE(paint(icon(IconName::refresh, ink, 24)) == paint(heldDrawings(IconName::refresh, ink, 24)));
  }
}

}  // namespace
}  // namespace quorvex::test
