#pragma once
// The window's set-up during start-up, before the root view runs: title,
// size and minimum size (start-up's sizing rules give them), close
// interception, then the restore of the last position. The window is not
// shown here. Every step fails open.
#include <QProcessEnvironment>
#include <QSize>
#include <functional>

#include "models/enums/screen_enums.h"
#include "models/settings_props.h"

namespace quorvex {

class MainWindow;

WindowRestoreOutcome setUpMainWindow(MainWindow& window, const WindowProps& stored, QSize initialSize,
                                     QSize minimumSize,
                                     std::function<void(const QString& label)> closeIntercept,
                                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

}  // namespace quorvex
