/*
 * Shows, hides and toggles the main window and passes its state on through the ports. Direct calls
 * and the focus, minimize and restore events both go through report, which records and announces
 * the visibility, and through the hooks that pause or resume rendering. Moves and resizes are only
 * forwarded.
 */
#include "shell/window/window_service.h"

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "shell/main_window.h"

namespace quorvex {

WindowService::WindowService(MainWindow* window, WindowServicePorts ports)
    : window_(window), ports_(std::move(ports)) {
  connect(window, &MainWindow::windowEvent, this, &WindowService::onWindowEvent);
}

WindowService::~WindowService() = default;

// visible_ is set before the port runs, so a throwing listener is logged without losing the state.
void WindowService::report(bool visible, const char* step) {
  visible_ = visible;
  try {
    if (ports_.onVisible) ports_.onVisible(visible);
  } catch (...) {
    appLog(QStringLiteral("[window] sampler visibility notify (%1) failed: ").arg(QLatin1String(step)) +
           describeException(std::current_exception()));
  }
}

void WindowService::schedulePause() {
  if (ports_.renderHidden) ports_.renderHidden();
}

void WindowService::resumeRendering() {
  if (ports_.renderShown) ports_.renderShown();
}

void WindowService::showWindow() {
  resumeRendering();
  if (!window_) return;
  // show() alone would leave a minimized window minimized.
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
  report(true, "show");
}

void WindowService::hideWindow() {
  schedulePause();
  if (window_) window_->hide();
  report(false, "hide");
}

// Qt still calls a minimized window visible, so that is tested separately; a toggle then restores
// it instead of hiding it.
bool WindowService::isWindowVisible() const {
  const bool visible = window_ && window_->isVisible() && !window_->isMinimized();
  appLog(QStringLiteral("window visible check: ") + (visible ? QStringLiteral("true") : QStringLiteral("false")));
  return visible;
}

void WindowService::toggleWindow() {
  if (isWindowVisible())
    hideWindow();
  else
    showWindow();
}

// Names outside this list are ignored. A minimize also asks for a settings save.
void WindowService::onWindowEvent(const QString& name) {
  if (name == QLatin1String("focus")) {
    report(true, "focus");
    appLog(QStringLiteral("focus"));
    resumeRendering();
  } else if (name == QLatin1String("minimize")) {
    report(false, "minimize");
    if (ports_.scheduleConfigSave) ports_.scheduleConfigSave();
    appLog(QStringLiteral("minimize"));
    schedulePause();
  } else if (name == QLatin1String("restore")) {
    report(true, "restore");
    appLog(QStringLiteral("restore"));
    resumeRendering();
  } else if (name == QLatin1String("resized")) {
    if (ports_.onResized) ports_.onResized();
  } else if (name == QLatin1String("move")) {
    if (ports_.onMove) ports_.onMove();
  }
}

}  // namespace quorvex
