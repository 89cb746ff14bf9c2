#pragma once
// The toast host's view: the shown toast as a raised card near the top end
// of the window, swiped away sideways or ended by its action button.
#include <QPointer>
#include <QWidget>

#include "ui_common/toast/toast_host.h"

class QLabel;
class QPushButton;

namespace quorvex {

class ToastCard : public QWidget {
  Q_OBJECT
 public:
  ToastCard(ToastHost* host, const ToastEntry& entry, QWidget* parent = nullptr);
  QString toastId() const { return id_; }
  QLabel* label() const { return label_; }
  QPushButton* actionButton() const { return action_; }
  // Fits the text to at most three lines at this width.
  void layoutForWidth(int width);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPointer<ToastHost> host_;
  QString id_;
  QString text_;
  QLabel* label_;
  QPushButton* action_ = nullptr;
  int pressX_ = -1;
  int originX_ = 0;
};

class ToastOverlay : public QWidget {
  Q_OBJECT
 public:
  // Lies over `window`'s whole area; only the card takes input.
  ToastOverlay(ToastHost* host, QWidget* window);
  // Extra offset from the top (a strip of the window's own).
  void setTopOffset(int offset);
  ToastCard* card() const { return card_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void place();

  QPointer<ToastHost> host_;
  QPointer<ToastCard> card_;
  int topOffset_ = 40;
};

}  // namespace quorvex
