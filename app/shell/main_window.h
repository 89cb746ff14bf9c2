#pragma once
// The client's one top-level window: frameless, a 40-high title strip over
// the root navigator that holds the shell, full pages pushed above it (the
// safe-exit screen, pages of the narrow layout) and overlays.
//
//   MainWindow window;
//   window.setCloseInterceptor([](const QString& label) { backOrExit(label); });
//   window.rootNavigator()->setRoot(shell);
//
// Without an interceptor a close closes the window and emits closed(); with
// one, the close button and Ctrl+W only report the intent, and Ctrl+Q
// reports kQuitIntentLabel.
#include <QPointer>
#include <QWidget>
#include <functional>

namespace quorvex {

class PageNavigator;

inline constexpr char kQuitIntentLabel[] = "ctrl-q";
class TitleBar;

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);

  PageNavigator* rootNavigator() const { return root_; }
  TitleBar* titleBar() const { return titleBar_; }

  // From now on close requests ("window-close", "ctrl-w") go to `intercept`
  // instead of closing the window.
  void setCloseInterceptor(std::function<void(const QString& label)> intercept);
  bool interceptsClose() const { return static_cast<bool>(intercept_); }
  // A press, move or wheel over the root view calls `resume` (paused
  // rendering wakes up).
  void setRenderResume(std::function<void()> resume) { renderResume_ = std::move(resume); }

 signals:
  // The window was closed (no interceptor installed).
  void closed();
  // The window-management events by name: "close", "focus", "blur",
  // "minimize", "restore", "maximize", "unmaximize", "resized", "move",
  // "show", "hide".
  void windowEvent(const QString& name);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  TitleBar* titleBar_;
  PageNavigator* root_;
  std::function<void(const QString&)> intercept_;
  std::function<void()> renderResume_;
  Qt::WindowStates lastStates_;
};

}  // namespace quorvex
