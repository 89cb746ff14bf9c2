// The proxy proof bus: listener dispatch, failure sampling and the
// listener-start proof.
#include "core/proxy_proof_bus.h"

#include <gtest/gtest.h>

#include "core/core_test_support.h"
#include "foundation/async/shared_task.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

QCoro::Task<bool> answer(bool value) {
  co_return value;
}

class ProxyProofBusTest : public TempHomeTest {
 protected:
  ProxyProofBus bus_;
  SessionToken token_ = std::make_shared<CoreSessionTokenTag>();
  // The lambda reads token_ when it is called, so a test that assigns a new token changes what the
  // bus gets from its next read.
  ProxyProofBus::TokenReader reader_ = [this] { return token_; };
};

TEST_F(ProxyProofBusTest, ThrowingListenerIsCountedSampledAndDoesNotStopTheOthers) {
  LogCapture logs;
  QList<ProxyProofEvent> seen;
  bus_.addListener([](ProxyProofEvent) { throw std::runtime_error("broken"); });
  // Added after the thrower, so its 100 events show that dispatch goes on past an exception.
  bus_.addListener([&](ProxyProofEvent e) { seen << e; });
  for (int i = 0; i < 100; ++i) bus_.emitEvent(ProxyProofEvent::coreCallBegun);
  EXPECT_EQ(seen.size(), 100);
  EXPECT_EQ(bus_.listenerFailures(), 100);
  // Of 100 failures two are logged, at count 1 and count 100; those from 2 to 99 raise only the
  // counter.
  EXPECT_EQ(logs.count("[proxy] proof L0 listener threw"), 2);
  EXPECT_TRUE(logs.contains("(count=1, event=coreCallBegun): broken"));
  EXPECT_TRUE(logs.contains("(count=100, event=coreCallBegun): broken"));
}

TEST_F(ProxyProofBusTest, ListenerStartProvesOnlyWhileGenerationAndConnectionHold) {
  QList<ProxyProofEvent> seen;
  bus_.addListener([&](ProxyProofEvent e) { seen << e; });
  EXPECT_TRUE(waitRethrow(bus_.listenerStartScope(reader_, answer(true))));
  EXPECT_TRUE(bus_.proofValid());
  EXPECT_FALSE(bus_.listenerStartPending());
  EXPECT_EQ(seen, QList<ProxyProofEvent>(
                      {ProxyProofEvent::listenerStartBegun, ProxyProofEvent::listenerStartEnded}));

  token_ = std::make_shared<CoreSessionTokenTag>();  // the core reconnected
  // Nothing was called on the bus in between, so proofValid() itself has to notice that the token
  // is another object.
  EXPECT_FALSE(bus_.proofValid());

  // Proves again under the new token, so that the false after reset() comes from the reset.
  EXPECT_TRUE(waitRethrow(bus_.listenerStartScope(reader_, answer(true))));
  EXPECT_TRUE(bus_.proofValid());
  bool ran = false;
  bus_.reset([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(bus_.proofValid());

  EXPECT_FALSE(waitRethrow(bus_.listenerStartScope(reader_, answer(false))));
  EXPECT_FALSE(bus_.proofValid());
}

// A bus closed while a scope waits is left alone when the wait ends.
TEST_F(ProxyProofBusTest, ScopesEndingAfterTheBusClosedTouchNothing) {
  auto bus = std::make_unique<ProxyProofBus>();
  Completer<bool> started;
  Completer<int> answered;
  auto await = [](SharedTask<bool> t) -> QCoro::Task<bool> { co_return co_await t; };
  auto awaitInt = [](SharedTask<int> t) -> QCoro::Task<int> { co_return co_await t; };
  // QCoro tasks run at once up to their first wait, so both scopes are already suspended when the
  // bus goes.
  auto scope = bus->listenerStartScope(reader_, await(started.task()));
  auto call = bus->coreCallScope(awaitInt(answered.task()));
  // This is unique_ptr's reset, which destroys the bus, not ProxyProofBus::reset().
  bus.reset();
  started.complete(true);
  answered.complete(7);
  EXPECT_TRUE(waitRethrow(std::move(scope)));
  EXPECT_EQ(waitRethrow(std::move(call)), 7);
}

TEST_F(ProxyProofBusTest, CoreCallScopeCountsAndPassesFailuresOn) {
  auto failing = []() -> QCoro::Task<int> {
    throw std::runtime_error("no");
    // Never reached, but it makes the lambda a coroutine: the exception then travels in the task
    // instead of leaving failing() before the scope begins.
    co_return 0;
  };
  auto fine = []() -> QCoro::Task<int> { co_return 5; };
  EXPECT_EQ(waitRethrow(bus_.coreCallScope(fine())), 5);
  EXPECT_THROW(waitRethrow(bus_.coreCallScope(failing())), std::runtime_error);
  // The failed call counts as started too, and must have left the in-flight count.
  EXPECT_EQ(bus_.callsStarted(), 2);
  EXPECT_EQ(bus_.callsInFlight(), 0);
}

}  // namespace
}  // namespace quorvex::test
