// Sign-in, renewal, expiry and sign-out against the service double running
// as a child process, with the real secure storage and preferences.
#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include "account/auth_service.h"
#include "api_test_support.h"
#include "foundation/async/shared_task.h"
#include "platform/preferences_store.h"
#include "secure_storage/auth_blob/secure_blob_store.h"
#include "secure_storage/secure_storage.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "l10n/localized_message.h"

namespace quorvex::test {
namespace {

// Signs the demo account in and out through AuthService and looks at what each path leaves behind:
// the state, the generation, the stored tokens and the requests the double received. The
// generation ties the paths together, since renewals, forced sign-outs and teardown steps carry
// the one they began with and do nothing once it has moved on. Tests step into the middle of a
// sign-in or sign-out through the boundary hooks, or bump the generation themselves to play a
// newer session. Calls that must overlap are started first and awaited later.
const QString kDemoEmail = "demo@quorvex.test";
const QString kDemoPassword = "demo-password";

class Account : public ApiDoubleTest {
 protected:
  void SetUp() override {
    ApiDoubleTest::SetUp();
    // The refusals are compared in the Chinese table.
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
    api().setWorkingDomain(host(0));
    api().setSessionPort(&auth());
  }
  // The API client was given a pointer to the AuthService, so it is taken back before the fixture
  // goes away.
  void TearDown() override { api().setSessionPort(nullptr); }

  AuthService& auth() { return context().service<AuthService>(); }
  SecureStorage& storage() { return context().service<SecureStorage>(); }

  ApiEnvelope signInDemo(QString password = kDemoPassword) {
    return waitRethrow(auth().signIn(kDemoEmail, password, std::nullopt, std::nullopt));
  }
  bool authBinExists() const { return QFile::exists(home_.supportDir() + "/" + kAuthBlobFileName); }
  // Turns the event loop at most 500 times with a 5 ms sleep each, so it gives up after 2.5
  // seconds at the least. It does not report giving up; the caller has to check the condition
  // again.
  void waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(5);
    }
  }
  size_t requestsTo(const std::string& path) { return service().requests(path).size(); }
};

TEST_F(Account, DemoSignInStoresTokensAndFillsTheUser) {
  LogCapture logs;
  const ApiEnvelope r = signInDemo();
  ASSERT_EQ(r.code, 0) << r.message.toStdString();
  EXPECT_EQ(auth().authState(), AuthState::authenticated);
  ASSERT_TRUE(auth().currentUser());
  EXPECT_EQ(auth().currentUser()->email, kDemoEmail);
  EXPECT_TRUE(auth().isGenerationActive(auth().currentGeneration()));
  const auto access = waitRethrow(storage().getAccessToken());
  ASSERT_TRUE(access);
  EXPECT_EQ(*access, QString::fromStdString(r.data["access_token"].get<std::string>()));
  EXPECT_TRUE(authBinExists());
  // The record is cached for the next start and the address remembered.
  waitUntil([&] { return context().service<PreferencesStore>().containsKey("client_user_info"); });
  EXPECT_TRUE(waitRethrow(storage().getUserInfo()));
  EXPECT_EQ(waitRethrow(storage().readSealedPreference("client_last_login_email")).text, kDemoEmail);
  // The log may name the account only by its masked address, and the password and access token not
  // at all.
  EXPECT_FALSE(logs.mentions(kDemoPassword));
  EXPECT_FALSE(logs.mentions(*access));
  EXPECT_FALSE(logs.mentions(kDemoEmail));
  EXPECT_TRUE(logs.contains("d***@quorvex.test"));
}

TEST_F(Account, WrongPasswordGivesTheServiceErrorAndChangesNothing) {
  const quint64 before = auth().currentGeneration();
  const ApiEnvelope r = signInDemo("not-it");
  EXPECT_EQ(r.code, 1010);
  EXPECT_EQ(r.message, QString::fromUtf8("邮箱或密码错误"));
  // Still unknown and not unauthenticated: a refused sign-in does not settle whether there is a
  // session.
  EXPECT_EQ(auth().authState(), AuthState::unknown);
  EXPECT_FALSE(auth().currentUser());
  EXPECT_EQ(auth().currentGeneration(), before);
  EXPECT_FALSE(waitRethrow(storage().hasTokens()));
}

