// The start-up session checks, the fast start from the cached account, the
// purge a failed sign-out leaves for the next start, and the heartbeat's
// answer, against the service double with the real stores.
#include <QDir>

#include "account/account_records.h"
#include "account/session_gate.h"
#include "account/session_start.h"
#include "account_test_support.h"
#include "api/entry_pool.h"
#include "foundation/async/shared_task.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

using SessionGate = AccountDoubleTest;

TEST_F(SessionGate, StoredSessionVerdicts) {
  struct Case {
    const char* name;
    bool signIn;
    std::function<void(SessionGate&, AppContext&)> before;
    AuthInitResult result;
    AuthState state;
    bool userKept;
  };
  const Case cases[] = {
      {"no tokens", false, [](SessionGate&, AppContext&) {}, AuthInitResult::noTokens, AuthState::unauthenticated,
       false},
      {"valid session", true, [](SessionGate&, AppContext&) {}, AuthInitResult::authenticated,
       AuthState::authenticated, true},
      {"service failing: the cached user carries on", true,
       [](SessionGate&, AppContext& ctx) {
         ctx.service<ApiClient>().setTransport(std::make_unique<EnvelopeRewrite>(
             ctx.service<ApiEndpointSettings>(), "/client-api/v1/user/info", [](Json& e) {
               e["code"] = 5003;
               e["message"] = "服务繁忙";
               e["data"] = nullptr;
             }));
       },
       AuthInitResult::networkError, AuthState::authenticated, true},
      {"disabled by the service", true,
       [](SessionGate&, AppContext& ctx) {
         ctx.service<ApiClient>().setTransport(std::make_unique<EnvelopeRewrite>(
             ctx.service<ApiEndpointSettings>(), "/client-api/v1/user/info", [](Json& e) {
               e["code"] = 1005;
               e["message"] = "账号已被停用";
               e["data"] = nullptr;
             }));
       },
       AuthInitResult::rejected, AuthState::unauthenticated, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;  // a fresh start on its own data folder
    AppContext& ctx = home.context();
    ctx.service<ApiEndpointSettings>().setLocalRun(service().localRun());
    auto& auth = ctx.service<AuthService>();
    auto& api = ctx.service<ApiClient>();
    api.setWorkingDomain(host(0));
    api.setSessionPort(&auth);
    if (c.signIn) {
      ASSERT_EQ(waitRethrow(auth.signIn(kDemoEmail, kDemoPassword, std::nullopt, std::nullopt)).code, 0);
      waitUntil([&] { return ctx.service<PreferencesStore>().containsKey("client_user_info"); });
    }
    c.before(*this, ctx);
    const AuthInitResult r = waitRethrow(auth.checkStoredSession());
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(auth.authState(), c.state);
    EXPECT_EQ(auth.currentUser().has_value(), c.userKept);
    EXPECT_EQ(isAccountDisabled(auth), c.result == AuthInitResult::rejected);
    // The user record's cache write runs in the background; it must land
    // before this start's folder and context go away.
    if (c.result == AuthInitResult::authenticated) {
      waitUntil([&] {
        const auto cached = waitRethrow(ctx.service<SecureStorage>().readSealedPreference("client_user_info")).text;
        return cached && auth.currentUser() &&
               Json::parse(cached->toStdString()) == auth.currentUser()->toJson();
      });
    }
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    service().reset();
    api.setSessionPort(nullptr);
  }
}

TEST_F(SessionGate, UnverifiedSignOutIsCompletedAtTheNextStartBeforeAnyRestore) {
  ASSERT_EQ(signInDemo().code, 0);
  const QString blob = home_.supportDir() + "/" + kAuthBlobFileName;
  QFile saved(blob);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray survivor = saved.readAll();
  saved.close();
  // An auth file that cannot be removed: the sign-out cannot verify the clear.
  ASSERT_TRUE(QFile::remove(blob));
  ASSERT_TRUE(QDir().mkpath(blob + "/stuck"));
  LogCapture logs;
  waitRethrow(auth().logout());
  EXPECT_EQ(auth().authState(), AuthState::unauthenticated);
  EXPECT_EQ(prefs().getBool("client_account_purge_pending"), true);
  EXPECT_TRUE(logs.contains("durable-clear-incomplete") || logs.contains("fail-open"));

  // The next start finds the credentials back in place.
  ASSERT_TRUE(QDir(blob).removeRecursively());
  QFile back(blob);
  ASSERT_TRUE(back.open(QIODevice::WriteOnly));
  back.write(survivor);
  back.close();
  service().control("POST", "/__control/requests/clear");
  {
    AppContext restarted;
    restarted.service<ApiEndpointSettings>().setLocalRun(service().localRun());
    auto& auth = restarted.service<AuthService>();
    restarted.service<ApiClient>().setWorkingDomain(host(0));
    for (auto restore : {true, false}) {
      SCOPED_TRACE(restore ? "fast start" : "session check");
      if (restore) {
        EXPECT_FALSE(waitRethrow(auth.restoreFromCache()));
      } else {
        EXPECT_EQ(waitRethrow(auth.checkStoredSession()), AuthInitResult::noTokens);
      }
      EXPECT_FALSE(auth.currentUser());
      EXPECT_FALSE(QFile::exists(blob));
      EXPECT_FALSE(restarted.service<PreferencesStore>().containsKey("client_account_purge_pending"));
    }
    EXPECT_FALSE(waitRethrow(restarted.service<SecureStorage>().hasTokens()));
    restarted.service<ApiClient>().setSessionPort(nullptr);
  }
  // The old session was never used again.
  EXPECT_EQ(requestsTo("/client-api/v1/user/info"), 0u);
}

TEST_F(SessionGate, NewSignInReplacesWhatAnUnverifiedClearLeft) {
  waitRethrow(prefs().open());
  ASSERT_TRUE(waitRethrow(prefs().setBool("client_account_purge_pending", true)));
  ASSERT_EQ(signInDemo().code, 0);
  EXPECT_FALSE(prefs().containsKey("client_account_purge_pending"));
  // A later start keeps the new session.
  EXPECT_EQ(waitRethrow(auth().checkStoredSession()), AuthInitResult::authenticated);
}

struct GateRecord {
  std::vector<std::string> calls;
  bool storedConfig = true;
  GateSessionPorts ports() {
    GateSessionPorts p;
    p.gateMounted = [] { return true; };
    p.hasStoredManagedConfig = [this] { return SharedTask<bool>::ready(storedConfig).wait(); };
    p.storedConfigValid = [] { return SharedTask<bool>::ready(true).wait(); };
    p.enterMainShell = [this] { calls.push_back("home"); };
    p.showDisabled = [this] { calls.push_back("disabled"); };
    p.markPostLoginStep = [this](QString step) { calls.push_back("step:" + step.toStdString()); };
    p.refreshManagedConfigIfStale = [this] {
      calls.push_back("refresh");
      return SharedTask<>::ready().wait();
    };
    return p;
  }
  // The session's services as the composition installs them.
  void installStart(AppContext& context) {
    auto steps = std::make_unique<SessionStartSteps>();
    steps->add(SessionStartStep::heartbeat, QStringLiteral("services"), [this] { calls.push_back("services"); });
    context.install<SessionStartSteps>(std::move(steps));
  }
};

TEST_F(SessionGate, FastStartFromTheCachedAccount) {
  ASSERT_EQ(signInDemo().code, 0);
  waitUntil([&] { return prefs().containsKey("client_user_info"); });
  struct Case {
    const char* name;
    bool storedConfig;
    bool fast;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"stored configuration", true, true, {"home", "services", "step:fast-start", "refresh"}},
      {"nothing stored", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GateRecord gate;
    gate.installStart(context());
    gate.storedConfig = c.storedConfig;
    EXPECT_EQ(waitRethrow(fastStartFromCachedAccount(&context(), gate.ports())), c.fast);
    waitUntil([&] { return gate.calls.size() >= c.calls.size(); });
    EXPECT_EQ(gate.calls, c.calls);
  }
  EXPECT_EQ(auth().authState(), AuthState::authenticated);
}

TEST_F(SessionGate, CachedDisabledAccountShowsTheDisabledViewUntilTheNextSignIn) {
  ASSERT_EQ(signInDemo().code, 0);
  waitUntil([&] { return prefs().containsKey("client_user_info"); });
  auto cached = Json::parse(unsealed("client_user_info").value_or("").toStdString());
  cached["account_status"] = "disabled";
  waitRethrow(saveUserInfo(&context(), cached));
  GateRecord gate;
  EXPECT_TRUE(waitRethrow(fastStartFromCachedAccount(&context(), gate.ports())));
  EXPECT_EQ(gate.calls, std::vector<std::string>{"disabled"});
  EXPECT_TRUE(isAccountDisabled(auth()));
  // The next sign-in withdraws the notice raised from the cache.
  ASSERT_EQ(signInDemo().code, 0);
  EXPECT_FALSE(isAccountDisabled(auth()));
}

TEST_F(SessionGate, HeartbeatAnswerUpdatesTheUserUnlessTheCoordinatorMoved) {
  ASSERT_EQ(signInDemo().code, 0);
  auto& coordinator = context().service<Coordinator>();
  coordinator.start();
  service().control("POST", "/__control/account", {{"email", kDemoEmail.toStdString()}, {"class", 5}});
  std::vector<QString> statuses;
  int drains = 0;
  HeartbeatPorts ports;
  ports.accountStatusChanged = [&](QString s) { statuses.push_back(s); };
  ports.drainConfigDebt = [&] {
    ++drains;
    return SharedTask<>::ready().wait();
  };
  waitRethrow(heartbeatTick(&context(), ports));
  ASSERT_TRUE(auth().currentUser());
  EXPECT_EQ(auth().currentUser()->userClass, 5);
  EXPECT_EQ(statuses, std::vector<QString>{"active"});
  EXPECT_EQ(drains, 1);
  EXPECT_TRUE(coordinator.storedRevision.has_value());

  // An answer that comes back after the coordinator stopped changes nothing.
  service().control("POST", "/__control/account", {{"email", kDemoEmail.toStdString()}, {"class", 6}});
  auto tick = heartbeatTick(&context(), ports);
  coordinator.stop();
  waitRethrow(std::move(tick));
  EXPECT_EQ(auth().currentUser()->userClass, 5);
  EXPECT_EQ(drains, 1);
  service().control("POST", "/__control/account", {{"email", kDemoEmail.toStdString()}, {"class", 1}});
}

TEST_F(SessionGate, EachHeartbeatFirstHandsOnTheEntryPoolStillPending) {
  ASSERT_EQ(signInDemo().code, 0);
  auto& coordinator = context().service<Coordinator>();
  std::vector<QStringList> rounds;
  coordinator.setRefreshRound([&](qint64, std::optional<QStringList> pool, bool) {
    rounds.push_back(pool.value_or(QStringList()));
  });
  coordinator.start();
  const QStringList pool{QStringLiteral("203.0.113.7"), QStringLiteral("203.0.113.8")};
  coordinator.pendingEntryPool = pool;
  waitRethrow(heartbeatTick(&context(), HeartbeatPorts{}));
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds.front(), pool);
  // Inside the pool throttle the next beat starts no second round; the pool
  // stays pending (the answer may have brought a newer one).
  coordinator.pendingEntryPool = pool;
  waitRethrow(heartbeatTick(&context(), HeartbeatPorts{}));
  EXPECT_EQ(rounds.size(), 1u);
  EXPECT_TRUE(coordinator.pendingEntryPool.has_value());
  coordinator.stop();
}

