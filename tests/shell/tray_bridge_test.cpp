// The tray bridge on a fake clock: bursts fold into one refresh, a change
// during a refresh makes one more pass, failures retry until the limit, and
// only the owner stops it.
#include <gtest/gtest.h>

#include "foundation/async/shared_task.h"
#include "shell/tray/tray_bridge.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

class TrayBridgeTest : public TempHomeTest {
 protected:
  // The bridge is given the clock's address, so clock_ is declared, and therefore initialised,
  // before bridge_.
  TrayBridgeTest()
      : clock_(FakeClock::install(home_.context())),
        bridge_([this]() -> QCoro::Task<> { return refreshNow(this); }, &clock_) {}

  // Counts the pass before it can fail or sleep, so refreshes_ includes failed and unfinished
  // passes.
  static QCoro::Task<> refreshNow(TrayBridgeTest* self) {
    ++self->refreshes_;
    if (self->failing_) throw std::runtime_error("controller not attached");
    if (self->slow_) co_await self->clock_.sleep(200ms);
  }
  // Keeps the bridge's callback in notify_, where it stays after a stop, so a test can fire an
  // outdated event. The shared pointer only stands in for a subscription.
  TrayBridge::Source source() {
    return [this](std::function<void()> notify) {
      notify_ = std::move(notify);
      return std::make_shared<int>(0);
    };
  }

  FakeClock& clock_;
  TrayBridge bridge_;
  std::function<void()> notify_;
  int refreshes_ = 0;
  bool failing_ = false;
  bool slow_ = false;
  int owner_ = 0;
};

TEST_F(TrayBridgeTest, TenChangesWithinTheDebounceCauseOneRefresh) {
  bridge_.start(&owner_, {source()});
  clock_.advance(50ms);
  EXPECT_EQ(refreshes_, 1);
  // Ten changes 4ms apart span 40ms and add one refresh to the one made by start.
  for (int i = 0; i < 10; ++i) {
    notify_();
    clock_.advance(4ms);
  }
  clock_.advance(50ms);
  EXPECT_EQ(refreshes_, 2);
}

TEST_F(TrayBridgeTest, AChangeDuringARefreshCausesExactlyOneMorePass) {
  slow_ = true;
  bridge_.start(&owner_, {source()});
  clock_.advance(60ms);
  EXPECT_EQ(refreshes_, 1);
  // The first pass sleeps for 200ms and is still running here, so both changes must share a single
  // follow-up pass.
  notify_();
  notify_();
  clock_.advance(100ms);
  EXPECT_EQ(refreshes_, 1);
  clock_.advance(1s);
  EXPECT_EQ(refreshes_, 2);
}

TEST_F(TrayBridgeTest, FailuresRetryEvery100msUntilTheLimitThenWaitForTheNextEvent) {
  failing_ = true;
  LogCapture logs;
  bridge_.start(&owner_, {source()});
  clock_.advance(50ms);
  // Ten steps more than the limit of 150, to show that the retries really end.
  for (int i = 0; i < 160; ++i) clock_.advance(100ms);
  // One first attempt plus 150 retries.
  EXPECT_EQ(refreshes_, 151);
  EXPECT_EQ(logs.count("[tray-bridge] refresh failed, retrying every 100ms up to 150 times"), 1);
  EXPECT_TRUE(logs.contains("[tray-bridge] refresh kept failing after 150 retries", LogLevel::warning));
  failing_ = false;
  notify_();
  clock_.advance(50ms);
  EXPECT_EQ(refreshes_, 152);
  EXPECT_EQ(bridge_.successCount(), 1);
}

TEST_F(TrayBridgeTest, OnlyTheOwnerStopsItAndAStoppedBridgeIgnoresOldEvents) {
  bridge_.start(&owner_, {source()});
  int stranger = 0;
  LogCapture logs;
  bridge_.stop(&stranger);
  EXPECT_TRUE(logs.contains("[tray-bridge] stop ignored: caller is not the owner that started it"));
  clock_.advance(50ms);
  EXPECT_EQ(refreshes_, 1);
  bridge_.stop(&owner_);
  // Fires the callback handed out before the stop; the count must stay at 1.
  notify_();
  clock_.advance(1s);
  EXPECT_EQ(refreshes_, 1);
}

}  // namespace
}  // namespace quorvex::test
