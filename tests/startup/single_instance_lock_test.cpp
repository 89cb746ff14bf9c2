#include "startup/single_instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <fcntl.h>

#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using R = SingleInstanceLockResult;

TEST(SingleInstanceGate, ResultsAndErrorCodes) {
  EXPECT_EQ(decideSingleInstanceGate(R::acquired), SingleInstanceGateDecision::proceed);
  EXPECT_EQ(decideSingleInstanceGate(R::contended), SingleInstanceGateDecision::exitDuplicate);
  EXPECT_EQ(decideSingleInstanceGate(R::error), SingleInstanceGateDecision::proceedWithWarning);
  for (int code : {11, 13, 33, 35}) EXPECT_TRUE(isContendedLockError(code)) << code;
  for (int code : {0, 2, 28, 9}) EXPECT_FALSE(isContendedLockError(code)) << code;
}

class SingleInstanceLockTest : public test::TempHomeTest {
 protected:
  void SetUp() override { QDir().mkpath(home_.supportDir()); }
  QString lockPath() const { return home_.supportDir() + "/Quorvex.lock"; }
};

TEST_F(SingleInstanceLockTest, HolderExcludesOthersUntilItGoes) {
  auto first = std::make_unique<SingleInstanceLock>(home_.context());
  EXPECT_EQ(test::waitRethrow(first->tryAcquire()), R::acquired);
  SingleInstanceLock second(home_.context());
  EXPECT_EQ(test::waitRethrow(second.tryAcquire()), R::contended);
  EXPECT_EQ(test::waitRethrow(second.acquireAtStartup()), SingleInstanceGateDecision::exitDuplicate);
  EXPECT_TRUE(second.isAuthoritative());

  // An attempt while held does not touch the file.
  ASSERT_TRUE(QFile::remove(lockPath()));
  EXPECT_EQ(test::waitRethrow(first->tryAcquire()), R::acquired);
  EXPECT_FALSE(QFile::exists(lockPath()));

  first.reset();
  EXPECT_EQ(test::waitRethrow(second.tryAcquire()), R::acquired);
}

TEST_F(SingleInstanceLockTest, LockOfAProcessThatDiedIsTakenOver) {
  const QByteArray path = lockPath().toLocal8Bit();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0600);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
    [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  SingleInstanceLock lock(home_.context());
  EXPECT_EQ(test::waitRethrow(lock.tryAcquire()), R::contended);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(test::waitRethrow(lock.tryAcquire()), R::acquired);
}

TEST_F(SingleInstanceLockTest, UnresolvableFolderProceedsAndRetriesOnItsSchedule) {
  auto& clock = test::FakeClock::install();
  test::LogCapture logs;
  SingleInstanceLock lock(home_.context());
  bool available = false;
  const QString folder = home_.supportDir();
  lock.setFolderSource([&available, folder]() -> QCoro::Task<QString> {
    if (!available) throw std::runtime_error("no data folder");
    co_return folder;
  });
  EXPECT_EQ(test::waitRethrow(lock.acquireAtStartup()),
            SingleInstanceGateDecision::proceedWithWarning);
  EXPECT_FALSE(lock.isAuthoritative());
  EXPECT_TRUE(logs.contains("[single-instance] lock path resolve failed (treated as error): ",
                            LogLevel::warning));
  EXPECT_TRUE(logs.contains("[single-instance] lock env error — no reliable authority", LogLevel::error));

  // 250 ms, 1 s, 5 s, 30 s, then every 60 s.
  const std::pair<std::chrono::milliseconds, int> steps[] = {
      {249ms, 0}, {1ms, 1}, {999ms, 1}, {1ms, 2}, {5s, 3}, {30s, 4}, {59s, 4}, {1s, 5}, {60s, 6}};
  for (const auto& [by, attempts] : steps) {
    clock.advance(by);
    QCoreApplication::processEvents();
    EXPECT_EQ(lock.backgroundAttempts(), attempts) << by.count();
  }
  available = true;
  clock.advance(60s);
  QCoreApplication::processEvents();
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(logs.contains("[single-instance] lock recovered in background (attempt 7)"));
  // Once uncertain, always uncertain in this process.
  EXPECT_FALSE(lock.isAuthoritative());
  clock.advance(120s);
  EXPECT_EQ(lock.backgroundAttempts(), 7);
}

}  // namespace
}  // namespace quorvex