// A success that carries no usable token pair is no sign-in: nothing is
// stored or switched and the page gets the unexpected-answer error.
TEST_F(Account, ASuccessWithoutTokensIsNoSignIn) {
  // Each answer has code 0, so only the check of the token pair can turn it down: no fields, null
  // data, half a pair, empty strings, and numbers in place of strings.
  const char* answers[] = {
      R"({"code":0,"message":"","data":{}})",
      R"({"code":0,"message":"","data":null})",
      R"({"code":0,"message":"","data":{"access_token":"a-1"}})",
      R"({"code":0,"message":"","data":{"access_token":"","refresh_token":""}})",
      R"({"code":0,"message":"","data":{"access_token":7,"refresh_token":8}})",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    service().control("POST", "/__control/answer",
                      {{"path", "/client-api/v1/auth/login"}, {"kind", "text"}, {"text", answer}});
    const quint64 before = auth().currentGeneration();
    const ApiEnvelope r = signInDemo();
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.message, QString::fromUtf8("服务器返回异常响应"));
    EXPECT_EQ(auth().authState(), AuthState::unknown);
    EXPECT_FALSE(auth().currentUser());
    EXPECT_EQ(auth().currentGeneration(), before);
    EXPECT_FALSE(waitRethrow(storage().hasTokens()));
    // The pair is judged before the session is set up, so the user record was never asked for.
    EXPECT_EQ(requestsTo("/client-api/v1/user/info"), 0u);
  }
}

TEST_F(Account, SecondSignInWhileOneRunsIsRefusedWithoutARequest) {
  // Not awaited yet, so this sign-in is still under way when the second one comes. A second
  // sign-in is refused, whereas a second sign-out joins the running one.
  auto first = auth().signIn(kDemoEmail, kDemoPassword, std::nullopt, std::nullopt);
  const ApiEnvelope second = signInDemo();
  EXPECT_EQ(second.code, sign_in_codes::refused);
  EXPECT_EQ(waitRethrow(std::move(first)).code, 0);
  EXPECT_EQ(requestsTo("/client-api/v1/auth/login"), 1u);
}

TEST_F(Account, ConcurrentRejectionsShareOneRenewalAndStoreItsTokens) {
  ASSERT_EQ(signInDemo().code, 0);
  const auto oldAccess = waitRethrow(storage().getAccessToken());
  service().control("POST", "/__control/expire-tokens");
  // Both requests are started before either is awaited, so that both meet the expired token and
  // the later rejection has to share the renewal the earlier one began.
  auto a = api().get("/client-api/v1/user/info");
  auto b = api().get("/client-api/v1/user/info");
  EXPECT_EQ(waitRethrow(std::move(a)).code, 0);
  EXPECT_EQ(waitRethrow(std::move(b)).code, 0);
  EXPECT_EQ(requestsTo("/client-api/v1/auth/refresh"), 1u);
  EXPECT_EQ(auth().renewalCount(), 1);
  const auto newAccess = waitRethrow(storage().getAccessToken());
  ASSERT_TRUE(newAccess);
  EXPECT_NE(*newAccess, *oldAccess);
  EXPECT_EQ(auth().authState(), AuthState::authenticated);
}

TEST_F(Account, RejectedRenewalEndsTheSession) {
  ASSERT_EQ(signInDemo().code, 0);
  const quint64 g = auth().currentGeneration();
  service().control("POST", "/__control/expire-tokens");
  // Expired tokens alone would just be renewed, as in the test above; with the refresh token
  // revoked, the renewal is rejected too.
  service().control("POST", "/__control/revoke-refresh");
  // The answer is not looked at, because the end of the session shows in the state, which may
  // change only after this request has returned.
  waitRethrow(api().get("/client-api/v1/user/info"));
  waitUntil([&] { return auth().authState() == AuthState::unauthenticated; });
  EXPECT_EQ(auth().authState(), AuthState::unauthenticated);
  EXPECT_FALSE(auth().currentUser());
  EXPECT_FALSE(auth().isGenerationActive(g));
  EXPECT_TRUE(auth().isInvalidated());
  EXPECT_FALSE(waitRethrow(storage().hasTokens()));
  EXPECT_FALSE(authBinExists());
}

TEST_F(Account, RenewalForAnEndedSessionIsSupersededAndClearsNothing) {
  ASSERT_EQ(signInDemo().code, 0);
  const quint64 old = auth().currentGeneration();
  // Makes the session's generation stale but leaves its tokens stored, as late callers would find
  // things once a newer session has taken over.
  auth().bumpAuthGeneration("test");
  EXPECT_EQ(waitRethrow(auth().refresh(old, "x")), TokenRefreshOutcome::superseded);
  auth().onAuthRejected(old);  // a late forced sign-out of the old session
  EXPECT_EQ(auth().authState(), AuthState::authenticated);
  EXPECT_TRUE(waitRethrow(storage().hasTokens()));
  // The generation is compared before anything is sent, so the stale renewal cost no request.
  EXPECT_EQ(requestsTo("/client-api/v1/auth/refresh"), 0u);
}

