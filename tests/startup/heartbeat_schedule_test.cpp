#include "startup/heartbeat_schedule.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

class HeartbeatTest : public test::TempHomeTest {
 protected:
  HeartbeatSchedule::Ports ports(std::function<int(int, int)> random) {
    HeartbeatSchedule::Ports p;
    p.readStoredRevision = [this]() -> QCoro::Task<std::optional<QString>> {
      if (readFails_) throw std::runtime_error("prefs gone");
      co_return QStringLiteral("rev-7");
    };
    p.sendHeartbeat = [this] { sentAt_.push_back(clock_.monotonicMs() - t0_); };
    p.attached = [this] { return attached_; };
    p.random = std::move(random);
    return p;
  }

  test::FakeClock& clock_ = test::FakeClock::install();
  qint64 t0_ = clock_.monotonicMs();
  std::vector<qint64> sentAt_;
  bool attached_ = true;
  bool readFails_ = false;
};

TEST_F(HeartbeatTest, StartTwiceArmsOneFirstTickAndAdoptsTheStoredRevision) {
  HeartbeatSchedule schedule(clock_, ports([](int lo, int) { return lo; }));
  schedule.start();
  schedule.start();
  EXPECT_EQ(schedule.generation(), 1);
  EXPECT_EQ(schedule.knownRevision(), QStringLiteral("rev-7"));
  clock_.advance(10s);
  EXPECT_EQ(sentAt_, (std::vector<qint64>{10000}));
  EXPECT_EQ(clock_.activeTimerCount(), 1);
}

TEST_F(HeartbeatTest, FailingRevisionReadStillStartsTheHeartbeat) {
  readFails_ = true;
  test::LogCapture logs;
  HeartbeatSchedule schedule(clock_, ports([](int, int hi) { return hi; }));
  schedule.start();
  EXPECT_TRUE(logs.contains("[Coordinator] 读取本地 subscription_revision 失败", LogLevel::warning));
  EXPECT_FALSE(schedule.knownRevision().has_value());
  clock_.advance(59s);
  EXPECT_EQ(sentAt_.size(), 1u);
}

TEST_F(HeartbeatTest, TickGapsFollowTheAttachState) {
  for (const auto& [random, attached, gap] :
       std::vector<std::tuple<int, bool, qint64>>{{0, true, 270000},
                                                  {59, true, 329000},
                                                  {0, false, 570000},
                                                  {59, false, 629000}}) {
    sentAt_.clear();
    attached_ = attached;
    const int r = random;
    HeartbeatSchedule schedule(clock_, ports([r](int, int hi) { return hi == 49 ? 0 : r; }));
    t0_ = clock_.monotonicMs();
    schedule.start();
    clock_.advance(10s);
    clock_.advance(std::chrono::milliseconds(gap));
    ASSERT_EQ(sentAt_.size(), 2u) << random << attached;
    EXPECT_EQ(sentAt_[1] - sentAt_[0], gap);
    schedule.stop();
  }
}

TEST(HeartbeatHelpers, LenientBoolAndTextOrNone) {
  EXPECT_EQ(lenientBool(Json(" TRUE ")), true);
  EXPECT_EQ(lenientBool(Json("0")), false);
  EXPECT_EQ(lenientBool(Json("yes")), std::nullopt);
  EXPECT_EQ(lenientBool(Json(0)), false);
  EXPECT_EQ(lenientBool(Json(2)), true);
  EXPECT_EQ(lenientBool(Json(true)), true);
  EXPECT_EQ(lenientBool(Json()), std::nullopt);
  EXPECT_EQ(textOrNone(Json("  ")), std::nullopt);
  EXPECT_EQ(textOrNone(Json("pro")), QStringLiteral("pro"));
  EXPECT_EQ(textOrNone(Json()), std::nullopt);
}

TEST(HeartbeatHelpers, ConfigDebtDecision) {
  ConfigDebtInputs ready{.coreConnected = true, .coreInitialized = true, .nowMs = 100,
                         .debtSinceMs = 50, .started = true};
  EXPECT_EQ(decideConfigDebt(ready), ConfigDebtDecision::run);
  auto with = [ready](auto change) {
    ConfigDebtInputs in = ready;
    change(in);
    return decideConfigDebt(in);
  };
  EXPECT_EQ(with([](auto& in) { in.committedAtMs = 60; }), ConfigDebtDecision::settled);
  EXPECT_EQ(with([](auto& in) { in.committedAtMs = 40; }), ConfigDebtDecision::run);
  EXPECT_EQ(with([](auto& in) { in.started = false; }), ConfigDebtDecision::wait);
  EXPECT_EQ(with([](auto& in) { in.refreshing = true; }), ConfigDebtDecision::wait);
  EXPECT_EQ(with([](auto& in) { in.cooldownUntilMs = 101; }), ConfigDebtDecision::wait);
  EXPECT_EQ(with([](auto& in) { in.cooldownUntilMs = 100; }), ConfigDebtDecision::run);
  EXPECT_EQ(with([](auto& in) { in.coreInitialized = false; }), ConfigDebtDecision::wait);
}

}  // namespace
}  // namespace quorvex
