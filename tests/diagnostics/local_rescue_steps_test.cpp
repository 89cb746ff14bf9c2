// The rescue run's own steps over the real sign-in service: the account
// boundary's hooks are read when a step runs, so what the account joins
// after the list was made is what the run does.
#include "diagnostics/rescue/local_rescue_steps.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "account/auth_service.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "lines/delay_tests.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

class LocalRescueStepsTest : public test::TempHomeTest {
 protected:
  void run(const std::vector<RescueStep>& steps, const QString& label) {
    auto found = std::find_if(steps.begin(), steps.end(), [&](const RescueStep& s) { return s.label == label; });
    ASSERT_NE(found, steps.end()) << label.toStdString();
    test::waitRethrow(found->body());
  }
  AuthService& auth() { return home_.context().service<AuthService>(); }
};

TEST_F(LocalRescueStepsTest, TheHooksJoinedAfterTheListWasMadeAreTheOnesThatRun) {
  struct Case {
    const char* name;
    bool joined;
    bool started;
    bool stopExpected;
  };
  const Case cases[] = {
      {"nothing joined", false, false, false},
      {"joined, no connection", true, false, false},
      {"joined, connected", true, true, true},
  };
  for (const Case& c : cases) {
    bool trafficStopped = false;
    const std::vector<RescueStep> steps =
        localRescueSteps(&home_.context(), {}, [&trafficStopped] { trafficStopped = true; });
    int stops = 0, chats = 0, residues = 0;
    AccountBoundaryHooks hooks;
    if (c.joined) {
      hooks.isConnectionStarted = [&c] { return c.started; };
      hooks.stopConnection = [&stops]() -> QCoro::Task<> {
        ++stops;
        co_return;
      };
      hooks.teardown.add(TeardownStep::supportChat, QStringLiteral("chat"), [&chats]() -> QCoro::Task<> {
        ++chats;
        co_return;
      });
      hooks.cleanupPlaintextResidue = [&residues]() -> QCoro::Task<> {
        ++residues;
        co_return;
      };
    }
    auth().setBoundaryHooks(hooks);
    for (const char* label : {"reset-cs-session", "stop-vpn", "cleanup-transient-files", "stop-traffic-sample"})
      run(steps, QString::fromLatin1(label));
    EXPECT_EQ(stops, c.stopExpected ? 1 : 0) << c.name;
    EXPECT_EQ(chats, c.joined ? 1 : 0) << c.name;
    EXPECT_EQ(residues, c.joined ? 1 : 0) << c.name;
    EXPECT_TRUE(trafficStopped) << c.name;
  }
}

// The delay tests exist only while the lines are composed: the rescue then
// clears the installed manager's bookkeeping, and without the lines it has
// nothing to clear and makes nothing.
TEST_F(LocalRescueStepsTest, TheDelayTestsAreClearedOnlyWhereTheLinesInstalledThem) {
  AppContext& context = home_.context();
  const std::vector<RescueStep> steps = localRescueSteps(&context, {}, [] {});
  run(steps, QStringLiteral("clear-delay-auto"));
  EXPECT_FALSE(context.has<DelayAutoManager>()) << "none made without the lines";

  DelayAutoManager& delays = context.install<DelayAutoManager>(
      std::make_unique<DelayAutoManager>(context.service<ClockService>().clock(), DelayTestPorts{}, nullptr));
  delays.recordSuccess(QStringLiteral("http://t.example/204"), QStringLiteral("香港 01"));
  delays.latestTokenByLine.insert(QStringLiteral("香港 01"), delays.takeToken());
  run(steps, QStringLiteral("clear-delay-auto"));
  EXPECT_TRUE(delays.lastSuccessAt.isEmpty());
  EXPECT_TRUE(delays.latestTokenByLine.isEmpty());
}

}  // namespace
}  // namespace quorvex
