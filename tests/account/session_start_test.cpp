// The session's start steps: they run in their places' order whatever order
// they were added in, an awaited step holds the next place back, a failing
// step does not stop the rest, and a place nobody took is told once.
#include "account/session_start.h"

#include <gtest/gtest.h>

#include "foundation/async/shared_task.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

class SessionStartTest : public TempHomeTest {};

TEST_F(SessionStartTest, StepsRunInTheirPlacesOrderAndAnAwaitedStepHoldsTheNextBack) {
  SessionStartSteps steps;
  QStringList ran;
  Completer<bool> boot;
  steps.add(SessionStartStep::messages, "messages", [&ran] { ran << "messages"; });
  steps.addAwaited(SessionStartStep::failoverBoot, "failover", [&]() -> QCoro::Task<> {
    ran << "failover";
    SharedTask<bool> held = boot.task();
    co_await held;
    ran << "failover done";
  });
  steps.add(SessionStartStep::heartbeat, "heartbeat", [&ran] { ran << "heartbeat"; });
  steps.add(SessionStartStep::updateRefresh, "update", [] { throw std::runtime_error("offline"); });
  steps.add(SessionStartStep::heartbeat, "heartbeat-2", [&ran] { ran << "heartbeat-2"; });
  EXPECT_EQ(steps.steps(), QStringList({"heartbeat", "heartbeat-2", "update", "messages", "failover"}));

  LogCapture logs;
  bool done = false;
  auto running = [](SessionStartSteps* s, bool* finished) -> QCoro::Task<> {
    co_await s->run();
    *finished = true;
  }(&steps, &done);
  EXPECT_EQ(ran, QStringList({"heartbeat", "heartbeat-2", "messages", "failover"}));
  EXPECT_FALSE(done) << "the failover boot is waited for";
  boot.complete(true);
  EXPECT_TRUE(eventually([&] { return done; }));
  EXPECT_EQ(ran.last(), "failover done");
  EXPECT_TRUE(logs.contains("[session-start] update failed (continue): offline"));
  EXPECT_TRUE(logs.contains("[session-start] lanQuota: not built"));

  // A second session start tells the empty place no more.
  waitRethrow(steps.run());
  EXPECT_EQ(logs.count("[session-start] lanQuota: not built"), 1);
  EXPECT_EQ(ran.count("heartbeat"), 2);
}

}  // namespace
}  // namespace quorvex::test
