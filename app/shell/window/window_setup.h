#pragma once
// The window's set-up during start-up, before the root view runs: title,
// size and minimum size and the placement (start-up's geometry rules give
// them), close interception, then the restore of the last position, which
// applies the placement under X11 or centres. The window is not shown here.
// Every step fails open.
#include <QProcessEnvironment>
#include <QSize>
#include <functional>

#include "models/enums/screen_enums.h"
#include "startup/window_geometry.h"

namespace quorvex {

class MainWindow;

// An unset `closeIntercept` keeps the window's interceptor.
WindowRestoreOutcome setUpMainWindow(MainWindow& window, WindowPlacement placement, QSize initialSize,
                                     QSize minimumSize,
                                     std::function<void(const QString& label)> closeIntercept = {},
                                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

}  // namespace quorvex
