/*
 * Checks a lock for coroutines whose holder is known by a token, so that nested work of the same
 * chain can enter again instead of waiting for itself. Most tests start coroutines that take the
 * lock, note the grant in a log and stay until a gate opens; the order of the log then shows who
 * got the lock when. Handing the lock on needs turns of the event loop, so a test pumps it after a
 * release before looking at the result. Times come from a fake clock that moves only when a test
 * advances it.
 */
#include "foundation/async/owner_lock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/async/shared_task.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;

// Each test gets its own lock and a newly installed fake clock, so neither queue nor time carries
// over between tests.
class OwnerLockTest : public test::TempHomeTest {
 protected:
  // Turns of the lock are handed over through the event loop.
  static void pump() {
    // One hand-over may lead to the next, as when a holder whose gate is already open lets go at
    // once, so several turns are run rather than one.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }

  // Takes the lock, notes the grant, and holds it until `gate` opens.
  static QCoro::Task<> holdUntil(AsyncOwnerLock& lock, std::string label, const OwnerToken* parent,
                                 SharedTask<> gate, std::vector<std::string>* log) {
    // The guard lives in the coroutine's frame, so the lock is let go when the coroutine ends
    // after the gate, not when the grant is noted. The parent token is what allows re-entry; with
    // nullptr the caller queues like a stranger.
    auto guard = co_await lock.acquire(QString::fromStdString(label), parent);
    log->push_back(label + (guard.reentered() ? " (re-entered)" : ""));
    co_await gate;
  }

  FakeClock& clock_ = FakeClock::install();
  AsyncOwnerLock lock_;
};

TEST_F(OwnerLockTest, GrantsTheLockInArrivalOrder) {
  std::vector<std::string> log;
  Completer<> gates[4];
  std::vector<QCoro::Task<>> holders;
  for (int i = 0; i < 4; ++i)
    holders.push_back(holdUntil(lock_, "job" + std::to_string(i), nullptr, gates[i].task(), &log));
  // QCoro tasks run at once up to their first real suspension, so job0 already holds the lock here
  // without any pumping, and the other three have joined the queue.
  EXPECT_EQ(log, (std::vector<std::string>{"job0"}));
  EXPECT_EQ(lock_.holderLabel(), "job0");
  EXPECT_EQ(lock_.queued(), 3);

  // Gates open back to front; the grants still go front to back.
  for (int i = 3; i >= 0; --i) gates[i].complete();
  // When the lock reaches job1, job2 and job3 their gates are already open, so each one notes its
  // grant and ends straight away.
  pump();
  EXPECT_EQ(log, (std::vector<std::string>{"job0", "job1", "job2", "job3"}));
  EXPECT_FALSE(lock_.isHeld());
  EXPECT_EQ(lock_.holderLabel(), "");
  EXPECT_EQ(lock_.queued(), 0);
}

TEST_F(OwnerLockTest, OnlyTheHoldersTokenReenters) {
  auto outer = test::waitRethrow(lock_.acquire("save#1"));
  std::vector<std::string> log;
  Completer<> release;

  // A stranger queues first.
  auto stranger = holdUntil(lock_, "stranger", nullptr, release.task(), &log);
  // The holder's own chain enters at once, ahead of the queue.
  auto nested = holdUntil(lock_, "nested", outer.token(), release.task(), &log);
  EXPECT_EQ(log, (std::vector<std::string>{"nested (re-entered)"}));
  // Two guards of one chain are alive, outer and nested, while the label stays that of the guard
  // that took the lock first.
  EXPECT_EQ(lock_.depth(), 2);
  EXPECT_EQ(lock_.holderLabel(), "save#1");
  EXPECT_TRUE(lock_.isHeldBy(outer.token()));

  // Tokens that do not hold the lock give no right to it.
  OwnerToken unrelated = OwnerToken::fresh();
  // A default-made token names no chain, so passing its address must act like passing no parent at
  // all.
  OwnerToken none;
  auto withUnrelated = holdUntil(lock_, "unrelated", &unrelated, release.task(), &log);
  auto withEmpty = holdUntil(lock_, "empty", &none, release.task(), &log);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(lock_.queued(), 3);
  EXPECT_FALSE(lock_.isHeldBy(&unrelated));

  // All the coroutines share this gate, but only nested is past its acquire. The other three still
  // wait for the lock, so opening the gate lets none of them in.
  release.complete();  // nested ends; outer still holds
  pump();
  EXPECT_EQ(log.size(), 1u);
  EXPECT_TRUE(lock_.isHeld());
  outer.release();
  pump();
  EXPECT_EQ(log,
            (std::vector<std::string>{"nested (re-entered)", "stranger", "unrelated", "empty"}));
}

// The lock counts the guards of a chain and passes on when the count reaches zero, whichever guard
// goes last. With three guards the depth goes 3, 1, 0, and the waiter may run only at the end.
TEST_F(OwnerLockTest, ChainKeepsTheLockUntilItsLastGuardEndsInAnyOrder) {
  struct Case {
    const char* name;
    bool outerFirst;
  };
  for (const Case& c : {Case{"inner first", false}, Case{"outer first", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    auto outer = test::waitRethrow(lock_.acquire("outer"));
    auto inner = test::waitRethrow(lock_.acquire("inner", outer.token()));
    // The token comes from the inner guard, not the outer one: any guard of the chain hands down a
    // token that gives re-entry.
    auto deeper = test::waitRethrow(lock_.acquire("deeper", inner.token()));
    EXPECT_TRUE(deeper.reentered());
    EXPECT_EQ(lock_.depth(), 3);
    // The gate is already open, so the waiter lets go right after its grant and the next round
    // starts with a free lock.
    auto waiter = holdUntil(lock_, "waiter", nullptr, SharedTask<>::ready(), &log);

    deeper.release();
    (c.outerFirst ? outer : inner).release();
    pump();
    EXPECT_TRUE(log.empty()) << "lock passed on while the chain still had a guard";
    EXPECT_EQ(lock_.depth(), 1);
    (c.outerFirst ? inner : outer).release();
    pump();
    EXPECT_EQ(log, (std::vector<std::string>{"waiter"}));
    EXPECT_FALSE(lock_.isHeld());
    // A token whose chain let go is just another caller now.
    EXPECT_FALSE(lock_.isHeldBy(outer.token()));
  }
}

// run() takes the lock, gives the work a token for nested calls and lets go even when the work
// throws. The queued save#8 proves the release: it could not return 8 if the failed work still
// held the lock.
TEST_F(OwnerLockTest, RunPassesItsTokenDownReleasesOnFailureAndRethrows) {
  std::vector<std::string> log;
  auto failing = lock_.run("deleteRaw#7", nullptr, [&](const OwnerToken* token) -> QCoro::Task<> {
    log.push_back("outer");
    // Would wait forever if the nested call did not re-enter.
    co_await lock_.run("delete#7", token, [&]() -> QCoro::Task<> {
      log.push_back("inner");
      co_return;
    });
    throw std::runtime_error("disk full");
  });
  auto next = lock_.run("save#8", nullptr, [&]() -> QCoro::Task<int> {
    log.push_back("next");
    co_return 8;
  });
  // The exception travels through run() to whoever awaits the task, with its type intact.
  EXPECT_THROW(test::waitRethrow(std::move(failing)), std::runtime_error);
  EXPECT_EQ(test::waitRethrow(std::move(next)), 8);
  EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner", "next"}));
  EXPECT_FALSE(lock_.isHeld());
}

// On the fake clock first holds from 0 to 1500 ms and second from 1500 to 1750. Second asked at 0
// and so waited 1500; third asked at 500 and waited 1250.
TEST_F(OwnerLockTest, ReportsWaitTimeQueueAndHoldTimeOnTheClock) {
  auto first = test::waitRethrow(lock_.acquire("first"));
  auto second = lock_.acquire("second");
  clock_.advance(500ms);
  auto third = lock_.acquire("third");
  clock_.advance(1000ms);
  EXPECT_EQ(lock_.heldMs(), 1500);
  EXPECT_EQ(first.heldMs(), 1500);
  first.release();
  pump();
  ASSERT_TRUE(second.isReady());
  auto secondGuard = test::waitRethrow(std::move(second));
  EXPECT_EQ(secondGuard.waitedMs(), 1500);
  // queuedAhead counts waiting requests at the time of asking, not the holder, so second sees 0
  // although first held the lock.
  EXPECT_EQ(secondGuard.queuedAhead(), 0);
  EXPECT_EQ(lock_.queued(), 1);
  EXPECT_EQ(lock_.holderLabel(), "second");

  clock_.advance(250ms);
  secondGuard.release();
  pump();
  auto thirdGuard = test::waitRethrow(std::move(third));
  EXPECT_EQ(thirdGuard.waitedMs(), 1250);
  EXPECT_EQ(thirdGuard.queuedAhead(), 1);
  EXPECT_FALSE(thirdGuard.reentered());
}

// Once "a" gets the lock its chain is the holder, so "b", queued with the same token, enters too
// and passes the stranger that came before it. Left in the queue, it could block a chain that
// waits for its own work.
TEST_F(OwnerLockTest, QueuedRequestsOfTheChainThatGetsTheLockComeInWithIt) {
  auto holder = test::waitRethrow(lock_.acquire("holder"));
  std::vector<std::string> log;
  Completer<> gate;
  OwnerToken chain = OwnerToken::fresh();
  auto a = holdUntil(lock_, "a", &chain, gate.task(), &log);
  auto stranger = holdUntil(lock_, "stranger", nullptr, gate.task(), &log);
  auto b = holdUntil(lock_, "b", &chain, gate.task(), &log);
  holder.release();
  pump();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(lock_.depth(), 2);
  EXPECT_EQ(lock_.queued(), 1);
  gate.complete();
  pump();
  EXPECT_EQ(log.back(), "stranger");
}

// The notes a lock takes around run(): after the grant and before the
// release, while the guard still holds, also when the work fails.
TEST_F(OwnerLockTest, RunCallsItsHooksAroundTheHeldWork) {
  std::vector<std::string> notes;
  // Builds a hook that writes one line with the guard's state. The text is captured by value and
  // the list by reference, so both hooks add to the same notes in call order.
  auto note = [&notes](const char* what) {
    return [&notes, what](const QString& label, const AsyncOwnerLock::Guard& guard) {
      notes.push_back(std::string(what) + " " + label.toStdString() +
                      (guard.holds() ? "" : " (not holding)") +
                      (guard.reentered() ? " (re-entered)" : "") + " waited=" +
                      std::to_string(guard.waitedMs()) + " held=" + std::to_string(guard.heldMs()));
    };
  };
  // This test needs a lock of its own, as the fixture's lock is made without hooks.
  AsyncOwnerLock lock(nullptr, AsyncOwnerLock::Hooks{note("acquired"), note("releasing")});

  auto blocker = test::waitRethrow(lock.acquire("plain acquire"));
  EXPECT_TRUE(notes.empty()) << "acquire() alone takes no notes";
  Completer<> gate;
  auto work = lock.run("save", nullptr, [&](const OwnerToken* token) -> QCoro::Task<> {
    notes.push_back("work");
    auto nested = lock.run("nested", token, [&]() -> QCoro::Task<> {
      notes.push_back("nested work");
      co_return;
    });
    // The nested run ends before the clock moves again, so both its waited and held times are 0.
    co_await std::move(nested);
    SharedTask<> opened = gate.task();
    co_await opened;
    throw std::runtime_error("disk gone");
  });
  // Advancing before the blocker lets go gives save a wait of 1500 ms; the 40 s after the grant
  // count only as hold time, 40000 ms.
  clock_.advance(1500ms);
  blocker.release();
  pump();
  clock_.advance(40s);
  gate.complete();
  pump();
  EXPECT_THROW(test::waitRethrow(std::move(work)), std::runtime_error);
  // The last line shows that the releasing hook also runs when the work throws, and the missing
  // "(not holding)" marks show that the guard still holds whenever a hook is called.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "acquired save waited=1500 held=0",
                       "work",
                       "acquired nested (re-entered) waited=0 held=0",
                       "nested work",
                       "releasing nested (re-entered) waited=0 held=0",
                       "releasing save waited=1500 held=40000",
                   }));
  EXPECT_FALSE(lock.isHeld());
}

}  // namespace
}  // namespace quorvex
