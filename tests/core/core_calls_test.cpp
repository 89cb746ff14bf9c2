// Core calls: the ready wait, the caller's preconditions, the answer and the
// call-health record, over a real socket with a raw peer.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <algorithm>
#include <set>

#include "core/call_probe.h"
#include "foundation/app_context.h"
#include "core/core_call_health.h"
#include "core/core_test_support.h"
#include "support/fake_clock.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

TEST(CoreRequestTest, LineKeepsKeyOrderAndIdentifiersDiffer) {
  AppContext context;  // identifiers read the time from the context's clock
  // The data is a JSON string that itself holds JSON text, so the line carries it encoded twice
  // and its inner quotes come out escaped. Sorted keys would read data, id, method; the line must
  // read method, data, id.
  const CoreRequest request{CoreAction::getIsInit, Json(R"({"caps":1})"), "getIsInit#1x"};
  EXPECT_EQ(request.toLine(),
            R"({"method":"getIsInit","data":"{\"caps\":1}","id":"getIsInit#1x"})");

  // Sixteen digits fit a microsecond time: present-day milliseconds have 13 digits, and times 1000
  // that makes 16. Eight random-looking lower-case letters follow.
  const QRegularExpression shape(QStringLiteral("^getProxies#[0-9]{16,}[a-z]{8}$"));
  std::set<QString> ids;
  for (int i = 0; i < 2000; ++i) {
    const QString id = newRequestId(CoreAction::getProxies);
    ASSERT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
    ids.insert(id);
  }
  // Many fall in the same microsecond; the letters still tell them apart.
  EXPECT_EQ(ids.size(), 2000u);
}

TEST_F(TempHomeTest, RequestIdentifiersTakeTheirTimeFromTheClock) {
  auto& clock = FakeClock::install();
  const QString id = newRequestId(CoreAction::getProxies);
  // Just the prefix can be foretold. A clock at 1700000000000 ms, for example, gives
  // getProxies#1700000000000000, and the letters after it differ from one identifier to the next.
  EXPECT_TRUE(id.startsWith(QStringLiteral("getProxies#%1").arg(clock.nowMs() * 1000)))
      << id.toStdString();
}

