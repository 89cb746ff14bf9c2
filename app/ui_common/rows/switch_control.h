#pragma once
// A painted on/off switch (the toolkit has none).
#include <QAbstractButton>

namespace quorvex {

class SwitchControl : public QAbstractButton {
  Q_OBJECT
 public:
  explicit SwitchControl(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {52, 32}; }
  // A track colour other than the scheme's primary (the TUN tile's green).
  void setTrackColor(const QColor& color) { track_ = color; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor track_;
};

}  // namespace quorvex
