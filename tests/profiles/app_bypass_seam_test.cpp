// The start-up's per-application bypass step on a fake clock: a list that
// arrives after the attach gave up writes nothing, one in time is stored,
// and a failure only logs.
#include <gtest/gtest.h>

#include "foundation/app_context.h"
#include "models/settings_props.h"
#include "profiles/app_bypass_seam.h"
#include "state/state_container.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

class AppBypassSeamTest : public TempHomeTest {
 public:
  void SetUp() override {
    TempHomeTest::SetUp();
    clock = &FakeClock::install(home_.context());
    AppSettingProps settings;
    settings.dashboardWidgets = {DashboardWidget::memoryInfo};
    settings.testUrl = QStringLiteral("https://probe.example/204");
    state.appSettingProvider.set(settings);
  }
  // The list arrives after two seconds, or the failure does.
  AppBypassPorts slowList(bool fail = false) {
    AppBypassPorts ports;
    ports.bypassApps = [fail]() -> QCoro::Task<QStringList> {
      co_await appClock().sleep(2s);
      if (fail) throw std::runtime_error("package query refused");
      co_return QStringList{QStringLiteral("com.example.bank")};
    };
    return ports;
  }
  FakeClock* clock = nullptr;
  StateContainer state;
  bool cancelled = false;
};

TEST_F(AppBypassSeamTest, AListArrivingAfterTheBudgetWritesNothing) {
  auto running = runAppBypassSeam(&state, [this] { return cancelled; }, slowList());
  // The tiles are reset at once, the rest of the settings kept.
  AppSettingProps expected = state.appSettingProvider.value();
  EXPECT_EQ(expected.dashboardWidgets, defaultDashboardWidgets());
  EXPECT_EQ(expected.testUrl, "https://probe.example/204");
  const VpnProps before = state.vpnSettingProvider.value();
  clock->advance(1500ms);
  cancelled = true;  // what the attach step does at its budget
  clock->advance(500ms);
  EXPECT_TRUE(running.isReady());
  EXPECT_EQ(state.vpnSettingProvider.value(), before);
}

TEST_F(AppBypassSeamTest, AListInTimeIsStoredAndAFailureOnlyLogs) {
  auto running = runAppBypassSeam(&state, [this] { return cancelled; }, slowList());
  clock->advance(2s);
  ASSERT_TRUE(running.isReady());
  EXPECT_EQ(state.vpnSettingProvider.value().accessControlProps.rejectList, QStringList{"com.example.bank"});

  LogCapture log;
  auto failing = runAppBypassSeam(&state, [this] { return cancelled; }, slowList(true));
  clock->advance(2s);
  ASSERT_TRUE(failing.isReady());
  EXPECT_TRUE(log.contains(QStringLiteral("[ChinaAppBypassInitializer] failed (fail-open, will retry next start): "),
                           LogLevel::warning));
  // This desktop has no list: the tiles only.
  auto plain = runAppBypassSeam(&state, {}, {});
  EXPECT_TRUE(plain.isReady());
}

}  // namespace
}  // namespace quorvex::test
