#include "foundation/logging/app_log.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QThread>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "foundation/logging/log_file_writer.h"
#include "foundation/logging/log_list_bridge.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/printing.h"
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
  std::thread worker([] {
    for (int i = 0; i < 200; ++i) appLog(QString("[worker] %1").arg(i));
  });
  worker.join();
  QCoreApplication::processEvents();
  const QStringList lines = fileLines();
  ASSERT_EQ(lines.size(), 200);
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(lines[i].endsWith(QString("[worker] %1").arg(i)));
}

// The fake clock of the other tests, counting the reads made off the
// interface thread: reaching the context's clock from a worker races with
// the interface thread creating services in the same context.
class ThreadWatchingClock final : public Clock {
 public:
  qint64 nowMs() const override {
    noteThread();
    return inner_.nowMs();
  }
  qint64 monotonicMs() const override {
    noteThread();
    return inner_.monotonicMs();
  }
  std::unique_ptr<Timer> createTimer() override { return inner_.createTimer(); }
  FakeClock& inner() { return inner_; }
  int foreignReads() const { return foreignReads_; }

 private:
  void noteThread() const {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++foreignReads_;
  }
  FakeClock inner_;
  mutable std::atomic<int> foreignReads_{0};
};

TEST_F(AppLogTest, AWorkerThatLogsStampsItsEntryWithoutTheContextClock) {
  auto watching = std::make_unique<ThreadWatchingClock>();
  ThreadWatchingClock& clock = *watching;
  home_.context().service<ClockService>().replace(std::move(watching));
  clock_ = &clock.inner();

  LogCapture quiet;
  const qint64 before = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
  // A thread of its own: waiting for a pool job may run it right here.
  std::thread worker([] { appLog("[worker] off the interface thread"); });
  worker.join();
  const qint64 after = QDateTime::currentMSecsSinceEpoch();
  QCoreApplication::processEvents();
  EXPECT_EQ(clock.foreignReads(), 0);

  // The entry carries the real local time of the call instead.
  const QStringList lines = fileLines();
  ASSERT_EQ(lines.size(), 1);
  const QDateTime stamp =
      QDateTime::fromString(lines.first().mid(1, 19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  ASSERT_TRUE(stamp.isValid()) << lines.first().toStdString();
  EXPECT_GE(stamp.toMSecsSinceEpoch(), before);
  EXPECT_LE(stamp.toMSecsSinceEpoch(), after);
  EXPECT_TRUE(lines.first().endsWith("[INFO] [APP] [worker] off the interface thread"));
}

}  // namespace
}  // namespace quorvex