TEST_F(TempHomeTest, InvokeWithoutCoreGivesUpAfterTheReadyWait) {
  auto& clock = FakeClock::install();
  LogCapture logs;
  auto connection = home_.context().service<CoreClient>().connectionPtr();
  // No session exists here, so the call stays in its ready wait and the fake clock alone decides
  // when that ends.
  auto call = startInvoke(connection, CoreAction::getProxies);
  // One millisecond short of ten seconds, then the last one: this pins the limit from both sides.
  clock.advance(9'999ms);
  EXPECT_FALSE(call->done);
  clock.advance(1ms);
  // Checked straight after the advance with no event loop turn between, so the call has to finish
  // inside the advance itself.
  ASSERT_TRUE(call->done);
  // Giving up is not an exception. Answer and error both stay empty, and the caller learns of the
  // failure from the missing answer, while the health record still gets its entry.
  EXPECT_FALSE(call->answer);
  EXPECT_FALSE(call->error);
  EXPECT_TRUE(logs.contains("Invoke pre getProxies timeout timed out after 0:00:10.000000"));
  ASSERT_EQ(connection->health().results().size(), 1u);
  EXPECT_EQ(connection->health().results().front(), (CoreCallResult{"getProxies", false}));
  EXPECT_EQ(connection->pendingCount(), 0);
}

// A call still waiting on the core when the client's context ends resumes
// while the services made after the core link still stand: an apply begun
// after the exit's core stop resumed into its pipeline already freed.
TEST_F(TempHomeTest, ACallWaitingWhenTheContextEndsResumesBeforeItsCallersGo) {
  // The service holds the one strong reference to the flag, so a weak pointer to it expires
  // exactly when the service is destroyed.
  struct Caller {
    std::shared_ptr<bool> standing = std::make_shared<bool>(true);
  };
  auto context = std::make_unique<AppContext>();
  auto connection = context->service<CoreClient>().connectionPtr();
  auto session = connection->createSession(home_.tmp() + QStringLiteral("/closing.sock"), [] { return false; });
  ASSERT_FALSE(waitRethrow(session->bind()).isEmpty());
  connection->setCurrentSession(session);
  RawPeer peer;
  ASSERT_TRUE(peer.connectTo(session->socketPath()));
  ASSERT_TRUE(eventually([&] { return session->token() != nullptr; }));
  // Requested after CoreClient, which makes it one of the services that came after the link.
  const std::weak_ptr<bool> standing = context->service<Caller>().standing;
  // An empty optional means the call did not resume at all, which keeps that apart from resuming
  // too late, where it would hold false.
  auto resumedWhileStanding = std::make_shared<std::optional<bool>>();
  // The lambda captures nothing and takes its state as parameters. Parameters are copied into the
  // coroutine frame, whereas captures would live in the closure, a temporary that is gone at the
  // end of this statement while the coroutine is still suspended.
  [](std::weak_ptr<CoreConnection> link, std::weak_ptr<bool> caller,
     std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
    try {
      // The minute is far longer than the test runs, so the timeout does not end the call. Whether
      // it then returns or throws, control goes on to the line that records the caller's state.
      co_await sendCoreRequest(link, CoreAction::getProxies, std::chrono::minutes(1), Json());
    } catch (...) {
    }
    *out = !caller.expired();
  }(connection, standing, resumedWhileStanding);
  ASSERT_FALSE(peer.nextRequest().is_null()) << "the call is written and left unanswered";
  // The test's own references go first, so that it does not keep the session or the link alive
  // past the context.
  session.reset();
  connection.reset();
  context.reset();
  // Read right after the reset without running the event loop: the call must have resumed during
  // the context's destruction.
  ASSERT_TRUE(resumedWhileStanding->has_value()) << "the waiting call ended with the context";
  EXPECT_TRUE(**resumedWhileStanding) << "it resumed while the services after the link stood";
}

class CoreInvokeTest : public CoreLinkTest {};

TEST_F(CoreInvokeTest, GuardRefusalSendsNothingAndRecordsNothing) {
  auto peer = connectPeer(session_);
  bool passed = false;
  // The options are positional: timeout, expected session token, guard, and the callback that runs
  // once the guard has passed.
  auto call = startInvoke(
      connection_, CoreAction::setupConfig, "{}",
      CoreInvokeOptions{std::nullopt, std::nullopt, [] { return false; }, [&] { passed = true; }});
  ASSERT_TRUE(eventually([&] { return call->done; }));
  ASSERT_TRUE(call->error);
  try {
    // An exception_ptr can be inspected just by rethrowing it. Another exception type would leave
    // this try block and fail the test.
    std::rethrow_exception(call->error);
  } catch (const HandoffOwnerLostException& e) {
    EXPECT_EQ(e.phase(), "setupConfig");
    EXPECT_EQ(QString::fromUtf8(e.what()),
              "HandoffOwnerLostException(setupConfig): "
              "发送点发现账号归属已变更,本次请求未发送(零副作用)");
  }
  EXPECT_FALSE(passed);
  // A refusal says nothing about the core's health, so it must not count as a failed call.
  EXPECT_TRUE(connection_->health().results().empty());
  EXPECT_TRUE(peer->nextRequest(100).is_null());
}

TEST_F(CoreInvokeTest, TokenOfAnOlderConnectionIsRefusedEvenWhenGuardPasses) {
  auto peer = connectPeer(session_);
  const SessionToken old = session_->token();
  peer->close();
  // The session has to notice the loss before the next peer connects; otherwise the old token
  // could still be current when the new connection is made.
  ASSERT_TRUE(eventually([&] { return !session_->token(); }));
  auto again = connectPeer(session_);

  // The guard agrees, so the old token is the one thing left that can refuse the call.
  auto call = startInvoke(connection_, CoreAction::getConfig, "/p.yaml",
                          CoreInvokeOptions{std::nullopt, old, [] { return true; }, {}});
  ASSERT_TRUE(eventually([&] { return call->done; }));
  ASSERT_TRUE(call->error);
  EXPECT_THROW(std::rethrow_exception(call->error), HandoffNotSentException);
  EXPECT_TRUE(again->nextRequest(100).is_null());
  EXPECT_TRUE(connection_->health().results().empty());
}

TEST_F(CoreInvokeTest, AnsweredCallRunsOnPassBeforeSendingAndRecordsSuccess) {
  auto peer = connectPeer(session_);
  // The callback samples pendingCount while it runs. Zero there means no answer slot had been
  // taken yet, so the callback came before the send.
  bool passedBeforeWrite = false;
  auto call =
      startInvoke(connection_, CoreAction::getMemory, nullptr,
                  CoreInvokeOptions{2s, session_->token(), [] { return true; },
                                    [&] { passedBeforeWrite = connection_->pendingCount() == 0; }});
  const Json request = peer->nextRequest();
  ASSERT_EQ(request["method"], "getMemory");
  EXPECT_TRUE(request["data"].is_null());
  EXPECT_TRUE(passedBeforeWrite);
  // The id is copied from the request, since that is what leads the answer back to its call.
  Json answer = {{"method", "getMemory"}, {"id", request["id"]}, {"data", "41 MiB"}};
  peer->write(QByteArray::fromStdString(answer.dump()) + "\n");
  ASSERT_TRUE(eventually([&] { return call->done; }));
  EXPECT_EQ(call->data(), Json("41 MiB"));
  EXPECT_EQ(connection_->health().results().back(), (CoreCallResult{"getMemory", true}));
}

TEST_F(CoreInvokeTest, RequestThatCannotBeEncodedFailsWithoutAParkedSlot) {
  auto peer = connectPeer(session_);
  // These bytes are not valid UTF-8, so turning the request into JSON text throws. That happens
  // before anything is written, and it must not leave a slot waiting for an answer that cannot
  // come.
  auto call = startInvoke(connection_, CoreAction::deleteFile, Json(std::string("bad \xC3\x28")));
  ASSERT_TRUE(eventually([&] { return call->done; }));
  EXPECT_TRUE(call->error);
  EXPECT_EQ(connection_->pendingCount(), 0);
  // Unlike a guard refusal, this end does count as a failure in the health record.
  EXPECT_EQ(connection_->health().results().back(), (CoreCallResult{"deleteFile", false}));
  EXPECT_TRUE(peer->nextRequest(100).is_null());
}

TEST_F(CoreInvokeTest, UnansweredCallRecordsFailure) {
  auto& clock = FakeClock::install();
  auto peer = connectPeer(session_);
  auto call = startInvoke(connection_, CoreAction::asyncTestDelay, "{}", CoreInvokeOptions{6s});
  // Reading the request first makes sure the call is on its way before the clock moves; an earlier
  // advance could pass before the deadline exists.
  ASSERT_TRUE(peer->nextRequest().is_object());
  clock.advance(6s);
  ASSERT_TRUE(eventually([&] { return call->done; }));
  EXPECT_FALSE(call->answer);
  EXPECT_EQ(connection_->health().results().back(), (CoreCallResult{"asyncTestDelay", false}));
}

// Builds the answer line for a request: method and id are echoed, data goes as a JSON string, and
// the newline ends the message.
QByteArray answerTo(const Json& request, const std::string& data) {
  const Json answer = {{"method", request["method"]}, {"id", request["id"]}, {"data", data}};
  return QByteArray::fromStdString(answer.dump()) + "\n";
}

// An idle link wakes for nothing: once every call is answered no deadline
// timer is left armed, and a call still waiting keeps its own.
TEST_F(CoreInvokeTest, AnsweredCallsLeaveNoDeadlineTimerAndAWaitingOneKeepsItsOwn) {
  auto& clock = FakeClock::install();
  auto peer = connectPeer(session_);
  // Taken after the peer has connected, so timers that belong to the link itself are part of the
  // baseline.
  const int idle = clock.activeTimerCount();
  auto first = startInvoke(connection_, CoreAction::getMemory, nullptr, CoreInvokeOptions{2s});
  auto second = startInvoke(connection_, CoreAction::getMemory, nullptr, CoreInvokeOptions{5s});
  const Json firstRequest = peer->nextRequest();
  const Json secondRequest = peer->nextRequest();
  ASSERT_TRUE(firstRequest.is_object() && secondRequest.is_object());
  // Answered in reverse, so each call has to find its own timer and slot rather than the oldest
  // one.
  peer->write(answerTo(secondRequest, "b"));
  peer->write(answerTo(firstRequest, "a"));
  ASSERT_TRUE(eventually([&] { return first->done && second->done; }));
  EXPECT_EQ(clock.activeTimerCount(), idle);

  auto answered = startInvoke(connection_, CoreAction::getMemory, nullptr, CoreInvokeOptions{2s});
  auto waiting = startInvoke(connection_, CoreAction::getMemory, nullptr, CoreInvokeOptions{4s});
  const Json answeredRequest = peer->nextRequest();
  ASSERT_TRUE(peer->nextRequest().is_object());
  peer->write(answerTo(answeredRequest, "c"));
  ASSERT_TRUE(eventually([&] { return answered->done; }));
  // The answered call's timer is gone, so what exceeds the baseline is the deadline of the call
  // still waiting.
  EXPECT_GT(clock.activeTimerCount(), idle);
  // Four seconds is the waiting call's own limit; it ends without an answer although its
  // neighbour's slot and timer were already cleared.
  clock.advance(4s);
  ASSERT_TRUE(eventually([&] { return waiting->done; }));
  EXPECT_FALSE(waiting->answer);
}

// However a call ends, and whether its caller awaits it or drops it at
// once, the caller sees that end and the call's outcome is recorded once.
TEST_F(CoreInvokeTest, EveryEndIsRecordedOnceWhetherTheCallIsAwaitedOrDropped) {
  enum class End { answered, timedOut, linkLost };
  struct Case {
    const char* name;
    End end;
    bool awaited;
  };
  const Case cases[] = {
      {"answered, awaited", End::answered, true},
      {"answered, dropped", End::answered, false},
      {"timed out, awaited", End::timedOut, true},
      {"timed out, dropped", End::timedOut, false},
      {"link lost, awaited", End::linkLost, true},
      {"link lost, dropped", End::linkLost, false},
  };
  auto& clock = FakeClock::install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = connectPeer(session_);
    // Results pile up on the one connection over all cases, so each case compares with its own
    // starting size. Six cases add six results, below the twenty that CoreCallHealthTracker keeps,
    // so every new entry still shows as growth.
    const std::size_t before = connection_->health().results().size();
    std::shared_ptr<CallProbe> probe;
    // In the other branch the returned task is discarded at once and probe stays null; the call
    // must still run to its end and record it without an owner.
    if (c.awaited)
      probe = startInvoke(connection_, CoreAction::getMemory, nullptr, CoreInvokeOptions{2s});
    else
      invokeCoreAction(connection_, CoreAction::getMemory, nullptr, CoreInvokeOptions{2s});
    const Json request = peer->nextRequest();
    ASSERT_TRUE(request.is_object());
    EXPECT_EQ(connection_->health().results().size(), before);  // nothing yet
    switch (c.end) {
      case End::answered:
        peer->write(answerTo(request, "12 MiB"));
        break;
      case End::timedOut:
        clock.advance(2s);
        break;
      case End::linkLost:
        peer->close();
        break;
    }
    ASSERT_TRUE(eventually([&] { return connection_->health().results().size() > before; }));
    // The wait above stops at the first new result. This pause gives a wrong second record the
    // time to appear.
    spinFor(20ms);
    ASSERT_EQ(connection_->health().results().size(), before + 1);
    const bool answered = c.end == End::answered;
    EXPECT_EQ(connection_->health().results().back(), (CoreCallResult{"getMemory", answered}));
    if (probe) {
      ASSERT_TRUE(probe->done);
      EXPECT_FALSE(probe->error);
      // A timeout and a lost link both read as null data with no error, so the caller sees the
      // same end for both.
      EXPECT_EQ(probe->data(), answered ? Json("12 MiB") : Json());
    }
    // A late answer within the grace changes nothing.
    if (c.end == End::timedOut) peer->write(answerTo(request, "late"));
    // Once the grace is over the slot of a timed-out call must be released too, which the zero
    // pendingCount below confirms.
    clock.advance(kAnswerCleanupGrace);
    spinFor(20ms);
    EXPECT_EQ(connection_->health().results().size(), before + 1);
    if (probe) {
      EXPECT_EQ(probe->data(), answered ? Json("12 MiB") : Json());
    }
    EXPECT_EQ(connection_->pendingCount(), 0);
    peer->close();
    // The next case connects a new peer to the same session, so this one's token has to be gone
    // first.
    ASSERT_TRUE(eventually([&] { return !session_->token(); }));
  }
}

