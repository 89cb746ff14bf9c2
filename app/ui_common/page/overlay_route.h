#pragma once
// An overlay over the whole window that holds one piece of content (a
// dialog card, a menu, a sheet panel): it follows the window's size, and a
// press outside the content or Escape closes it, once.
#include <QPointer>
#include <QWidget>

namespace quorvex {

// The strip at the top of a window that holds its own window buttons (pin,
// minimise, maximise, close); an overlay that leaves it uncovered starts
// below it. Set by the window; 0 when it draws no such strip.
void setWindowCaptionHeight(QWidget* window, int height);
int windowCaptionHeight(const QWidget* window);

class OverlayRoute : public QWidget {
  Q_OBJECT
 public:
  explicit OverlayRoute(QWidget* window);

  QWidget* content() const { return content_; }
  bool isClosed() const { return closed_; }
  // Not dismissible: neither a press outside nor Escape closes it.
  void setDismissible(bool dismissible) { dismissible_ = dismissible; }
  bool isDismissible() const { return dismissible_; }
  // A press outside closes it only while this is also true (a dialog that
  // Escape may close once it allows it, the barrier never).
  void setBarrierDismissible(bool dismissible) { barrierDismissible_ = dismissible; }
  bool isBarrierDismissible() const { return dismissible_ && barrierDismissible_; }
  // Hides, announces closed() and deletes itself later; later calls do nothing.
  void closeRoute();

 signals:
  void closed();

 protected:
  void setContent(QWidget* content);
  // Lays the content out inside the overlay's (window-sized) rectangle.
  virtual void placeContent() = 0;
  // Called once before closed(); a dialog hands its result on here.
  virtual void aboutToClose() {}
  // The overlay covers the window below topInset(); callers may re-place
  // after a change.
  void place();
  virtual int topInset() const { return 0; }

  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  bool closed_ = false;
  bool dismissible_ = true;
  bool barrierDismissible_ = true;

 private:
  QPointer<QWidget> content_;
};

}  // namespace quorvex
