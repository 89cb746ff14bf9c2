#pragma once
// Disabled content drawn in grey: luminance weights 0.2126, 0.7152, 0.0722
// for each channel plus 30 (on 0..255), alpha kept.
#include <QColor>
#include <QGraphicsEffect>
#include <QPointer>
#include <QWidget>

namespace quorvex {

QRgb greyscalePixel(QRgb pixel);

class GreyscaleEffect : public QGraphicsEffect {
 protected:
  void draw(QPainter* painter) override;
};

// Turns the grey look of `child` on or off without rebuilding it.
void setGreyscale(QWidget* child, bool grey);

}  // namespace quorvex
