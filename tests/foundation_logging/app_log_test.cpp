#include "foundation/logging/app_log.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

#include "foundation/logging/log_file_writer.h"
#include "foundation/logging/log_list_bridge.h"
#include "qt_print.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

using test::FakeClock;
using test::LogCapture;

class AppLogTest : public test::TempHomeTest {
 protected:
  void SetUp() override { clock_ = &FakeClock::install(home_.context()); }

  QStringList fileLines() {
    clock_->advance(LogFileWriter::kBatchDelay);
    QCoro::waitFor(LogFileWriter::instance().flush());
    QFile f(home_.supportDir() + "/runtime_logs/runtime.log");
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    if (!lines.isEmpty() && lines.first().startsWith("========== ")) lines.removeFirst();
    return lines;
  }

  FakeClock* clock_ = nullptr;
};

TEST_F(AppLogTest, EntryReachesConsoleAndFileAndTheListOnlyOnceReady) {
  LogCapture console;
  std::vector<Log> list;
  bool ready = false;
  home_.context().service<LogListBridge>().attach([&] { return ready; },
                                                  [&](const Log& entry) { list.push_back(entry); });

  appLog("[test] before ready");
  appLog("[test] quiet before ready", LogLevel::debug);
  ready = true;
  appLog("[test] careful", LogLevel::warning);
  appLog("[test] quiet", LogLevel::debug);
  appLog("[test] hush", LogLevel::silent);

  const QString stamp = logEntryTime(clock_->nowMs());
  EXPECT_EQ(console.lines(),
            QStringList({"[APP] [test] before ready", "[APP] [test] quiet before ready",
                         "[APP] [test] careful", "[APP] [test] quiet", "[APP] [test] hush"}));
  EXPECT_TRUE(console.contains("careful", LogLevel::warning));
  EXPECT_TRUE(console.contains("before ready", LogLevel::info));

  const std::vector<Log> expectedList = {{LogLevel::warning, "[APP] [test] careful", stamp},
                                         {LogLevel::debug, "[APP] [test] quiet", stamp},
                                         {LogLevel::silent, "[APP] [test] hush", stamp}};
  EXPECT_EQ(list, expectedList);

  EXPECT_EQ(fileLines(), QStringList({"[" + stamp + "] [INFO] [APP] [test] before ready",
                                      "[" + stamp + "] [WARN] [APP] [test] careful"}));
}

TEST_F(AppLogTest, AListThatFailsNeverReachesTheCaller) {
  home_.context().service<LogListBridge>().attach(
      [] { return true; }, [](const Log&) { throw std::runtime_error("no container yet"); });
  EXPECT_NO_THROW(appLog("[test] still logged"));
  EXPECT_EQ(fileLines().size(), 1);
}

TEST_F(AppLogTest, EntriesFromAnotherThreadArriveInOrder) {
  LogCapture quiet;
  QFuture<void> done = QtConcurrent::run([] {
    for (int i = 0; i < 200; ++i) appLog(QString("[worker] %1").arg(i));
  });
  done.waitForFinished();
  QCoreApplication::processEvents();
  const QStringList lines = fileLines();
  ASSERT_EQ(lines.size(), 200);
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(lines[i].endsWith(QString("[worker] %1").arg(i)));
}

}  // namespace
}  // namespace quorvex
