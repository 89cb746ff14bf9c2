// The start button: phases from the view state, the tap decisions, the
// debounced start gate and its refusals.
#include <QLabel>
#include <QTest>

#include "home_fixture.h"
#include "screens/home/start_button.h"
#include "models/enums/screen_enums.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

class StartButtonTest : public HomeTest {};

TEST_F(StartButtonTest, PhaseAndPillFollowTheState) {
  StartButton button(home);
  EXPECT_EQ(button.viewState().phase, ConnectionPhase::disconnected);
  EXPECT_EQ(button.pill()->text(), QStringLiteral("一键启动"));
  state.initProvider.set(false);
  EXPECT_EQ(button.pill()->text(), QStringLiteral("正在准备…"));
  state.initProvider.set(true);
  connected();
  EXPECT_TRUE(button.startIntent());
  EXPECT_EQ(button.pill()->text(), QStringLiteral("已连接"));
  sources.setSystemProxyFailed(true);
  EXPECT_EQ(button.viewState().phase, ConnectionPhase::connectedWithProxyDegraded);
  state.realTunEnableProvider.set(true);
  EXPECT_EQ(button.viewState().phase, ConnectionPhase::connected);
  sources.setRecovery({RecoveryPhase::recovering, std::nullopt});
  EXPECT_EQ(button.pill()->text(), QStringLiteral("正在尝试恢复连接…"));
}

TEST_F(StartButtonTest, TrustedNetworkPausesWithItsNotice) {
  state.currentSSIDProvider.set(QStringLiteral("Office"));
  state.excludeSSIDsProvider.set({QStringLiteral("Office")});
  connected();
  StartButton button(home);
  button.show();
  ASSERT_TRUE(derived.suspendProvider.value());
  EXPECT_EQ(button.viewState().phase, ConnectionPhase::pausedByTrustedWifi);
  EXPECT_TRUE(button.trustedNotice()->isVisible());
  EXPECT_EQ(button.trustedNotice()->text(), QStringLiteral("可信网络「Office」已命中"));
  sources.setSystemProxyFailed(true);
  EXPECT_EQ(button.viewState().phase, ConnectionPhase::pausedClearFailed);
  EXPECT_EQ(button.trustedNotice()->text(), QStringLiteral("可信网络「Office」已命中，但系统代理状态未确认"));
}

TEST_F(StartButtonTest, ATapStartsThroughTheDebouncerOnce) {
  StartButton button(home);
  button.onTap();
  EXPECT_TRUE(button.startIntent());
  EXPECT_EQ(button.viewState().phase, ConnectionPhase::connecting);  // pending until the controller runs
  EXPECT_TRUE(button.pulsing());
  clock->advance(299ms);
  EXPECT_TRUE(calls.empty());
  clock->advance(1ms);
  settle();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].start);
  EXPECT_TRUE(state.networkSettingProvider.value().systemProxy);
  EXPECT_EQ(button.viewState().phase, ConnectionPhase::connected);
  EXPECT_FALSE(button.pulsing());
}

TEST_F(StartButtonTest, StopThenStartWithinTheDelayGivesOneStart) {
  connected();
  StartButton button(home);
  button.onTap();  // stop
  EXPECT_EQ(button.viewState().phase, ConnectionPhase::disconnecting);
  clock->advance(200ms);
  button.onTap();  // start again
  clock->advance(299ms);
  EXPECT_TRUE(calls.empty());
  clock->advance(1ms);
  settle();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].start);
}

