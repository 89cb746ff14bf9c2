#pragma once
// The dashboard's network item: the flag and public address the network
// detection found, a spinner while it checks, or "timeout".
#include <QWidget>

#include "state/state_holder.h"

class QLabel;

namespace quorvex {

class StateContainer;

// The dashboard tile: flag and address, a spinner while checking, or
// "timeout".
class NetworkDetectionItem : public QWidget {
  Q_OBJECT
 public:
  explicit NetworkDetectionItem(StateContainer& state, QWidget* parent = nullptr);
  QString markText() const;
  QString valueText() const;
  bool showsSpinner() const;
  // The information button's tip.
  void showTip();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  StateContainer& state_;
  QLabel* mark_;
  QLabel* value_;
  QWidget* spinner_;
  ListenHandle watch_;
};

}  // namespace quorvex
