#pragma once
// An icon turned round its centre by an animation (a refresh in progress).
#include <QVariantAnimation>
#include <QWidget>

#include "ui_common/theme/icons.h"

namespace quorvex {

class RotatingIcon : public QWidget {
  Q_OBJECT
 public:
  RotatingIcon(IconName icon, int size, QWidget* parent = nullptr);
  void setSpinning(bool spinning);
  bool spinning() const { return animation_.state() == QAbstractAnimation::Running; }
  // The turn in 0..1 of a full rotation.
  double turn() const { return turn_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  IconName icon_;
  int size_;
  double turn_ = 0;
  QVariantAnimation animation_;
};

}  // namespace quorvex
