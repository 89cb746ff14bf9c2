#include "ui_common/views/greyscale.h"

#include <QImage>
#include <QPainter>
#include <cmath>

namespace quorvex {

QRgb greyscalePixel(QRgb pixel) {
  // Premultiplied input stays correct for opaque pixels; the grey level is
  // applied to the colour channels and alpha is untouched.
  const double y = 0.2126 * qRed(pixel) + 0.7152 * qGreen(pixel) + 0.0722 * qBlue(pixel) + 30;
  const int g = std::clamp(int(y), 0, 255);
  return qRgba(g, g, g, qAlpha(pixel));
}

void GreyscaleEffect::draw(QPainter* painter) {
  QPoint offset;
  const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset);
  QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] = greyscalePixel(line[x]);
  }
  painter->save();
  painter->setWorldTransform(QTransform());
  painter->drawImage(offset, image);
  painter->restore();
}

void setGreyscale(QWidget* child, bool grey) {
  const bool isGrey = dynamic_cast<GreyscaleEffect*>(child->graphicsEffect()) != nullptr;
  if (grey == isGrey) return;
  child->setGraphicsEffect(grey ? new GreyscaleEffect : nullptr);
}

}  // namespace quorvex