TEST_F(SessionGate, HeartbeatFieldsMergeIntoTheUser) {
  ASSERT_EQ(signInDemo().code, 0);
  const UserInfo before = *auth().currentUser();
  struct Case {
    const char* name;
    Json data;
    std::function<void(UserInfo&)> expect;
  };
  const Case cases[] = {
      {"nothing known", Json{{"unrelated", 1}}, [](UserInfo&) {}},
      {"null status and plan type", Json{{"account_status", nullptr}, {"plan_type", nullptr}},
       [](UserInfo& u) {
         u.accountStatus = "active";
         u.planType = "";
       }},
      {"counts as text", Json{{"transfer_used", "1024"}, {"device_count", 2}},
       [](UserInfo& u) {
         u.transferUsed = 1024;
         u.deviceCount = 2;
       }},
      {"status", Json{{"account_status", "disabled"}}, [](UserInfo& u) { u.accountStatus = "disabled"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auth().setCurrentUser(before);
    UserInfo expected = before;
    c.expect(expected);
    auth().mergeHeartbeatUser(c.data);
    EXPECT_EQ(*auth().currentUser(), expected);
  }
  // No session, nothing merged.
  auth().invalidateAndBumpGeneration("test");
  auth().setCurrentUser(before);
  auth().mergeHeartbeatUser(Json{{"class", 9}});
  EXPECT_EQ(auth().currentUser()->userClass, before.userClass);
}

}  // namespace
}  // namespace quorvex::test
