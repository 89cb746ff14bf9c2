#pragma once
// Small views around settings rows: the action button whose label shows
// only while its condition holds, the icon drawn from stored bytes, and the
// fade-and-scale switcher between two children.
#include <QByteArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "ui_common/theme/icons.h"

namespace quorvex {

class ExtendingActionButton : public QPushButton {
  Q_OBJECT
 public:
  ExtendingActionButton(IconName icon, const QString& label, bool extended, QWidget* parent = nullptr);
  // Shows or hides the label; the width and the label's opacity animate.
  void setExtended(bool extended);
  bool extended() const { return extended_; }

 private:
  QString label_;
  bool extended_;
};

// An application icon from stored bytes in a square of `size`; empty or
// undecodable data shows the generic icon.
QLabel* iconFromBytes(const QByteArray& data, int size);

// Swaps its child over 300 ms: the incoming one grows from 80 % and fades in
// from 60 %.
class FadeScaleSwitcher : public QWidget {
  Q_OBJECT
 public:
  explicit FadeScaleSwitcher(QWidget* parent = nullptr);
  void setChild(QWidget* child);
  QWidget* child() const { return child_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QWidget> child_;
};

}  // namespace quorvex