// More calls in flight than the link keeps answer slots for, answered in
// reverse order twice over, while others are dropped by their callers:
// each awaited call resumes with its own answer.
TEST_F(CoreInvokeTest, ManyCallsInFlightEachResumeWithTheirOwnAnswer) {
  auto peer = connectPeer(session_);
  constexpr int kCalls = 40;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::shared_ptr<CallProbe>> calls;
    std::vector<Json> requests;
    for (int i = 0; i < kCalls; ++i) {
      // Every fourth call, i = 3, 7, up to 39, is dropped: ten dropped and thirty awaited in each
      // round.
      if (i % 4 == 3)
        invokeCoreAction(connection_, CoreAction::getTraffic, nullptr, CoreInvokeOptions{10s});
      else
        calls.push_back(
            startInvoke(connection_, CoreAction::getMemory, nullptr, CoreInvokeOptions{10s}));
      // Reading each request before the next call starts keeps requests[i] in step with call i.
      requests.push_back(peer->nextRequest());
      ASSERT_TRUE(requests.back().is_object());
    }
    QByteArray answers;
    // Each answer carries its round and index: call 5 gets "5" in the first round and "1005" in
    // the second, so an answer left over from an earlier round cannot pass for the right one. All
    // go out in one write.
    for (int i = kCalls - 1; i >= 0; --i)
      answers += answerTo(requests[static_cast<std::size_t>(i)], std::to_string(round * 1000 + i));
    peer->write(answers);
    ASSERT_TRUE(eventually([&] {
      return std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c->done; });
    }));
    // The calls vector holds the awaited calls alone, so it needs its own index: i = 4 is
    // calls[3], because i = 3 was skipped.
    std::size_t next = 0;
    for (int i = 0; i < kCalls; ++i) {
      if (i % 4 == 3) continue;
      EXPECT_EQ(calls[next++]->data(), Json(std::to_string(round * 1000 + i)));
    }
    // Dropped calls have no probe to wait on, so the pending count tells when they too are
    // finished and the next round can reuse their slots.
    ASSERT_TRUE(eventually([&] { return connection_->pendingCount() == 0; }));
  }
  const auto& results = connection_->health().results();
  EXPECT_TRUE(std::all_of(results.begin(), results.end(), [](const auto& r) { return r.success; }));
}

