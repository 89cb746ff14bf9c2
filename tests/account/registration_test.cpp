// Verification codes, registration and password reset against the service
// double, which e-mails its codes to its control API.
#include <QByteArray>

#include "account_test_support.h"
#include "api/api_endpoint_settings.h"
#include "api/api_transport.h"
#include "foundation/async/shared_task.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "l10n/localized_message.h"

namespace quorvex::test {
namespace {

const QString kRegisteredNoSession = QString::fromUtf8("注册已完成，但本机会话未能建立。请直接用该邮箱登录。");

// The refusals are compared in the Chinese table.
class Registration : public AccountDoubleTest {
 protected:
  void SetUp() override {
    AccountDoubleTest::SetUp();
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
  }
};

Json bodyOf(const Json& recorded) {
  const auto& b = recorded["body"];
  return b.is_string() ? Json::parse(b.get<std::string>()) : b;
}

std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST_F(Registration, EmailedCodeRegistersAndSignsTheNewAccountIn) {
  LogCapture logs;
  const QString email = "fresh-one@quorvex.test";
  const RegistrationResult r = registerNew(email, "secret-1");
  ASSERT_EQ(r.result.code, 0) << r.result.message.toStdString();
  EXPECT_TRUE(r.signedIn);
  EXPECT_FALSE(r.signInEmail);
  EXPECT_EQ(auth().authState(), AuthState::authenticated);
  ASSERT_TRUE(auth().currentUser());
  EXPECT_EQ(auth().currentUser()->email, email);
  EXPECT_TRUE(waitRethrow(storage().hasTokens()));
  EXPECT_EQ(unsealed("client_last_login_email"), email);

  const auto sent = service().requests("/client-api/v1/auth/send-verify");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(keysOf(bodyOf(sent[0])), (std::vector<std::string>{"email", "type"}));
  EXPECT_EQ(bodyOf(sent[0])["type"], "register");
  const auto posted = service().requests("/client-api/v1/auth/register");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(keysOf(bodyOf(posted[0])),
            (std::vector<std::string>{"email", "password", "invite_code", "email_code"}));
  EXPECT_FALSE(posted[0]["headers"].contains("authorization"));
  EXPECT_FALSE(logs.mentions("secret-1"));
  EXPECT_FALSE(logs.mentions(email));
}

TEST_F(Registration, ServiceRefusalsArriveUnchangedAndTouchNoState) {
  struct Case {
    const char* name;
    QString email;
    QString invite;
    bool useMailedCode;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"wrong code", "wrong-code@quorvex.test", kDemoInvite, false, 1025, "验证码错误或已过期"},
      {"bad invite", "bad-invite@quorvex.test", "NOPE", true, 1024, "邀请码无效"},
      {"taken address", kDemoEmail, kDemoInvite, false, 1020, "该邮箱已注册"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const quint64 before = auth().currentGeneration();
    QString code = "000000";
    if (c.useMailedCode) {
      ASSERT_EQ(waitRethrow(auth().sendVerifyCode(c.email, "register")).code, 0);
      code = mailedCode(c.email, "register");
    }
    const RegistrationResult r =
        waitRethrow(auth().registerAccount(c.email, "secret-1", c.invite, code));
    EXPECT_EQ(r.result.code, c.code);
    EXPECT_EQ(r.result.message, QString::fromUtf8(c.message));
    EXPECT_FALSE(r.signedIn);
    EXPECT_FALSE(r.signInEmail);
    EXPECT_EQ(auth().authState(), AuthState::unknown);
    EXPECT_EQ(auth().currentGeneration(), before);
    EXPECT_FALSE(waitRethrow(storage().hasTokens()));
  }
}

TEST_F(Registration, RefusedLocallyBeforeAnyRequest) {
  auto signIn = auth().signIn(kDemoEmail, kDemoPassword, std::nullopt, std::nullopt);
  const RegistrationResult during =
      waitRethrow(auth().registerAccount("during@quorvex.test", "secret-1", kDemoInvite, "1"));
  EXPECT_EQ(during.result.code, sign_in_codes::refused);
  EXPECT_EQ(during.result.message, QString::fromUtf8("上一次登录或注册还在进行，请稍候再试"));
  EXPECT_FALSE(during.signInEmail);
  EXPECT_EQ(waitRethrow(std::move(signIn)).code, 0);
  EXPECT_EQ(requestsTo("/client-api/v1/auth/register"), 0u);
}

TEST_F(Registration, LatchedRestartRefusesWithTheRestartText) {
  auto& clock = FakeClock::install();
  Completer<> never;
  bool started = false;
  AccountBoundaryHooks hooks;
  hooks.teardown.add(TeardownStep::supportChat, QStringLiteral("reset-cs-session"), [&] {
    started = true;
    return never.task().wait();
  });
  auth().setBoundaryHooks(hooks);
  auto signOut = auth().logout();
  waitUntil([&] { return started; });
  clock.advance(std::chrono::seconds(6));
  waitRethrow(std::move(signOut));
  ASSERT_TRUE(auth().restartRequired());
  const RegistrationResult r =
      waitRethrow(auth().registerAccount("latched@quorvex.test", "secret-1", kDemoInvite, "1"));
  EXPECT_EQ(r.result.code, sign_in_codes::restartRequired);
  EXPECT_EQ(r.result.message, QString::fromUtf8("上一次退出尚未完全结束。请重启应用后再登录。"));
  EXPECT_EQ(requestsTo("/client-api/v1/auth/register"), 0u);
  never.complete();
}

TEST_F(Registration, AnotherAccountsDataIsTornDownBeforeTheNewTokensAreStored) {
  ASSERT_EQ(signInDemo().code, 0);
  waitUntil([&] { return prefs().containsKey("client_user_info"); });
  const auto demoAccess = waitRethrow(storage().getAccessToken());
  LogCapture logs;
  const QString email = "newcomer@quorvex.test";
  const RegistrationResult r = registerNew(email);
  ASSERT_EQ(r.result.code, 0) << r.result.message.toStdString();
  EXPECT_TRUE(logs.contains("account-switch(register): new-account"));
  EXPECT_TRUE(logs.contains("清理流程结束(reason=new-account"));
  const auto access = waitRethrow(storage().getAccessToken());
  ASSERT_TRUE(access);
  EXPECT_NE(*access, *demoAccess);
  EXPECT_EQ(auth().currentUser()->email, email);
  waitUntil([&] { return unsealed("client_user_info").value_or("").contains(email); });
  EXPECT_FALSE(unsealed("client_user_info").value_or("").contains(kDemoEmail));
  EXPECT_EQ(unsealed("client_last_login_email"), email);
}

// Forwards to the real transport and takes the tokens out of the
// registration's answer, as a service that does not sign new users in would.
class TokenlessRegistration final : public ApiTransport {
 public:
  TokenlessRegistration(const ApiEndpointSettings& settings, Json data)
      : real_(settings), data_(std::move(data)) {}
  QCoro::Task<HttpAnswer> send(HttpExchange exchange) override {
    const bool isRegister = exchange.url.endsWith("/client-api/v1/auth/register");
    auto forward = real_.send(std::move(exchange));
    HttpAnswer answer = co_await std::move(forward);
    if (isRegister) {
      Json env = Json::parse(answer.body.toStdString());
      if (data_.is_discarded()) env.erase("data");
      else env["data"] = data_;
      answer.body = QByteArray::fromStdString(env.dump());
    }
    co_return answer;
  }

