/*
 * Gives the main window its title and starting size.
 */
#include "main_window.h"

namespace quorvex {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Quorvex"));
  resize(960, 640);
}

}  // namespace quorvex
