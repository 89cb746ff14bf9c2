/*
 * Draws a theme icon turned by an endless one-second animation, whose value, 0 to 1, is kept in
 * turn_ and read by the next paint.
 */
#include "ui_common/views/rotating_icon.h"

#include <QPainter>

#include "ui_common/theme/theme.h"

namespace quorvex {

RotatingIcon::RotatingIcon(IconName icon, int size, QWidget* parent) : QWidget(parent), icon_(icon), size_(size) {
  setFixedSize(size, size);
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  animation_.setDuration(1000);
  animation_.setLoopCount(-1);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    turn_ = v.toDouble();
    update();
  });
}

void RotatingIcon::setSpinning(bool spinning) {
  if (spinning) animation_.start();
  else {
    // Stopping leaves the last angle in turn_, so it is reset to draw the icon upright.
    animation_.stop();
    turn_ = 0;
    update();
  }
}

void RotatingIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(turn_ * 360.0);
  // With the origin at the centre, a 20 px icon spans -10 to 10 and turns in place.
  p.translate(-size_ / 2.0, -size_ / 2.0);
  p.drawPixmap(0, 0, iconPixmap(icon_, Theme::current().scheme().onSurfaceVariant, size_, devicePixelRatioF()));
}

}  // namespace quorvex