TEST_F(Account, SignOutClearsTokensAndAccountState) {
  ASSERT_EQ(signInDemo().code, 0);
  // The cached record must be there first, or its absence after the sign-out would prove nothing.
  waitUntil([&] { return context().service<PreferencesStore>().containsKey("client_user_info"); });
  LogCapture logs;
  std::vector<AuthState> seen;
  auth().onAuthStateChanged([&](AuthState s) { seen.push_back(s); });
  auto first = auth().logout();
  auto joined = auth().logout();  // same generation: joins the running one
  waitRethrow(std::move(first));
  waitRethrow(std::move(joined));
  // The line says that a call was merged with a running one of the same group and generation. Only
  // the second logout writes it, and the listeners below hear of one change, not two.
  EXPECT_EQ(logs.count("命中同组同代次合并"), 1);
  EXPECT_EQ(seen, std::vector<AuthState>{AuthState::unauthenticated});
  EXPECT_FALSE(auth().currentUser());
  EXPECT_FALSE(waitRethrow(storage().hasTokens()));
  EXPECT_FALSE(waitRethrow(storage().getUserInfo()));
  EXPECT_FALSE(authBinExists());
  // Local only: nothing was sent to the service.
  EXPECT_EQ(service().requests().size(), requestsTo("/client-api/v1/auth/login") +
                                             requestsTo("/client-api/v1/user/info") +
                                             requestsTo("/client-api/v1/system/app-config"));
}

TEST_F(Account, SignOutDuringEstablishmentYieldsGenerationMoved) {
  // The sign-out queues behind the sign-in's lease; it must not be awaited
  // inside the establishment.
  std::optional<QCoro::Task<>> signOut;
  AccountBoundaryHooks hooks;
  hooks.switchAccountScope = [&](QString, std::optional<QString>, bool) {
    // Started but not awaited: the sign-in waits for this hook and the sign-out waits for the
    // sign-in, so awaiting it here would leave both stuck.
    signOut.emplace(auth().logout());
    return SharedTask<>::ready().wait();
  };
  auth().setBoundaryHooks(hooks);
  const ApiEnvelope r = signInDemo();
  ASSERT_TRUE(signOut);
  // The service had accepted the login, or the hook would not have run. The sign-in still reports
  // the moved generation instead of success.
  EXPECT_EQ(r.code, sign_in_codes::generationMoved);
  waitRethrow(std::move(*signOut));
  EXPECT_EQ(auth().authState(), AuthState::unauthenticated);
  EXPECT_FALSE(waitRethrow(storage().hasTokens()));
}

TEST_F(Account, TeardownsRunInOrderAndAThrowingBodyReleasesTheLane) {
  std::vector<int> order;
  // Keeps the first body running, so the other two teardowns have to queue behind it.
  Completer<> gate;
  auto first = auth().runDestructiveTeardown("local-rescue", "local-rescue", [&](quint64) {
    return gate.task().wait();
  });
  auto thrower = auth().runDestructiveTeardown("session-destroy", "logout", [&](quint64) -> QCoro::Task<> {
    order.push_back(1);
    // Without a co_return this lambda is a plain function, so it throws at the call itself, before
    // there is a task to carry the exception.
    throw std::runtime_error("boom");
  });
  auto third = auth().runDestructiveTeardown("local-rescue", "local-rescue", [&](quint64 g) -> QCoro::Task<> {
    order.push_back(2);
    EXPECT_EQ(g, auth().currentGeneration());
    return SharedTask<>::ready().wait();
  });
  // All three teardowns have been started, yet no later body may run while the first one holds the
  // lane.
  EXPECT_TRUE(order.empty());
  gate.complete();
  waitRethrow(std::move(first));
  // The exception stays inside the teardown; if it came out, waitRethrow would throw here and end
  // the test.
  waitRethrow(std::move(thrower));
  waitRethrow(std::move(third));
  // The 2 also shows that the third teardown was not merged into the first, although both use the
  // same group name.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(waitRethrow(auth().awaitTeardownDrain("login")));
}

TEST_F(Account, StaleDestroyStepIsSkippedAndLaterStepsRun) {
  LogCapture logs;
  const quint64 g = auth().currentGeneration();
  auth().bumpAuthGeneration("test");
  EXPECT_FALSE(auth().isTeardownStepCurrent("SecureStorage.clearAll", g));
  EXPECT_TRUE(logs.contains("跳过销毁步骤 \"SecureStorage.clearAll\""));
  // False means that nothing was cleared: the step compares the generation it is given for itself,
  // besides the check made above.
  EXPECT_FALSE(waitRethrow(auth().clearTokensForTeardown("logout", g)));
}