// This is a plain function, not a coroutine: its parameters end when it returns while the call may
// still be suspended. The call therefore has to own what it needs.
QCoro::Task<std::optional<CoreAnswer>> keptAsTask(std::weak_ptr<CoreConnection> link,
                                                  CoreInvokeOptions options) {
  // A caller that keeps the call as a task and hands it on.
  QCoro::Task<std::optional<CoreAnswer>> task =
      invokeCoreAction(std::move(link), CoreAction::getMemory, nullptr, std::move(options));
  return task;
}

// Kept as a task, a call answers and fails as when awaited directly.
TEST_F(CoreInvokeTest, CallKeptAsATaskAnswersAndFailsAlike) {
  auto peer = connectPeer(session_);
  auto answered = keptAsTask(connection_, CoreInvokeOptions{2s});
  peer->write(answerTo(peer->nextRequest(), "7 MiB"));
  EXPECT_EQ(answerData(waitRethrow(std::move(answered))), Json("7 MiB"));
  EXPECT_EQ(connection_->health().results().back(), (CoreCallResult{"getMemory", true}));

  auto refused = keptAsTask(connection_, CoreInvokeOptions{2s, std::nullopt, [] { return false; }});
  EXPECT_THROW(waitRethrow(std::move(refused)), HandoffOwnerLostException);
  EXPECT_TRUE(peer->nextRequest(100).is_null());
  // Still the one result from the answered call: the refused one added nothing.
  EXPECT_EQ(connection_->health().results().size(), 1u);
}

