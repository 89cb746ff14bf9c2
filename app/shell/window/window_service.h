#pragma once
// Showing and hiding the one window (the client keeps running hidden in the
// tray): the render pause hears when the window disappears and comes back,
// the traffic sampling hears whether the window is visible,
// and the window's events reach the exit, the position capture and this
// bookkeeping.
//
//   WindowService windows(&window, {.onVisible = [&](bool v) { sampler.setVisible(v); }});
//   windows.toggleWindow();                    // the "view" hotkey
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"

namespace quorvex {

class MainWindow;

struct WindowServicePorts {
  // Told of every visibility report (the traffic sampler).
  std::function<void(bool visible)> onVisible;
  // The debounced settings save (on minimize).
  std::function<void()> scheduleConfigSave;
  // The position capture's move and resize events.
  std::function<void()> onMove;
  std::function<void()> onResized;
  // The window went out of sight / came back (the controller's render pause).
  std::function<void()> renderHidden;
  std::function<void()> renderShown;
  QV_PORTS(onVisible, scheduleConfigSave, onMove, onResized, renderHidden, renderShown)
};

class WindowService : public QObject {
  Q_OBJECT
 public:
  WindowService(MainWindow* window, WindowServicePorts ports);
  ~WindowService() override;

  void showWindow();
  void hideWindow();
  void toggleWindow();
  // Logs "window visible check: <value>".
  bool isWindowVisible() const;
  // The last reported visibility; none before the first report.
  std::optional<bool> visibility() const { return visible_; }

 private:
  void onWindowEvent(const QString& name);
  void report(bool visible, const char* step);
  void schedulePause();
  void resumeRendering();

  QPointer<MainWindow> window_;
  WindowServicePorts ports_;
  std::optional<bool> visible_;
};

}  // namespace quorvex