TEST_F(StartButtonTest, RefusedStartShowsItsTextAndTheButtonReturns) {
  struct Case {
    StartRequestOutcome outcome;
    const char* message;
  };
  const Case cases[] = {
      {StartRequestOutcome::notReady, "核心还没准备好，请稍后重试"},
      {StartRequestOutcome::blockedAccount, "当前账号状态无法启动，请查看账户页"},
      {StartRequestOutcome::blockedNoSession, "当前账号状态无法启动，请查看账户页"},
      {StartRequestOutcome::blockedConfigNotApplied, "线路配置未能应用，请稍后重试"},
      {StartRequestOutcome::blockedNoProfileIdentity, "没有可用的线路配置，请刷新线路或重新登录"},
      {StartRequestOutcome::startSkippedConfigApplied, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(memberName(c.outcome).toStdString());
    startOutcome = c.outcome;
    calls.clear();
    LogCapture logs;
    StartButton button(home);
    std::vector<RecoveryFailureKind> reported;
    home.ports.markStartupFailed = [&](RecoveryFailureKind kind) { reported.push_back(kind); };
    button.onTap();
    clock->advance(300ms);
    settle();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(button.startIntent());
    EXPECT_EQ(button.viewState().phase, ConnectionPhase::disconnected);
    EXPECT_TRUE(logs.contains(QStringLiteral("[start-gate] hero settled as ") + memberName(c.outcome)));
    if (c.message) {
      EXPECT_EQ(toastTexts().value(0), QString::fromUtf8(c.message));
    } else {
      EXPECT_TRUE(toastTexts().isEmpty());
    }
    // The start failed with the core not up: the recovery hears of it.
    EXPECT_EQ(reported, std::vector<RecoveryFailureKind>{RecoveryFailureKind::coreDisconnected});
    toasts = std::make_unique<ToastHost>(clock);
    context.service<ToastService>().setHost(toasts.get());
  }
}

TEST_F(StartButtonTest, AThrowingControllerFallsBackWithTheFullWidthCommaText) {
  home.ports.updateStatus = [](bool) -> QCoro::Task<StartRequestOutcome> {
    throw std::runtime_error("link gone");
    co_return StartRequestOutcome::accepted;
  };
  LogCapture logs;
  StartButton button(home);
  button.onTap();
  clock->advance(300ms);
  settle();
  EXPECT_TRUE(logs.contains("[start-gate] hero threw: "));
  EXPECT_TRUE(logs.contains("link gone"));
  EXPECT_EQ(toastTexts().value(0), QStringLiteral("线路配置未能应用，请稍后重试"));
  EXPECT_FALSE(button.startIntent());
}

TEST_F(StartButtonTest, BlockedAccountOpensTheBlockDialogInsteadOfStarting) {
  std::vector<std::pair<AccountBlockReason, QString>> shown;
  home.ports.showAccountBlockDialog = [&](AccountBlockReason r, QString entry) { shown.push_back({r, entry}); };
  sources.setRestriction(AccountBlockReason::trafficExhausted);
  StartButton button(home);
  button.onTap();
  clock->advance(1s);
  settle();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, AccountBlockReason::trafficExhausted);
  EXPECT_EQ(shown[0].second, QStringLiteral("startButton"));
  EXPECT_FALSE(button.startIntent());
  EXPECT_TRUE(calls.empty());
  // A stop is never blocked.
  connected();
  button.onTap();
  clock->advance(300ms);
  settle();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].start);
}

TEST_F(StartButtonTest, TapsOutsideAToggle) {
  int dialogs = 0;
  home.ports.showRecoveryDialog = [&]() -> QCoro::Task<RecoveryDialogChoice> {
    ++dialogs;
    co_return RecoveryDialogChoice::dismissed;
  };
  StartButton button(home);
  // Not initialised and the core down: ignored.
  state.initProvider.set(false);
  button.onTap();
  clock->advance(1s);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(dialogs, 0);
  state.initProvider.set(true);
  // Intent on, the core gone, recovery idle: failed, and a tap opens help.
  connected();
  state.coreStatusProvider.set(CoreStatus::disconnected);
  EXPECT_EQ(button.viewState().phase, ConnectionPhase::failed);
  EXPECT_EQ(button.pill()->text(), QStringLiteral("连接异常，请点击查看"));
  button.onTap();
  settle();
  clock->advance(1s);
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(button.helpBusy());
}

