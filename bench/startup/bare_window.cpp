// The floor under the client's first window: a bare Qt window in the same
// harness, which says when it showed in the line the client writes.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(1100, 720);
  window.show();
  std::fputs("[window] shown\n", stderr);
  std::fflush(stderr);
  // The harness ends it; a bare run alone still stops.
  QTimer::singleShot(15000, &app, &QApplication::quit);
  return app.exec();
}
