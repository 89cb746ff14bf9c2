#pragma once
// The page shown while the staged exit runs: an indeterminate spinner, "正在
// 安全退出" and the explanation, centred; no controls, and back cannot
// dismiss it (it is pushed as not dismissible).
#include <QWidget>

namespace quorvex {

class SafeExitPage : public QWidget {
  Q_OBJECT
 public:
  explicit SafeExitPage(QWidget* parent = nullptr);
};

// The circular indeterminate progress indicator (stroke 3).
class SpinnerView : public QWidget {
  Q_OBJECT
 public:
  explicit SpinnerView(int diameter, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int angle_ = 0;
  int timer_ = 0;
};

// Items of the start-up failure screen: a semi-bold heading, and a list
// item with a 24-wide marker ("1." for numbered items, "•" otherwise).
QWidget* failureSectionHeading(const QString& text);
QWidget* failureListItem(const QString& text, int index, bool numbered);

}  // namespace quorvex
