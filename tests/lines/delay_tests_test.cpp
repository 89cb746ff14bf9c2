// The delay store and the delay tests on a fake clock: shaping by region,
// the probe holds against passive reports, one publication per turn, the
// batch runner's waves, fresh lines skipped, late answers dropped by token,
// retries and the sweep.
#include "lines/delay_tests.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"
#include "lines/delay_store.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

const QString kUrl = QStringLiteral("https://probe.test/204");

TEST(DelayShapingTest, RegionsFloorsAndCapsShapeTheShownDelay) {
  struct Case {
    const char* name;
    int raw;
    int low, high;  // the shaped value lies in [low, high]
    const char* region;
  };
  const Case cases[] = {
      {"香港 01", 100, 53, 57, "香港"},        // max(15, 55 ± 2)
      {"香港 01", 400, 125, 126, "香港"},      // 85 + 0.3 × (220 ± 2 − 85)
      {"香港 01", 10, 15, 15, "香港"},         // the floor
      {"_e12_日本 东京 02", 100, 53, 57, "日本"},  // an entry replica reads its label
      {"_e12_", 10, 20, 20, nullptr},          // nothing after the prefix: no label to read
      {"洛杉矶 A", 100, 70, 70, "美国"},       // a city names its country; US floor 70
      {"米兰 1", 1000, 548, 552, "意大利"},    // a region without a row: floor 20, no cap
      {"Plain node", 2000, 1098, 1102, nullptr},
      {"Plain node", 5, 20, 20, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int shaped = shapeDelay(c.raw, QString::fromUtf8(c.name));
    EXPECT_GE(shaped, c.low);
    EXPECT_LE(shaped, c.high);
    EXPECT_EQ(shaped, shapeDelay(c.raw, QString::fromUtf8(c.name))) << "a name keeps its offset";
    EXPECT_EQ(regionOf(QString::fromUtf8(c.name)), c.region ? std::optional(QString::fromUtf8(c.region)) : std::nullopt);
  }
  EXPECT_EQ(shapeDelay(0, "香港"), 0);
  EXPECT_EQ(shapeDelay(-1, "香港"), -1);
}

class DelayTestsTest : public ::testing::Test {
 protected:
  DelayTestsTest() {
    Group group;
    group.name = QStringLiteral("节点选择");
    group.type = GroupType::Selector;
    group.testUrl = kUrl;
    for (int i = 0; i < 120; ++i) {
      Proxy p;
      p.name = QStringLiteral("n-%1").arg(i);
      group.all << p;
    }
    state_.groupsProvider.set({group});
  }
  DelayTestPorts ports() {
    return delayTestPortsOn(state_, derived_, [this](QString name, QString url) { return probe(name, url); });
  }

  // Every probe waits until the test answers it (or a fake second passes
  // for `autoAnswer`).
  QCoro::Task<std::optional<int>> probe(QString name, QString url) {
    ++inFlight_;
    peak_ = std::max(peak_, inFlight_);
    probes_ << name;
    EXPECT_EQ(url, kUrl);
    std::optional<int> answer = answers_.value(name, 80);
    co_await clock_.sleep(1s);
    --inFlight_;
    co_return answer < 0 ? std::nullopt : std::optional<int>(*answer);
  }
  QStringList names(int n) const {
    QStringList out;
    for (int i = 0; i < n; ++i) out << QStringLiteral("n-%1").arg(i);
    return out;
  }
  std::optional<int> stored(const QString& name) {
    store_.flush();
    const DelayTable table = state_.delayDataSourceProvider.value();
    if (!table.value(kUrl).contains(name)) return std::nullopt;
    return table.value(kUrl).value(name);
  }

  TempHome home_;
  FakeClock& clock_ = FakeClock::install(home_.context());
  StateContainer state_;
  DerivedState derived_{state_};
  DelayStore store_{state_.delayDataSourceProvider, clock_};
  DelayAutoManager manager_{clock_, ports(), &store_};
  QHash<QString, std::optional<int>> answers_;  // -1 below: no answer
  QStringList probes_;
  int inFlight_ = 0;
  int peak_ = 0;
};

TEST_F(DelayTestsTest, APassiveReportWaitsForTheManualProbeOfItsLine) {
  const QString line = QStringLiteral("香港 01");
  store_.holds.beginHold(kUrl, line);
  EXPECT_FALSE(store_.record(Delay{line, kUrl, 120}, DelaySource::passive));
  EXPECT_TRUE(store_.record(Delay{line, kUrl, 0}, DelaySource::manual)) << "the running mark";
  store_.holds.endHold(kUrl, line);
  clock_.advance(2s);
  EXPECT_FALSE(store_.record(Delay{line, kUrl, 120}, DelaySource::passive)) << "3 s after the probe ended";
  clock_.advance(1100ms);
  EXPECT_TRUE(store_.record(Delay{line, kUrl, 120}, DelaySource::passive));
  EXPECT_EQ(stored(line), shapeDelay(120, line));
  // A passive failure never overwrites; a manual one does.
  EXPECT_FALSE(store_.record(Delay{line, kUrl, -1}, DelaySource::passive));
  EXPECT_FALSE(store_.record(Delay{line, kUrl, std::nullopt}, DelaySource::passive));
  EXPECT_TRUE(store_.record(Delay{line, kUrl, std::nullopt}, DelaySource::manual));
  EXPECT_EQ(stored(line), -1);
  // Two probes of one line: the hold lasts until the last ends.
  store_.holds.beginHold(kUrl, line);
  store_.holds.beginHold(kUrl, line);
  store_.holds.endHold(kUrl, line);
  clock_.advance(10s);
  EXPECT_TRUE(store_.holds.isHeld(kUrl, line));
}

TEST_F(DelayTestsTest, ResultsOfOneTurnArePublishedOnceAndReadAtOnce) {
  int publications = 0;
  ListenHandle watch = state_.delayDataSourceProvider.listen([&](const DelayTable&, const DelayTable&) { ++publications; });
  for (int i = 0; i < 5000; ++i)
    ASSERT_TRUE(store_.record(Delay{QStringLiteral("n-%1").arg(i), kUrl, 100 + i % 50}, DelaySource::manual));
  EXPECT_EQ(store_.delayOf(kUrl, "n-42"), shapeDelay(142, "n-42")) << "read before it is published";
  EXPECT_EQ(publications, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(publications, 1);
  EXPECT_EQ(state_.delayDataSourceProvider.value().value(kUrl).size(), 5000);
  // An equal result changes nothing and publishes nothing.
  EXPECT_TRUE(store_.record(Delay{"n-42", kUrl, 142}, DelaySource::manual));
  QCoreApplication::processEvents();
  EXPECT_EQ(publications, 1);
  // A writer beside the store (a profile switch clears the table) is kept.
  state_.delayDataSourceProvider.set({});
  store_.record(Delay{"n-1", kUrl, 100}, DelaySource::manual);
  store_.flush();
  EXPECT_EQ(state_.delayDataSourceProvider.value().value(kUrl).size(), 1);
}

// Run with --gtest_also_run_disabled_tests: the figures for 5,000 results
// into the store while a page listens.
TEST_F(DelayTestsTest, DISABLED_BenchmarkFiveThousandResultsIntoTheStore) {
  ListenHandle watch = state_.delayDataSourceProvider.listen([](const DelayTable&, const DelayTable&) {});
  QList<Delay> results;
  for (int i = 0; i < 5000; ++i) results << Delay{QStringLiteral("香港 %1").arg(i), kUrl, 100 + i % 50};
  for (int round = 0; round < 3; ++round) {
    state_.delayDataSourceProvider.set({});
    QElapsedTimer timer;
    timer.start();
    for (const Delay& result : results) store_.record(result, DelaySource::manual);
    store_.flush();
    std::printf("5000 results into the delay store: %.3f ms\n", timer.nsecsElapsed() / 1e6);
  }
}

TEST_F(DelayTestsTest, ABatchRunsInWavesOfFiftyAndRecordsItsSuccesses) {
  answers_.insert("n-107", -1);
  auto request = SharedTask<BatchRequestResult>::start(
      manager_.requestBatchTest("节点选择", names(120), BatchRequestSource::manual, kUrl));
  EXPECT_EQ(manager_.runningBatches.value(), QSet<QString>{"节点选择|" + kUrl});
  EXPECT_EQ(stored("n-0"), 0) << "the running mark";
  auto again = waitRethrow(manager_.requestBatchTest("节点选择", names(3), BatchRequestSource::manual, kUrl));
  EXPECT_EQ(again, BatchRequestResult::alreadyRunning);
  EXPECT_EQ(probes_.size(), 50) << "the first wave";
  clock_.advance(1s);
  EXPECT_EQ(probes_.size(), 100) << "the second wave after the first";
  clock_.advance(1s);
  EXPECT_EQ(probes_.size(), 120) << "the last wave holds the rest";
  for (int i = 0; i < 10 && !request.isReady(); ++i) clock_.advance(1s);  // n-107's retries
  ASSERT_TRUE(request.isReady());
  EXPECT_EQ(waitRethrow(request.wait()), BatchRequestResult::started);
  EXPECT_EQ(peak_, DelayAutoManager::kWave);
  EXPECT_EQ(probes_.count("n-107"), 3) << "a silent line is tried three times";
  EXPECT_EQ(stored("n-107"), -1);
  EXPECT_EQ(stored("n-9"), shapeDelay(80, "n-9"));
  EXPECT_TRUE(manager_.runningBatches.value().isEmpty());
  EXPECT_TRUE(manager_.activeTokens.isEmpty());
  ASSERT_TRUE(manager_.batches.contains("节点选择|" + kUrl));
  EXPECT_EQ(manager_.batches.value("节点选择|" + kUrl).succeededLineKeys.size(), 119);
  EXPECT_EQ(state_.sortNumProvider.value(), 1) << "the list sorts again";
  EXPECT_FALSE(store_.holds.isHeld(kUrl, "n-9")) << "over 3 s after its probe ended";
  EXPECT_TRUE(store_.holds.isHeld(kUrl, "n-107")) << "its probe just ended";

  // An automatic batch over lines that all answered within 10 minutes
  // probes nothing; the one silent line is tested again.
  probes_.clear();
  EXPECT_EQ(waitRethrow(manager_.requestBatchTest("节点选择", names(5), BatchRequestSource::auto_, kUrl)),
            BatchRequestResult::skippedFresh);
  EXPECT_TRUE(probes_.isEmpty());
  auto auto_ = SharedTask<BatchRequestResult>::start(
      manager_.requestBatchTest("节点选择", names(110), BatchRequestSource::auto_, kUrl));
  for (int i = 0; i < 5 && !auto_.isReady(); ++i) clock_.advance(1s);
  EXPECT_EQ(probes_, QStringList({"n-107", "n-107", "n-107"}));
  EXPECT_EQ(waitRethrow(manager_.requestBatchTest("节点选择", {}, BatchRequestSource::manual, kUrl)),
            BatchRequestResult::failed);
  // Ten minutes on, the same automatic batch tests them all again.
  clock_.advance(601s);
  EXPECT_FALSE(manager_.isRecentSuccess(kUrl, "n-1"));
}

TEST_F(DelayTestsTest, LateAnswersOfAnOlderTestOrAResetSessionDrop) {
  // A reset while a batch runs: its answers never land.
  {
    auto request = SharedTask<BatchRequestResult>::start(
        manager_.requestBatchTest("节点选择", names(3), BatchRequestSource::manual, kUrl));
    manager_.invalidateSession();
    clock_.advance(1s);
    ASSERT_TRUE(request.isReady());
    EXPECT_EQ(stored("n-1"), 0) << "only the running mark of before the reset";
    EXPECT_TRUE(manager_.cancelledTokens.isEmpty()) << "released with its batch";
    EXPECT_TRUE(manager_.batches.isEmpty());
  }
  // A single test started after a batch: the batch's later answer drops.
  {
    answers_.insert("n-1", 300);
    auto batch = SharedTask<BatchRequestResult>::start(
        manager_.requestBatchTest("节点选择", names(2), BatchRequestSource::manual, kUrl));
    clock_.advance(500ms);
    answers_.insert("n-1", 90);
    auto single = SharedTask<void>::start(manager_.testSingleLine("n-1", kUrl));
    clock_.advance(500ms);  // the batch's answer (300) arrives first
    EXPECT_EQ(stored("n-1"), 0);
    clock_.advance(1s);
    ASSERT_TRUE(batch.isReady() && single.isReady());
    EXPECT_EQ(stored("n-1"), shapeDelay(90, "n-1"));
  }
  // Sign-out forgets the lines' tokens too.
  manager_.clearForLogout();
  EXPECT_TRUE(manager_.latestTokenByLine.isEmpty());
  EXPECT_TRUE(manager_.lastSuccessAt.isEmpty());
}

// The lines taken down while a probe runs take their store with them: the
// answer that comes after reaches no store (the old one is gone in the
// client), whether it answered or failed, and a batch's neither.
TEST_F(DelayTestsTest, AnAnswerAfterTheLinesWereTakenDownReachesNoStore) {
  for (const auto& [line, answer] : {std::pair{QStringLiteral("n-1"), 80}, std::pair{QStringLiteral("n-2"), -1}}) {
    SCOPED_TRACE(line.toStdString());
    answers_.insert(line, answer);
    auto taken = std::make_unique<DelayAutoManager>(clock_, ports(), &store_);
    auto single = SharedTask<void>::start(taken->testSingleLine(line, kUrl));
    EXPECT_EQ(stored(line), 0) << "the running mark";
    taken->takeDown();
    clock_.advance(5s);
    ASSERT_TRUE(single.isReady());
    EXPECT_EQ(stored(line), 0);
  }
  auto taken = std::make_unique<DelayAutoManager>(clock_, ports(), &store_);
  auto batch = SharedTask<BatchRequestResult>::start(
      taken->requestBatchTest("节点选择", names(2), BatchRequestSource::manual, kUrl));
  EXPECT_EQ(stored(QStringLiteral("n-0")), 0) << "the running mark";
  taken->takeDown();
  clock_.advance(5s);
  ASSERT_TRUE(batch.isReady());
  EXPECT_EQ(stored(QStringLiteral("n-0")), 0);
}

TEST_F(DelayTestsTest, TheSweepForgetsOldSuccessesAndThenStops) {
  manager_.attach();
  EXPECT_TRUE(manager_.sweeping());
  auto request = SharedTask<BatchRequestResult>::start(
      manager_.requestBatchTest("节点选择", names(2), BatchRequestSource::manual, kUrl));
  clock_.advance(1s);
  ASSERT_TRUE(request.isReady());
  EXPECT_EQ(manager_.lastSuccessAt.size(), 2);
  clock_.advance(300s);
  EXPECT_EQ(manager_.lastSuccessAt.size(), 2) << "still fresh";
  clock_.advance(331s);
  EXPECT_TRUE(manager_.lastSuccessAt.isEmpty());
  EXPECT_TRUE(manager_.batches.isEmpty());
  EXPECT_FALSE(manager_.sweeping());
}

}  // namespace
}  // namespace quorvex::test
