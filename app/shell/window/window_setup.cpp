/*
 * Prepares the main window's frame and then passes it to the position restore, whose result goes
 * back to the caller. An exception at any step is logged and turned into an ordinary outcome, so
 * start-up goes on.
 */
#include "shell/window/window_setup.h"

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "shell/main_window.h"
#include "shell/window/window_restore.h"

namespace quorvex {

WindowRestoreOutcome setUpMainWindow(MainWindow& window, WindowPlacement placement, QSize initialSize,
                                     QSize minimumSize, std::function<void(const QString&)> closeIntercept,
                                     const QProcessEnvironment& env) {
  try {
    window.setWindowTitle(QStringLiteral("Quorvex"));
    // Clears these three state bits and keeps the others, so the size set below applies to a
    // normal window.
    window.setWindowState(window.windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized |
                                                   Qt::WindowMinimized));
    // The minimum comes before the resize, because Qt raises a smaller requested size to the
    // minimum.
    window.setMinimumSize(minimumSize);
    window.resize(initialSize);
    if (closeIntercept) window.setCloseInterceptor(std::move(closeIntercept));
    return restoreWindowPosition(detectWindowingBackend(env), widgetRestoreAdapter(&window),
                                 decidedPlacementPolicy(placement), QSizeF(initialSize));
  } catch (...) {
    appLog(QStringLiteral("[window] waitUntilReadyToShow failed; the native window may still come up at "
                          "default decoration: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    return WindowRestoreOutcome::keptCurrentByPolicy;
  }
}

}  // namespace quorvex
