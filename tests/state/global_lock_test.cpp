// The profile-owner lock as the state runs it: order, re-entry, release on
// failure and the report of a long hold.
#include "state/global_lock.h"

#include <gtest/gtest.h>

#include "foundation/async/shared_task.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// The fake clock is installed in the context of the temporary home, so a hold of half a minute
// passes without waiting.
class GlobalLockTest : public TempHomeTest {
 protected:
  FakeClock& clock_ = FakeClock::install(home_.context());
  LogCapture logs_;
};

TEST_F(GlobalLockTest, ALongHoldIsReportedWhileItRunsAndAfterItEnds) {
  // Keeps the first body waiting until the test completes it, and with it the lock that the other
  // two calls queue for.
  auto release = std::make_shared<Completer<>>();
  QStringList order;
  QCoro::Task<> first = runUnderGlobalLock(
      QStringLiteral("save#1"), nullptr,
      [release, &order](const OwnerToken* token) -> QCoro::Task<> {
        order << "first";
        // A nested owner call of the same chain runs at once.
        QCoro::Task<> nested = runUnderGlobalLock(QStringLiteral("saveRaw#1"), token,
                                                  [&order](const OwnerToken*) -> QCoro::Task<> {
                                                    order << "nested";
                                                    co_return;
                                                  });
        // The nested call gets the holder's token. Without it, it would queue behind the very body
        // that is waiting for it here, and neither could go on.
        co_await std::move(nested);
        SharedTask<> waiting = release->task();
        co_await waiting;
      });
  QCoro::Task<> second = runUnderGlobalLock(QStringLiteral("save#2"), nullptr,
                                            [&order](const OwnerToken*) -> QCoro::Task<> {
                                              order << "second";
                                              throw std::runtime_error("write failed");
                                              // Never reached, but it makes the lambda a
                                              // coroutine, so the exception is kept in the task
                                              // and surfaces where that is awaited.
                                              co_return;
                                            });
  QCoro::Task<> third = runUnderGlobalLock(QStringLiteral("save#3"), nullptr,
                                           [&order](const OwnerToken*) -> QCoro::Task<> {
                                             order << "third";
                                             co_return;
                                           });
  // 29 s stays under the limit of 30000 ms, and the next 2 s pass it while the body is still
  // running.
  clock_.advance(29s);
  EXPECT_FALSE(logs_.contains("🔴"));
  clock_.advance(2s);
  EXPECT_TRUE(logs_.contains("[profile-owner] 🔴 save#1 已持有 owner 30000ms 仍未返回"));
  // The second and third calls have been made but not run, as the first still holds the lock.
  EXPECT_EQ(order, (QStringList{"first", "nested"}));

  release->complete();
  waitRethrow(std::move(first));
  // The final report gives the whole hold, 29 s plus 2 s, and not the limit.
  EXPECT_TRUE(logs_.contains("[profile-owner] save#1 held owner for 31000ms (> 30000ms)"));
  EXPECT_THROW(waitRethrow(std::move(second)), std::runtime_error);
  waitRethrow(std::move(third));  // a failed body still released the lane
  EXPECT_EQ(order, (QStringList{"first", "nested", "second", "third"}));
  EXPECT_EQ(logs_.count("🔴"), 1);  // the nested call and the quick ones raise none
}

}  // namespace
}  // namespace quorvex::test
