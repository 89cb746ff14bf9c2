#include <QApplication>

#include "foundation/app_context.h"
#include "main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvex"));
  quorvex::AppContext context;
  quorvex::MainWindow window;
  window.show();
  return QApplication::exec();
}