TEST_F(StartButtonTest, HelpHandOffWithdrawnWhenTheStatusChanges) {
  sources.setRecovery({RecoveryPhase::failed, RecoveryFailureKind::retryFailed});
  home.ports.showRecoveryDialog = []() -> QCoro::Task<RecoveryDialogChoice> {
    co_return RecoveryDialogChoice::helpRequested;
  };
  std::function<bool()> relevant;
  QString reason;
  home.ports.localRescueHelp = [&](QString r, std::function<bool()> stillRelevant) -> QCoro::Task<LocalRescueHelpOutcome> {
    reason = r;
    relevant = stillRelevant;
    EXPECT_TRUE(relevant());
    sources.setRecovery({});  // recovered meanwhile
    co_return relevant() ? LocalRescueHelpOutcome::shown : LocalRescueHelpOutcome::withdrawn;
  };
  StartButton button(home);
  button.onTap();
  settle();
  EXPECT_EQ(reason, QStringLiteral("startupCoreFailure"));
  EXPECT_TRUE(toastTexts().contains(QStringLiteral("状态已变化，旧故障的解决办法已取消")));
  EXPECT_FALSE(button.helpBusy());
}

TEST_F(StartButtonTest, LongRecoveryAsksForTheAnnouncement) {
  int asked = 0;
  home.ports.requestRecoveryAnnouncement = [&] { ++asked; };
  StartButton button(home);
  sources.setRecovery({RecoveryPhase::recovering, std::nullopt});
  clock->advance(9999ms);
  EXPECT_EQ(asked, 0);
  clock->advance(1ms);
  EXPECT_EQ(asked, 1);
  // Leaving recovery before the ten seconds cancels it.
  sources.setRecovery({});
  sources.setRecovery({RecoveryPhase::recovering, std::nullopt});
  clock->advance(5s);
  sources.setRecovery({});
  clock->advance(10s);
  EXPECT_EQ(asked, 1);
  sources.announceRecovered();
  EXPECT_TRUE(toastTexts().contains(QStringLiteral("连接已恢复")));
}

TEST_F(StartButtonTest, AbsentWithoutAProfile) {
  state.profilesProvider.set({});
  StartButton button(home);
  button.show();
  EXPECT_FALSE(button.controlShown());
  EXPECT_FALSE(button.circle()->isVisible());
}

TEST_F(StartButtonTest, KeyboardActivationTaps) {
  StartButton button(home);
  button.show();
  EXPECT_EQ(button.circle()->accessibleName(), QStringLiteral("启动/停止"));
  QTest::keyClick(button.circle(), Qt::Key_Space);
  EXPECT_TRUE(button.startIntent());
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

TEST_F(StartButtonTest, ATapWhileAStartRunsNeverStartsTwice) {
  std::optional<Completer<StartRequestOutcome>> pending;
  home.ports.updateStatus = [&](bool start) -> QCoro::Task<StartRequestOutcome> {
    calls.push_back({start});
    pending.emplace();
    auto answer = pending->task();
    const StartRequestOutcome outcome = co_await answer;
    if (start && outcome == StartRequestOutcome::accepted) connected();
    if (!start) state.runTimeProvider.set(std::nullopt);
    co_return outcome;
  };
  StartButton button(home);
  button.onTap();  // start
  clock->advance(300ms);
  ASSERT_EQ(calls.size(), 1u);
  button.onTap();  // stop, then start again before the stop goes out
  clock->advance(100ms);
  button.onTap();
  clock->advance(300ms);
  EXPECT_EQ(calls.size(), 1u);  // the second gate waits for the first
  pending->complete(StartRequestOutcome::accepted);
  settle();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(button.startIntent());
  EXPECT_EQ(button.viewState().phase, ConnectionPhase::connected);
  // A stop while a stop runs is sent after it, in order.
  button.onTap();
  clock->advance(300ms);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[1].start);
  pending->complete(StartRequestOutcome::stopRequested);
  settle();
  EXPECT_EQ(button.viewState().phase, ConnectionPhase::disconnected);
}

}  // namespace
}  // namespace quorvex::test
