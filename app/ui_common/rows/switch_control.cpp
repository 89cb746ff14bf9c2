/*
 * Paints a rounded track with a round knob on top of QAbstractButton, which supplies the checked
 * state and the clicks.
 */
#include "ui_common/rows/switch_control.h"

#include <QPainter>

#include "ui_common/theme/theme.h"

namespace quorvex {

SwitchControl::SwitchControl(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
}

void SwitchControl::paintEvent(QPaintEvent*) {
  const ColorScheme& s = Theme::current().scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  const bool on = isChecked();
  // The custom colour applies only while the switch is on.
  const QColor trackColor = on ? (track_.isValid() ? track_ : s.primary) : s.surfaceContainerHighest;
  p.setPen(on ? Qt::NoPen : QPen(s.outline, 2));
  p.setBrush(isEnabled() ? trackColor : withAlpha(trackColor, 97));
  p.drawRoundedRect(track.adjusted(1, 1, -1, -1), track.height() / 2 - 1, track.height() / 2 - 1);
  const double d = on ? 24 : 16;
  // At 52 x 32 the track runs from x = 1 to 51: the knob centre is 51 - 4 - 12 = 35 when on and 1
  // + 8 + 8 - 4 = 13 when off.
  const double cx = on ? track.right() - 4 - d / 2 : track.left() + 8 + d / 2 - 4;
  p.setPen(Qt::NoPen);
  p.setBrush(on ? s.onPrimary : s.outline);
  p.drawEllipse(QPointF(cx, track.center().y()), d / 2, d / 2);
}

}  // namespace quorvex
