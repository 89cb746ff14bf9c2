#pragma once
// The window's own title strip (the native one is off): a drag area over
// the whole strip, a double click toggling maximize, and four buttons at the
// end: keep on top, minimize, maximize or restore, close. Every toggle asks
// the window, requests the change, then asks again, so a refused request
// (keep-on-top under some compositors) leaves the buttons truthful.
#include <QToolButton>
#include <QWidget>
#include <memory>

namespace quorvex {

// What the title bar asks of the window; the default acts on a QWidget.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  virtual bool isMaximized() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual bool isAlwaysOnTop() = 0;
  virtual void setAlwaysOnTop(bool onTop) = 0;
  virtual void minimize() = 0;
  virtual void startDragging() = 0;
};

std::unique_ptr<WindowControls> widgetWindowControls(QWidget* window);

class TitleBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 40;
  explicit TitleBar(QWidget* window);

  void setControls(std::unique_ptr<WindowControls> controls);
  // Reads both flags from the window again.
  void refreshFlags();

  bool maximizedFlag() const { return maximized_; }
  bool alwaysOnTopFlag() const { return onTop_; }
  QToolButton* pinButton() const { return pin_; }
  QToolButton* minimizeButton() const { return minimize_; }
  QToolButton* maximizeButton() const { return maximize_; }
  QToolButton* closeButton() const { return close_; }

  void toggleMaximize();
  void toggleAlwaysOnTop();

 signals:
  void closeRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void updateIcons();

  std::unique_ptr<WindowControls> controls_;
  QToolButton* pin_;
  QToolButton* minimize_;
  QToolButton* maximize_;
  QToolButton* close_;
  bool maximized_ = false;
  bool onTop_ = false;
};

}  // namespace quorvex