// --- call health -----------------------------------------------------------

struct HealthCase {
  const char* outcomes;  // '+' success, '-' failure, oldest first
  bool degraded;
  int changes;  // notifications of a change of the degraded flag
};

// The rule the table pins down: degraded while at least three of the newest five outcomes are
// failures. Fewer than five outcomes are judged as they are, so three failures in a row already
// suffice.
class CoreCallHealthTest : public ::testing::TestWithParam<HealthCase> {};

TEST_P(CoreCallHealthTest, DegradedByTheNewestFive) {
  CoreCallHealthTracker tracker;
  int changes = 0;
  QObject::connect(&tracker, &CoreCallHealthTracker::degradedChanged, [&](bool) { ++changes; });
  for (const char* c = GetParam().outcomes; *c; ++c)
    *c == '+' ? tracker.recordSuccess(CoreAction::getProxies)
              : tracker.recordFailure(CoreAction::getProxies);
  EXPECT_EQ(tracker.isDegraded(), GetParam().degraded);
  // Counts flips, not records. In "---+++" the third failure turns the flag on; the sixth outcome
  // leaves "--+++" as the newest five, two failures, and turns it off: two changes.
  EXPECT_EQ(changes, GetParam().changes);
  EXPECT_LE(tracker.results().size(), 20u);
}

