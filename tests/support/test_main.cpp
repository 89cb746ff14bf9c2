// Test entry: one QApplication on the offscreen platform for the whole run,
// so widgets, timers and coroutines behave as in the client, in a home of
// its own.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/app_paths.h"
#include "support/temp_home.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  quorvex::test::useTemporaryHomeForTheRun();
  quorvex::connectFolderSource();
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quorvex");
  return RUN_ALL_TESTS();
}
