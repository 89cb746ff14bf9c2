// The connections sampler on a fake clock with a scripted core answer: the
// payload checks, one fetch at a time, the pace after failures, pausing
// while hidden, the fetch shared with the traffic sampler, and the warning
// limiter.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <deque>

#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "traffic/connections_sampler.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::LogCapture;
using test::TempHomeTest;

// The usual good answer: one connection, with a fractional upload so that the conversion to a
// whole number can be checked.
const char* kOne =
    R"({"connections":[{"id":"a","upload":12.7,"download":3,"start":"2024-06-01T10:00:00Z",)"
    R"("metadata":{"type":"HTTP","host":"x"},"chains":["node"],"rule":"MATCH","rulePayload":""}]})";

TEST(ConnectionsPayloadTest, AnswersAreCheckedBeforeTheyAreTrusted) {
  // Despite its name this holds three connections: "a" with an empty type, then "b" twice with
  // different types.
  const QString two = QStringLiteral(
      R"({"connections":[)"
      R"({"id":"a","start":"2024-06-01T10:00:00Z","metadata":{"type":""},"chains":[],"rule":"","rulePayload":""},)"
      R"({"id":"b","start":"2024-06-01T10:00:00Z","metadata":{"type":"Tun"},"chains":[],"rule":"","rulePayload":""},)"
      R"({"id":"b","start":"2024-06-01T10:00:00Z","metadata":{"type":"HTTP"},"chains":[],"rule":"","rulePayload":""}]})");
  struct Case {
    QString payload;
    bool ok;
    int count;
    // Left empty, the row demands that nothing at all is logged.
    QString warning;
  } cases[] = {
      {"", false, 0, "[conn-poll] getConnections degraded: empty payload: core busy (single-flight shed) or not ready"},
      {R"({"connections":null})", true, 0, ""},
      {kOne, true, 1, ""},
      {two, true, 3, ""},
      {"{}", false, 0, "payload missing connections key len=2"},
      {R"({"connections":5})", false, 0, "connections field is number len=17"},
      {"{bad", false, 0, "parse_error offset=2"},
      {"[1]", false, 0, "decode failed len=3 type=quorvex::JsonReadError"},
      {R"({"connections":[{"id":5}]})", false, 0, "decode failed len=26 type="},
  };
  FakeClock clock;
  for (const auto& c : cases) {
    // A new limiter per row: with a shared one, the first warning would suppress those of the
    // later rows, since the fake clock stands still.
    RateLimitedWarning limiter(QStringLiteral("[conn-poll] getConnections degraded: "));
    LogCapture logs;
    ConnectionsFetch r = parseConnectionsPayload(c.payload, clock, limiter);
    EXPECT_EQ(r.ok, c.ok) << c.payload.toStdString();
    EXPECT_EQ(r.connections.size(), c.count) << c.payload.toStdString();
    if (!c.warning.isEmpty()) {
      EXPECT_TRUE(logs.contains(c.warning, LogLevel::warning))
          << c.payload.toStdString() << "\n" << logs.lines().join('\n').toStdString();
    } else {
      EXPECT_TRUE(logs.lines().isEmpty()) << c.payload.toStdString();
    }
  }
  RateLimitedWarning limiter(QStringLiteral("x"));
  // The list keeps all three entries, but the type map is keyed by id: "a" is skipped for its
  // empty type, and "b" goes from Tun to HTTP, leaving one entry.
  ConnectionsFetch r = parseConnectionsPayload(two, clock, limiter);
  EXPECT_EQ(r.typeById.size(), 1) << "an empty type is left out; a later duplicate wins";
  EXPECT_EQ(r.typeById.value("b"), "HTTP");
  // 12.7 is cut to 12, not rounded to 13.
  EXPECT_EQ(parseConnectionsPayload(kOne, clock, limiter).connections[0].upload, 12);
}