// Rows sit on both sides of the threshold: "-+-+-" has three failures in five and is degraded,
// "+++++-+-" ends in "++-+-" with two and is not.
INSTANTIATE_TEST_SUITE_P(Table, CoreCallHealthTest,
                         ::testing::Values(HealthCase{"--", false, 0}, HealthCase{"---", true, 1},
                                           HealthCase{"-+-+-", true, 1},
                                           HealthCase{"---++", true, 1},
                                           HealthCase{"---+++", false, 2},
                                           HealthCase{"+++++-+-", false, 0},
                                           // Old failures beyond the last five do not count.
                                           HealthCase{"-----+++++-+", false, 2},
                                           HealthCase{"++++++++++++++++++++++---", true, 1}));

TEST(CoreCallHealthKeep, KeepsTheNewestTwenty) {
  CoreCallHealthTracker tracker;
  tracker.recordFailure(CoreAction::forceGc);
  // With the first failure that makes 21 records, one over the limit, so the oldest must go. The
  // front is the oldest kept, hence getMemory and not forceGc.
  for (int i = 0; i < 20; ++i) tracker.recordSuccess(CoreAction::getMemory);
  ASSERT_EQ(tracker.results().size(), 20u);
  EXPECT_EQ(tracker.results().front().action, "getMemory");
}

}  // namespace
}  // namespace quorvex::test