 private:
  QtApiTransport real_;
  Json data_;
};

TEST_F(Registration, SuccessWithoutTokensSendsTheUserToSignInWithTheAddress) {
  struct Case {
    const char* name;
    Json data;
  };
  const Case cases[] = {
      {"no data member", Json(Json::value_t::discarded)},
      {"null data", Json(nullptr)},
      {"empty data", Json::object()},
      {"access token only", Json{{"access_token", "a"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api().setTransport(std::make_unique<TokenlessRegistration>(settings(), c.data));
    const QString email = QStringLiteral("tokenless-%1@quorvex.test").arg(n++);
    const RegistrationResult r = registerNew(email);
    EXPECT_EQ(r.result.code, 0);
    EXPECT_FALSE(r.signedIn);
    EXPECT_EQ(r.signInEmail, email);
    EXPECT_EQ(auth().authState(), AuthState::unknown);
    EXPECT_FALSE(auth().currentUser());
    EXPECT_FALSE(auth().isSessionPhaseActive());
    EXPECT_FALSE(waitRethrow(storage().hasTokens()));
    EXPECT_FALSE(prefs().containsKey("client_last_login_email"));
  }
  EXPECT_EQ(requestsTo("/client-api/v1/user/info"), 0u);
}

TEST_F(Registration, SignOutDuringEstablishmentAnswersRegisteredWithoutSession) {
  std::optional<QCoro::Task<>> signOut;
  AccountBoundaryHooks hooks;
  hooks.switchAccountScope = [&](QString, std::optional<QString>, bool) {
    signOut.emplace(auth().logout());
    return SharedTask<>::ready().wait();
  };
  auth().setBoundaryHooks(hooks);
  const QString email = "moved@quorvex.test";
  const RegistrationResult r = registerNew(email);
  ASSERT_TRUE(signOut);
  EXPECT_EQ(r.result.code, sign_in_codes::generationMoved);
  EXPECT_EQ(r.result.message, kRegisteredNoSession);
  EXPECT_EQ(r.signInEmail, email);
  EXPECT_FALSE(r.signedIn);
  waitRethrow(std::move(*signOut));
  EXPECT_EQ(auth().authState(), AuthState::unauthenticated);
  // The tokens stored for the moment are taken by the sign-out.
  EXPECT_FALSE(waitRethrow(storage().hasTokens()));
  EXPECT_FALSE(authBinExists());
}

TEST_F(Registration, PasswordResetNeedsNoSessionAndLeavesTheSessionAlone) {
  const QString email = "forgetful@quorvex.test";
  ASSERT_EQ(registerNew(email, "first-pass").result.code, 0);
  const quint64 g = auth().currentGeneration();
  ASSERT_EQ(waitRethrow(auth().sendVerifyCode(email, "reset")).code, 0);
  const ApiEnvelope wrong = waitRethrow(auth().resetPassword(email, "000000", "second-pass"));
  EXPECT_EQ(wrong.code, 1025);
  const ApiEnvelope done =
      waitRethrow(auth().resetPassword(email, mailedCode(email, "reset"), "second-pass"));
  EXPECT_EQ(done.code, 0) << done.message.toStdString();
  EXPECT_EQ(auth().authState(), AuthState::authenticated);
  EXPECT_TRUE(auth().isGenerationActive(g));
  for (const char* path : {"/client-api/v1/auth/send-verify", "/client-api/v1/auth/reset-password"})
    for (const auto& rec : service().requests(path)) {
      SCOPED_TRACE(path);
      EXPECT_FALSE(rec["headers"].contains("authorization"));
    }
  const auto resets = service().requests("/client-api/v1/auth/reset-password");
  EXPECT_EQ(keysOf(bodyOf(resets.back())), (std::vector<std::string>{"email", "email_code", "new_password"}));
  waitRethrow(auth().logout());
  EXPECT_EQ(signInAs(email, "first-pass").code, 1010);
  EXPECT_EQ(signInAs(email, "second-pass").code, 0);
}

}  // namespace
}  // namespace quorvex::test