TEST_F(Account, ASignOutOvertakenByANewerSessionLeavesThatSessionsStoredAccount) {
  ASSERT_EQ(signInDemo().code, 0);
  ASSERT_TRUE(waitRethrow(storage().getUserInfo()).has_value());
  LogCapture logs;
  AccountBoundaryHooks hooks;
  // A newer session takes over while the sign-out is under way.
  hooks.cleanupPlaintextResidue = [&]() -> QCoro::Task<> {
    // Works because this hook runs before the SecureStorage.clearAll step of the sign-out. The
    // step then finds its generation stale and leaves the stored record to the newer session.
    auth().bumpAuthGeneration("test");
    co_return;
  };
  auth().setBoundaryHooks(hooks);
  waitRethrow(auth().logout());
  EXPECT_TRUE(logs.contains("跳过销毁步骤 \"SecureStorage.clearAll\""));
  EXPECT_TRUE(waitRethrow(storage().getUserInfo()).has_value());
}

// The steps of the subsystems above the account run at their place of the
// sign-out: after the desired connection's reset, before the connection
// stops, each in the order added, a failing one logged and the next run.
TEST_F(Account, TheTeardownsPlacedStepsRunBetweenTheConnectionsResetAndItsStop) {
  ASSERT_EQ(signInDemo().code, 0);
  LogCapture logs;
  QStringList order;
  AccountBoundaryHooks hooks;
  hooks.resetDesiredConnection = [&] { order << "reset desired connection"; };
  // Reports a running connection, so that the sign-out has one to stop and the last entry of the
  // order can appear.
  hooks.isConnectionStarted = [] { return true; };
  hooks.stopConnection = [&]() -> QCoro::Task<> {
    order << "stop connection";
    co_return;
  };
  hooks.teardown.add(TeardownStep::supportChat, QStringLiteral("first"), [&]() -> QCoro::Task<> {
    order << "first";
    throw std::runtime_error("chat gone");
    // Never reached, but it makes the lambda a coroutine, so the exception travels in the task
    // instead of being thrown at the call.
    co_return;
  });
  hooks.teardown.add(TeardownStep::supportChat, QStringLiteral("second"), [&]() -> QCoro::Task<> {
    order << "second";
    co_return;
  });
  auth().setBoundaryHooks(hooks);
  waitRethrow(auth().logout());
  EXPECT_EQ(order, QStringList({"reset desired connection", "first", "second", "stop connection"}));
  EXPECT_TRUE(logs.contains("destructive step \"first\" 抛出(继续后续清理): chat gone", LogLevel::warning));
}

TEST_F(Account, OverrunningTeardownStepLatchesSignInUntilRestart) {
  auto& clock = FakeClock::install();
  LogCapture logs;
  // Completed only at the very end, so the step hangs for as long as the sign-out is being
  // watched.
  Completer<> never;
  bool chatResetStarted = false;
  AccountBoundaryHooks hooks;
  hooks.teardown.add(TeardownStep::supportChat, QStringLiteral("reset-cs-session"), [&] {
    chatResetStarted = true;
    return never.task().wait();
  });
  auth().setBoundaryHooks(hooks);
  auto signOut = auth().logout();
  // The clock may move only once the step is running; an earlier advance would not count towards
  // its limit.
  waitUntil([&] { return chatResetStarted; });
  ASSERT_TRUE(chatResetStarted);
  // Reaches the 6 second limit that the warning names, whereupon the sign-out gives up on the step
  // and goes on.
  clock.advance(std::chrono::seconds(6));
  waitRethrow(std::move(signOut));
  EXPECT_TRUE(auth().restartRequired());
  EXPECT_TRUE(logs.contains("destructive step \"reset-cs-session\" 超过 6s", LogLevel::warning));
  EXPECT_EQ(auth().authState(), AuthState::unauthenticated);
  const ApiEnvelope r = signInDemo();
  // The step given up on may still be at work, so the service refuses to sign in until a restart,
  // and does so before sending a login request.
  EXPECT_EQ(r.code, sign_in_codes::restartRequired);
  EXPECT_EQ(r.message, QString::fromUtf8("上一次退出尚未完全结束。请重启应用后再登录。"));
  EXPECT_EQ(requestsTo("/client-api/v1/auth/login"), 0u);
  // Lets the abandoned step finish while the locals it refers to are still alive.
  never.complete();
}

}  // namespace
}  // namespace quorvex::test
