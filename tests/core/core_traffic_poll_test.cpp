// The traffic poll against the development core.
#include "core/core_traffic_poll.h"

#include <gtest/gtest.h>

#include "core/core_connect.h"
#include "core/core_launch_support.h"
#include "support/fake_clock.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

class TrafficPollTest : public DevcoreFixture {
 protected:
  // A connected core playing `steps`.
  void connectWith(const Json& steps) {
    // The script has to be in the environment before the connect below starts the core. The member
    // keeps it set for the rest of the test.
    script_ = std::make_unique<ScopedEnv>("QUORVEX_DEVCORE_SCRIPT",
                                          writeScript(home_.root(), steps).toLocal8Bit());
    ASSERT_EQ(waitRethrow(_connectCore(true)), ConnectCoreResult::connected);
    trackCurrentProcess();
  }
  TrafficPollScope scope() {
    // The callback reads schedule_ anew on each call, so a test can stop or restart the scheduler
    // while a run is under way.
    return TrafficPollScope{launcher_->connectionPtr(), [this] { return schedule_; }, true};
  }
  TrafficHolders& holders() { return home_.context().service<TrafficHolders>(); }

  UpdateTaskScheduleState schedule_{7, true};
  std::unique_ptr<ScopedEnv> script_;
};

// A side the answer leaves out counts as 0: {"down":5.5} becomes {0, 5.5}. The two getTraffic
// steps are tied to the first and second call, so the third falls through to the core itself.
TEST_F(TrafficPollTest, EachRunAppendsTheCurrentSampleAndSetsTheTotal) {
  connectWith(
      Json::array({{{"method", "getTraffic"}, {"nth", 1}, {"answer", R"({"up":12,"down":34})"}},
                   {{"method", "getTraffic"}, {"nth", 2}, {"answer", R"({"down":5.5})"}},
                   {{"method", "getTotalTraffic"}, {"answer", R"({"up":1000})"}}}));
  waitRethrow(updateTraffic(scope()));
  waitRethrow(updateTraffic(scope()));
  waitRethrow(updateTraffic(scope()));  // the core's own answer: nothing moved
  EXPECT_EQ(holders().traffics(), QList<Traffic>({{12, 34}, {0, 5.5}, {0, 0}}));
  EXPECT_EQ(holders().totalTraffic(), (Traffic{1000, 0}));
}

TEST_F(TrafficPollTest, SilentCoreGivesTheEmptySampleAndTheTotalIsStillRead) {
  connectWith(Json::array({{{"method", "getTraffic"}, {"never", true}},
                           {{"method", "getTotalTraffic"}, {"answer", R"({"up":3,"down":4})"}}}));
  // The fake clock goes in after the connect, which therefore ran on real time.
  auto& clock = FakeClock::install(home_.context());
  auto running = SharedTask<>::start(updateTraffic(scope()));
  // Lets the run reach its wait for the answer first; a clock moved before that would not count
  // towards the wait.
  spinFor(50ms);
  clock.advance(180s);
  ASSERT_TRUE(eventually([&] { return running.isReady(); }, 3000ms));
  waitRethrow(running.wait());
  EXPECT_EQ(holders().traffics(), QList<Traffic>({{0, 0}}));
  EXPECT_EQ(holders().totalTraffic(), (Traffic{3, 4}));
}

struct DiscardCase {
  const char* name;
  const char* slowMethod;
  bool stop;  // stop the scheduler, otherwise restart it (new revision)
  const char* stage;
  int samples;
};

class TrafficDiscardTest : public TrafficPollTest,
                           public ::testing::WithParamInterface<DiscardCase> {};

// The slow answer takes 150 ms and the change comes after about 50 ms, so it lands inside that
// read. A stop during the traffic read leaves no sample; a restart during the total read comes
// after the sample was appended, so one stays. The total is left untouched both times.
TEST_P(TrafficDiscardTest, SchedulerMovingOnDuringAReadDiscardsTheRest) {
  const auto& c = GetParam();
  connectWith(Json::array({{{"method", c.slowMethod}, {"delayMs", 150}},
                           {{"method", "getTotalTraffic"}, {"answer", R"({"up":9})"}}}));
  auto running = SharedTask<>::start(updateTraffic(scope()));
  spinFor(50ms);
  if (c.stop)
    schedule_.active = false;
  else
    schedule_.revision = 8;
  waitRethrow(running.wait());
  EXPECT_EQ(holders().traffics().size(), c.samples);
  EXPECT_EQ(holders().totalTraffic(), Traffic{});
  // A stop keeps revision 7 and reports active=false; a restart reports revision 8 and
  // active=true.
  EXPECT_TRUE(logs_->contains(QStringLiteral("[update-tasks] discarded task=updateTraffic stage=%1 "
                                             "capturedRevision=7 currentRevision=%2 active=%3")
                                  .arg(c.stage)
                                  .arg(c.stop ? 7 : 8)
                                  .arg(c.stop ? "false" : "true")))
      << logs_->lines().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Stages, TrafficDiscardTest,
    ::testing::Values(DiscardCase{"StoppedDuringTraffic", "getTraffic", true, "traffic", 0},
                      DiscardCase{"RestartedDuringTotal", "getTotalTraffic", false, "total", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrafficPollTest, AnswerThatIsNotAMapFailsTheRun) {
  connectWith(Json::array({{{"method", "getTraffic"}, {"answer", "[1,2]"}}}));
  EXPECT_THROW(waitRethrow(updateTraffic(scope())), std::exception);
  EXPECT_TRUE(holders().traffics().isEmpty());
}

TEST(TrafficHistory, KeepsTheNewestThirty) {
  TrafficHolders holders;
  // Values 0 to 34 go in; the five oldest, 0 to 4, fall out, so the list runs from 5 to 34.
  for (int i = 0; i < 35; ++i) holders.appendTraffic(Traffic{double(i), 0});
  ASSERT_EQ(holders.traffics().size(), 30);
  EXPECT_EQ(holders.traffics().first().up, 5);
  EXPECT_EQ(holders.traffics().last().up, 34);
}

}  // namespace
}  // namespace quorvex::test
