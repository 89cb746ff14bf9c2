/*
 * Runs the startup gate against scripted ports and checks which page it ends on, with which
 * message. The fixture supplies ports that succeed and do nothing, and a test changes a verdict, a
 * stored value or a single port before running. The gate writes its phase, message and retry
 * action into a state object shared with the fixture, which is where the results are read. Two
 * counters show whether the later steps and the offline session were reached.
 */
#include "startup/auth_gate_init.h"

#include <gtest/gtest.h>

#include "diagnostics/local_rescue.h"
#include "l10n/localized_message.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

// The gate's messages are compared in the Chinese table.
class AuthGateInitTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
    // The rescue of a client with no interrupted reset: it never takes over.
    home_.context().install<LocalRescue>(std::make_unique<LocalRescue>(home_.context(), LocalRescuePorts{}));
  }
  // Every port answers as a client with nothing stored would.
  AuthGatePorts counting() {
    // The lambdas that capture this read the fixture when they are called, so a test may set
    // verdict_ or stored_ after building the ports.
    AuthGatePorts p;
    p.hasUsableApiBase = [] { return true; };
    // The bare co_return is what makes this lambda a coroutine; without it there would be no task
    // to return.
    p.probeWorkingDomain = []() -> QCoro::Task<> { co_return; };
    p.loadEndpointCatalog = []() -> QCoro::Task<> { co_return; };
    p.initDownloadResolver = []() -> QCoro::Task<> { co_return; };
    p.initApiClient = []() -> QCoro::Task<> { co_return; };
    p.subscribeAuthState = [] {};
    p.fastStartFromCachedAccount = []() -> QCoro::Task<bool> { co_return false; };
    p.accountDisabled = [] { return false; };
    p.authState = [] { return AuthState::unknown; };
    p.postLoginBoot = []() -> QCoro::Task<> { co_return; };
    // Stands for the steps after the early exits: a count above zero means the run got this far.
    p.tunDeviceMigration = [this]() -> QCoro::Task<> {
      ++laterSteps_;
      co_return;
    };
    p.sessionVerdict = [this]() -> QCoro::Task<SessionVerdict> { co_return verdict_; };
    p.loadStoredSubscription = [this]() -> QCoro::Task<std::optional<bool>> { co_return stored_; };
    p.startOfflineSession = [this] { ++offlineStarts_; };
    return p;
  }
  // The gate is local, so the wait must finish before this returns, or the coroutine would outlive
  // the object and the ports it uses. An exception from the run reaches the test.
  void run(AuthGatePorts ports) {
    AuthGateInit init(home_.context(), state_, std::move(ports));
    test::waitRethrow(init.run());
  }

  // Shared with the gate, so the outcome can still be read after run() has destroyed it.
  std::shared_ptr<AuthGateState> state_ = std::make_shared<AuthGateState>();
  int laterSteps_ = 0;
  int offlineStarts_ = 0;
  SessionVerdict verdict_ = SessionVerdict::noTokens;
  // Three answers are possible: true, false, and empty when there is none.
  std::optional<bool> stored_;
};

TEST_F(AuthGateInitTest, UnmountedGateStopsAfterTheRepair) {
  // With the page gone the run ends before the migration step and leaves the phase at its initial
  // splash.
  state_->mounted = false;
  run(counting());
  EXPECT_EQ(laterSteps_, 0);
  EXPECT_EQ(state_->phase, AuthGatePhase::splash);
}

TEST_F(AuthGateInitTest, VerdictsDecideThePhase) {
  struct Case {
    SessionVerdict verdict;
    std::optional<bool> stored;
    AuthGatePhase phase;
    const char* message;
    int offline;
  };
  // On a network error the stored subscription decides: true opens the home page with an offline
  // session, while empty and false both end in an error, each with its own text.
  const Case cases[] = {
      {SessionVerdict::noTokens, std::nullopt, AuthGatePhase::login, nullptr, 0},
      // A session that ended while the client was closed says so.
      {SessionVerdict::rejected, std::nullopt, AuthGatePhase::login, "登录已过期，请重新登录。", 0},
      {SessionVerdict::networkError, true, AuthGatePhase::home, nullptr, 1},
      {SessionVerdict::networkError, std::nullopt, AuthGatePhase::error,
       "无法连接服务器，请检查网络后重试", 0},
      {SessionVerdict::networkError, false, AuthGatePhase::error, "Quorvex暂时无法读取本地配置。", 0},
  };
  for (const Case& c : cases) {
    *state_ = AuthGateState{};
    verdict_ = c.verdict;
    stored_ = c.stored;
    // Reset for each case, because the expected number counts that run alone.
    offlineStarts_ = 0;
    run(counting());
    EXPECT_EQ(state_->phase, c.phase);
    EXPECT_EQ(offlineStarts_, c.offline);
    if (c.message) {
      EXPECT_TRUE(state_->message.value_or(QString()).startsWith(QString::fromUtf8(c.message)));
    } else {
      // A null message in the table means that none may be set, not even an empty one.
      EXPECT_EQ(state_->message, std::nullopt);
    }
    EXPECT_EQ(laterSteps_ > 0, true);
  }
}

TEST_F(AuthGateInitTest, ASupersededVerdictSendsOnlyASignedOutUserToTheSignInPage) {
  struct Case {
    AuthState now;
    AuthGatePhase phase;
    const char* logged;
  };
  const Case cases[] = {
      {AuthState::authenticated, AuthGatePhase::home, "当前 auth 状态=authenticated"},
      {AuthState::unauthenticated, AuthGatePhase::login, "当前 auth 状态=unauthenticated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    test::LogCapture logs;
    *state_ = AuthGateState{};
    // The newer session already put the user on the dashboard.
    state_->phase = AuthGatePhase::home;
    // This verdict belongs to a session that a newer one has replaced, so it must not decide the
    // page itself; the gate asks for the current auth state.
    verdict_ = SessionVerdict::superseded;
    AuthGatePorts ports = counting();
    // Holding c by reference is fine here because run() finishes within the same loop pass.
    ports.authState = [&c] { return c.now; };
    run(std::move(ports));
    EXPECT_EQ(state_->phase, c.phase);
    EXPECT_TRUE(logs.contains(c.logged));
  }
}

TEST_F(AuthGateInitTest, FailingServiceClientShowsTheAdviceWithNumberedSteps) {
  AuthGatePorts ports = counting();
  // The co_return after the throw is never reached, but it makes this a coroutine, so the
  // exception arrives when the task is awaited and not at the call.
  ports.initApiClient = []() -> QCoro::Task<> {
    throw std::runtime_error("connect: no such file or directory");
    co_return;
  };
  run(std::move(ports));
  EXPECT_EQ(state_->phase, AuthGatePhase::error);
  EXPECT_EQ(state_->retryAction, AuthGateRetryAction::initRedo);
  const QString message = state_->message.value_or(QString());
  // The raw error text is translated: "no such file or directory" becomes the headline about a
  // missing data directory, followed by a blank line and the steps.
  EXPECT_TRUE(message.startsWith(QStringLiteral("找不到应用数据目录\n\n"))) << message.toStdString();
  EXPECT_TRUE(message.contains(QStringLiteral("\n\n建议步骤：\n1. ")));
  EXPECT_TRUE(message.contains(QStringLiteral("\n3. 复制下方\"诊断信息\"联系客服")));
}

}  // namespace
}  // namespace quorvex