TEST(ConnectionsPayloadTest, WarningsAreLimitedToOneLineAMinute) {
  FakeClock clock;
  RateLimitedWarning limiter(QStringLiteral("[conn-sampler] "));
  LogCapture logs;
  // The calls fall at 0, 2, up to 38 s. The first is logged and the other 19 are held back and
  // counted.
  for (int i = 0; i < 20; ++i) {
    limiter.warn(QStringLiteral("failure %1").arg(i), clock);
    clock.advance(2s);
  }
  EXPECT_EQ(logs.lines().size(), 1);
  // The clock moves from 40 s to 70 s, past the minute that began with the first line, so the next
  // warning is written and carries the count of 19.
  clock.advance(30s);
  limiter.warn("after", clock);
  ASSERT_EQ(logs.lines().size(), 2);
  EXPECT_TRUE(logs.lines()[1].endsWith("[conn-sampler] after (+19 more in last window)"));
}

// Answers from the test; each fetch takes the next completer.
class ConnectionsSamplerTest : public TempHomeTest {
 protected:
  void SetUp() override {
    clock_ = &FakeClock::install(home_.context());
    // The fetch function captures copies of these shared pointers, not the fixture, so it does not
    // depend on the fixture's members.
    auto answers = answers_;
    auto calls = calls_;
    sampler_ = std::make_shared<ConnectionsSampler>(
        [answers, calls]() -> QCoro::Task<QString> {
          ++*calls;
          auto c = std::make_shared<Completer<QString>>();
          // The queue and the suspended fetch both hold the completer, so a test can answer a
          // fetch that the sampler has already given up.
          answers->push_back(c);
          co_return co_await c->task();
        },
        *clock_, limiter_);
  }
  // Completes the oldest open fetch and waits until the sampler has none in flight. It needs a
  // live sampler and at least one open fetch.
  void answer(const QString& text) {
    ASSERT_FALSE(answers_->empty());
    auto c = answers_->front();
    answers_->pop_front();
    c->complete(text);
    // The answer is read on a worker; the sampler takes it back here.
    ASSERT_TRUE(test::eventually([&] { return !sampler_->fetchInFlight(); }));
    // Lets events that are still queued run before the test looks at the state.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  FakeClock* clock_ = nullptr;
  RateLimitedWarning limiter_{QStringLiteral("[conn-poll] ")};
  std::shared_ptr<std::deque<std::shared_ptr<Completer<QString>>>> answers_ =
      std::make_shared<std::deque<std::shared_ptr<Completer<QString>>>>();
  std::shared_ptr<int> calls_ = std::make_shared<int>(0);
  std::shared_ptr<ConnectionsSampler> sampler_;
};

TEST_F(ConnectionsSamplerTest, AnOwnedListenerGoesAwayWithItsOwner) {
  // Only the lifetime of this object matters; its value is never read.
  auto owner = std::make_shared<int>(0);
  int heard = 0;
  sampler_->onChange(std::weak_ptr<void>(owner), [&](const ConnectionsSamplerState&) { ++heard; });
  sampler_->publish({});
  EXPECT_EQ(heard, 1);
  owner.reset();
  // The second publish must skip the expired owner: the count stays at 1 and the listener is no
  // longer registered.
  sampler_->publish({});
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(sampler_->listenerCount(), 0);
}

TEST_F(ConnectionsSamplerTest, GoodFetchesPublishAndFailuresSlowThePace) {
  sampler_->addWatcher();
  // The first watcher triggers a fetch at once, without waiting for the clock.
  EXPECT_EQ(*calls_, 1);
  answer(kOne);
  EXPECT_EQ(sampler_->state().connections.size(), 1);
  EXPECT_EQ(sampler_->state().lastGoodMs, clock_->nowMs());
  // Each round lets one second pass, which starts fetch i + 1, and answers it with an empty
  // payload, which counts as a failure. After round 3 there have been four fetches and three
  // failures, and the delay becomes 5 s.
  for (int i = 1; i <= 3; ++i) {
    clock_->advance(999ms);
    EXPECT_EQ(*calls_, i) << "not before a second has passed";
    clock_->advance(1ms);
    answer("");
    EXPECT_EQ(sampler_->state().failures, i);
  }
  EXPECT_EQ(sampler_->state().connections.size(), 1) << "the last good list stays";
  clock_->advance(4999ms);
  EXPECT_EQ(*calls_, 4) << "three failures: every 5 s";
  clock_->advance(1ms);
  // Fetch 5 is answered with a null list. That is a good answer with no connections, so it resets
  // the failures and, unlike a failure, replaces the list.
  answer(R"({"connections":null})");
  EXPECT_EQ(sampler_->state().failures, 0);
  EXPECT_TRUE(sampler_->state().connections.isEmpty());
  clock_->advance(1s);
  EXPECT_EQ(*calls_, 6) << "back to every second";
  answer(kOne);
  sampler_->removeWatcher();
  EXPECT_FALSE(sampler_->tickPending());
}

// Two pages hold the poll: the first leaving keeps it going; the last
// leaving stops it, empties the list and forgets the fetch under way.
TEST_F(ConnectionsSamplerTest, TheLastReleaseStopsThePollAndEmptiesTheList) {
  sampler_->addWatcher();
  sampler_->addWatcher();
  EXPECT_EQ(*calls_, 1) << "a second hold starts no second poll";
  answer(kOne);
  std::vector<ConnectionsSamplerState> heard;
  // Registered after the first answer, so it hears only what the releases publish.
  sampler_->onChange([&](const ConnectionsSamplerState& s) { heard.push_back(s); });

  sampler_->removeWatcher();
  EXPECT_TRUE(sampler_->tickPending());
  EXPECT_EQ(sampler_->state().connections.size(), 1);
  EXPECT_TRUE(heard.empty());
  // Starts fetch 2, which is left unanswered on purpose so that the last release finds one under
  // way.
  clock_->advance(1s);
  EXPECT_EQ(*calls_, 2) << "still polling for the page that stays";

  sampler_->removeWatcher();
  EXPECT_FALSE(sampler_->tickPending());
  EXPECT_FALSE(sampler_->fetchInFlight());
  // Exactly one notice, carrying the default state, tells listeners that the list was emptied.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard.back(), ConnectionsSamplerState{});
  EXPECT_EQ(sampler_->state(), ConnectionsSamplerState{});
  answer(kOne);  // the forgotten fetch's late answer
  EXPECT_TRUE(sampler_->state().connections.isEmpty());
  // Ten seconds would cover several polls at either pace, so an unchanged count shows that the
  // timer is really gone.
  clock_->advance(10s);
  EXPECT_EQ(*calls_, 2);

  // The surplus release must not push the hold count below zero, or the next hold would not count
  // as the first and would start no poll.
  sampler_->removeWatcher();  // one more release than holds
  EXPECT_EQ(heard.size(), 1u);
  sampler_->addWatcher();
  EXPECT_EQ(*calls_, 3) << "a new hold polls at once";
  EXPECT_EQ(sampler_->state().failures, 0);
  answer(kOne);
  EXPECT_EQ(sampler_->state().connections.size(), 1);
}

TEST_F(ConnectionsSamplerTest, ASilentCoreKeepsOneFetchAndCountsAFailurePerTick) {
  LogCapture logs;
  sampler_->addWatcher();
  // The fetch started at 0 s is never answered. Passing 25 s records one failure and marks the
  // sampler slow, although the three failures that slow the pace elsewhere are not reached.
  clock_->advance(25s);
  EXPECT_EQ(sampler_->state().failures, 1);
  EXPECT_TRUE(logs.contains("fetch exceeded 25s salvage timeout"));
  EXPECT_TRUE(sampler_->slow());
  // Each 5 s step is one tick that finds the fetch still out and adds a failure: 1 + 3 = 4.
  for (int i = 0; i < 3; ++i) clock_->advance(5s);
  EXPECT_EQ(sampler_->state().failures, 4);
  EXPECT_EQ(*calls_, 1) << "no second fetch while the first is out";
  EXPECT_EQ(sampler_->fetchStarts(), 1);
  answer(kOne);  // the late answer settles the fetch
  EXPECT_FALSE(sampler_->fetchInFlight());
  // With the slot free again, the next tick comes at the slow 5 s pace; its good answer then
  // clears both the slow mark and the failures.
  clock_->advance(5s);
  EXPECT_EQ(*calls_, 2);
  answer(kOne);
  EXPECT_FALSE(sampler_->slow());
  EXPECT_EQ(sampler_->state().failures, 0);
}

TEST_F(ConnectionsSamplerTest, HiddenPausesAndShowingResumes) {
  sampler_->addWatcher();
  answer(kOne);
  // Created after the first answer, so the exact comparison below sees only lines from pausing.
  LogCapture logs;
  sampler_->setLifecyclePaused(true);
  EXPECT_FALSE(sampler_->tickPending());
  // App lifecycle and window visibility are separate reasons to pause. The second arrives while
  // already paused and must not log again.
  sampler_->setWindowHidden(true);
  EXPECT_EQ(logs.lines(), QStringList{"[APP] [conn-sampler] sampling paused (app lifecycle) fetchStarts=1"})
      << "hiding what is already hidden changes nothing";
  clock_->advance(10s);
  EXPECT_EQ(*calls_, 1);
  sampler_->setLifecyclePaused(false);
  // Both reasons are lifted before the check. The clock has not moved since, so the second fetch
  // can only come from resuming.
  sampler_->setWindowHidden(false);
  EXPECT_TRUE(logs.contains("[conn-sampler] sampling resumed fetchStarts=1"));
  EXPECT_EQ(*calls_, 2) << "a tick at once";
}

// The client may end while an answer is read on a worker: the late read
// touches nothing of the sampler it was for, not even its warning limiter.
TEST_F(ConnectionsSamplerTest, AnAnswerReadAfterTheSamplerIsGoneTouchesNothingOfIt) {
  sampler_->addWatcher();
  ASSERT_EQ(answers_->size(), 1u);
  // The completer is taken out by hand because answer() asks the sampler, which no longer exists
  // when this one is completed.
  auto pending = answers_->front();
  answers_->pop_front();
  LogCapture logs;
  sampler_->removeWatcher();
  sampler_.reset();
  // Malformed on purpose: a read that still reported to the limiter would leave a parse warning in
  // the log.
  pending->complete(QStringLiteral("{bad"));
  // The absence of a line proves something only once the worker has had time to finish its read.
  test::spinFor(300ms);
  EXPECT_FALSE(logs.contains("getConnections")) << logs.lines().join('\n').toStdString();
  EXPECT_FALSE(logs.contains("parse_error"));
}

TEST_F(ConnectionsSamplerTest, TheTrafficSamplersFetchIsSharedNotDoubled) {
  auto port = sharedFetchPort(sampler_);
  // Calling the port starts the fetch right away. It reaches the core once but does not count
  // among the fetches started by the sampler's own ticks, hence 1 call and 0 starts.
  QCoro::Task<ConnectionsFetch> borrowed = port();
  EXPECT_EQ(*calls_, 1);
  EXPECT_EQ(sampler_->fetchStarts(), 0);
  sampler_->addWatcher();  // its tick takes the shared fetch over
  EXPECT_EQ(*calls_, 1);
  EXPECT_EQ(sampler_->state().failures, 0);
  // One answer serves both sides: the sampler publishes it, and the borrowed task, awaited below,
  // yields the same single connection.
  answer(kOne);
  EXPECT_EQ(sampler_->state().connections.size(), 1);
  ConnectionsFetch got = test::waitRethrow(std::move(borrowed));
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.connections.size(), 1);
}

}  // namespace
}  // namespace quorvex
