// The floor under the client's first window: a bare Qt window in the same
// harness, which says when it showed in the line the client writes. Built
// with QUORVEX_BARE_WINDOW_TEXT it shows one line of text, so it loads a
// font as every real window does.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#ifdef QUORVEX_BARE_WINDOW_TEXT
#include <QLabel>
#include <QVBoxLayout>
#endif

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(1100, 720);
#ifdef QUORVEX_BARE_WINDOW_TEXT
  auto* column = new QVBoxLayout(&window);
  column->addWidget(new QLabel(QStringLiteral("登录 Sign in")));
#endif
  window.show();
  std::fputs("[window] shown\n", stderr);
  std::fflush(stderr);
  // The harness ends it; a bare run alone still stops.
  QTimer::singleShot(15000, &app, &QApplication::quit);
  return app.exec();
}
