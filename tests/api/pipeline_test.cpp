// The request pipeline against the service double running as a child
// process: discovery, signature and headers, host failures, the breaker,
// renewal on a rejection and re-signing on clock skew.
#include <QCoreApplication>
#include <QRegularExpression>

#include "api/domain_resolver.h"
#include "api/request_signer.h"
#include "foundation/app_version.h"
#include "api_test_support.h"
#include "foundation/async/clock.h"
#include "l10n/localized_message.h"
#include "platform/preferences_store.h"
#include "secure_storage/secure_storage.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

using DevJson = DevService::json;

// Failure texts are compared in the Chinese table.
class Pipeline : public ApiDoubleTest {
 protected:
  // The tests below compare messages as literal text, so the Chinese catalogue has to be loaded
  // before a request can fail.
  void SetUp() override {
    ApiDoubleTest::SetUp();
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
  }
};

// A server whose certificate names another address: a sign-in (found by
// discovery) and a call to a known host both say its identity is unproven.
TEST(PipelineIdentity, ACertificateForAnotherNameIsNamedAsSuch) {
  TempHome home;
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
  DevService wrongName({"127.0.0.2", "127.0.0.3"}, {"--certificate-hosts", "127.0.0.9"});
  ASSERT_TRUE(wrongName.ok());
  // This test uses the plain TEST macro with its own home and service, so the endpoint settings
  // must be pointed at the double by hand before the client is taken from the context.
  home.context().service<ApiEndpointSettings>().setLocalRun(wrongName.localRun());
  ApiClient& api = withStoredSession(home.context());
  const QString unverified = QStringLiteral(
      "无法验证服务器的身份，因此没有发送任何内容。您的网络可能在重定向连接，请换一个网络再试。");
  Json body{{"email", "demo@quorvex.test"}, {"password", "demo-password"}};
  // No working domain is set yet, so this post goes through discovery first. It fails there, and
  // the caller still has to see the certificate message rather than a general connection failure.
  const ApiEnvelope login =
      waitRethrow(api.post("/client-api/v1/auth/login", body, std::nullopt, {}, false));
  EXPECT_EQ(login.message, unverified);
  // With a working domain set, the next call goes straight to a known host. That covers the second
  // way of meeting the bad certificate.
  api.setWorkingDomain(wrongName.hosts().front());
  const ApiEnvelope config = waitRethrow(api.get("/client-api/v1/system/app-config"));
  EXPECT_EQ(config.message, unverified);
  // The message promises that nothing was sent. The double's request log confirms that the
  // sign-in, with its password, never arrived.
  EXPECT_TRUE(wrongName.requests("/client-api/v1/auth/login").empty());
}

// Hosts 0 to 2 each fail in a different way: no connection, a gateway error, and a page that is
// not an API answer. Only host 3 is left healthy, so the result is fixed whatever order the probes
// finish in.
TEST_F(Pipeline, DiscoveryFindsTheLiveHostAmongDeadOnes) {
  service().setFault(host(0), "refuse");
  service().setFault(host(1), "http502");
  service().setFault(host(2), "html");
  auto& pool = context().service<DomainResolver>();
  std::optional<QString> found = waitRethrow(pool.resolve(false));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, host(3));
  EXPECT_EQ(pool.lastDomain(), host(3));
  // A failed probe does not penalise its host.
  EXPECT_FALSE(pool.isCoolingDown(host(0)));
}

TEST_F(Pipeline, DiscoveryWithEveryHostDeadGivesNone) {
  // Odd hosts refuse the connection and even hosts answer with an error envelope, so both an
  // unreachable host and a reachable but failing one must count as dead.
  for (int i = 0; i < 4; ++i) service().setFault(host(i), i % 2 ? "refuse" : "envelope503");
  EXPECT_FALSE(waitRethrow(context().service<DomainResolver>().resolve(false)));
}

// The HTTP status here is 200 and the failure is only in the envelope's code, so a probe that
// looked at the status alone would wrongly accept this host.
TEST_F(Pipeline, ProbeSkipsAHostAnsweringWithAnErrorCode) {
  LogCapture logs;
  service().setFault(host(0), "envelope503");
  EXPECT_FALSE(waitRethrow(context().service<DomainResolver>().probe(host(0))));
  EXPECT_TRUE(logs.contains("returned 200 but app-config code=503 (!= 0)"));
}

TEST_F(Pipeline, SignedHeadersArriveAndAreAccepted) {
  // Setting the working domain avoids discovery, whose probes ask for this same path and would
  // upset the count of exactly one request below.
  api().setWorkingDomain(host(0));
  ApiEnvelope env = waitRethrow(api().get("/client-api/v1/system/app-config", {}, false));
  ASSERT_EQ(env.code, 0) << env.message.toStdString();
  auto seen = service().requests("/client-api/v1/system/app-config");
  ASSERT_EQ(seen.size(), 1u);
  const DevJson h = seen[0]["headers"];
  EXPECT_EQ(h["x-site"], "quorvex");
  EXPECT_EQ(h["x-platform"], "linux");
  EXPECT_EQ(h["content-type"], "application/json");
  EXPECT_TRUE(QRegularExpression("^[a-f0-9]{64}$")
                  .match(QString::fromStdString(h["x-device-fingerprint"].get<std::string>()))
                  .hasMatch());
  EXPECT_TRUE(QRegularExpression("^[a-f0-9]{16}$")
                  .match(QString::fromStdString(h["x-nonce"].get<std::string>()))
                  .hasMatch());
  // The header carries whole seconds while the clock gives milliseconds, hence the division by
  // 1000. Five seconds are allowed for the time the call itself takes.
  const qint64 ts = std::stoll(h["x-timestamp"].get<std::string>());
  EXPECT_LE(std::llabs(ts - appClock().nowMs() / 1000), 5);
  EXPECT_FALSE(h.contains("authorization"));
}

// The version set at start from the build settings is what the service sees
// and what the working-domain cache is keyed by.
TEST_F(Pipeline, TheServiceSeesTheBuildSettingsVersionAndBuild) {
  // The application version belongs to the whole process, so the old value is kept and put back at
  // the end for the tests that run after this one.
  const QString before = QCoreApplication::applicationVersion();
  installApplicationVersion();
  waitRethrow(api().initialize());
  api().setWorkingDomain(host(0));
  service().reset();
  ApiEnvelope env = waitRethrow(api().get("/client-api/v1/system/app-config", {}, false));
  ASSERT_EQ(env.code, 0) << env.message.toStdString();
  // Probes of the start-up may land too; they carry no client headers.
  int carrying = 0;
  for (const DevJson& r : service().requests("/client-api/v1/system/app-config")) {
    if (!r["headers"].contains("x-app-build")) continue;
    ++carrying;
    EXPECT_EQ(r["headers"]["x-app-version"], QUORVEX_EXPECTED_VERSION);
    EXPECT_EQ(r["headers"]["x-app-build"], QUORVEX_EXPECTED_BUILD);
  }
  // The loop skips requests without a build header, so without this count it would pass even if no
  // client request had arrived.
  EXPECT_GE(carrying, 1);
  EXPECT_EQ(context().service<PreferencesStore>().getString("client_last_app_build"),
            QStringLiteral(QUORVEX_EXPECTED_BUILD));
  QCoreApplication::setApplicationVersion(before);
}

TEST_F(Pipeline, HeadersComeInTheirOrderAndUnsendableValuesAreDropped) {
  LogCapture logs;
  api().headerValues().appVersion = "1.2.3";
  api().headerValues().appBuild = "45";
  // The value holds a character outside ASCII, which makes it unsendable as a header. Only this
  // header is dropped; the others keep their places in the list.
  api().headerValues().deviceInfo = QString::fromUtf8(R"({"model":"机"})");
  waitRethrow(context().service<SecureStorage>().saveTokens("access-1", "refresh-1"));
  HeaderList headers = waitRethrow(api().buildHeaders(true));
  QStringList names;
  for (const auto& [k, v] : headers) names << QString::fromLatin1(k);
  // The timestamp, nonce and signature are absent because buildHeaders does not add them; a
  // request gains them separately when it is signed. The bearer comes last, which the check on the
  // final entry relies on.
  EXPECT_EQ(names, (QStringList{"content-type", "X-Site", "X-Device-Fingerprint", "X-Platform",
                                "X-App-Version", "X-App-Build", "authorization"}));
  EXPECT_EQ(headers.back().second, "Bearer access-1");
  EXPECT_TRUE(logs.contains("[ApiClient] Dropping header \"X-Device-Info\""));
  EXPECT_FALSE(logs.mentions("access-1"));
}

TEST_F(Pipeline, ASignatureOfAnotherKeyIsRefused) {
  // The double checks the signature over the exact method, path and body.
  const QString path = "/client-api/v1/system/app-config";
  auto sig = signRequestWithKey("not-the-service-key-not-the-service-key-xxx", "GET", path,
                                std::nullopt, appClock().nowMs(), 0);
  HttpExchange ex;
  ex.url = settings().urlFor(host(0), path);
  ex.headers = {{"X-Site", "quorvex"}, {"X-Timestamp", sig.timestamp}, {"X-Nonce", sig.nonce},
                {"X-Signature", sig.signature}};
  // Sending through the transport bypasses the client's own handling, so the test sees the raw
  // status and body, with no retry or host change in between.
  HttpAnswer a = waitRethrow(api().transport().send(ex));
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.indexOf("1014"), -1);
  // The same request signed with the build's key passes; a replayed nonce does not.
  auto good = signRequest("GET", path, std::nullopt, appClock().nowMs(), 0);
  ex.headers = {{"X-Site", "quorvex"}, {"X-Timestamp", good.timestamp}, {"X-Nonce", good.nonce},
                {"X-Signature", good.signature}};
  EXPECT_EQ(waitRethrow(api().transport().send(ex)).status, 200);
  // The exchange is sent again unchanged, so its signature is still correct and the repeated nonce
  // is the only reason left for the refusal.
  a = waitRethrow(api().transport().send(ex));
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.indexOf("nonce"), -1);
}

TEST_F(Pipeline, SignedPostBodyIsVerifiedByTheService) {
  signIn();
  ApiEnvelope env = waitRethrow(api().csBind("session_0123abcd-0123-4567-89ab-0123456789ab"));
  EXPECT_EQ(env.code, 0) << env.message.toStdString();
  auto binds = service().control("GET", "/__control/binds");
  ASSERT_EQ(binds.size(), 1u);
  // Reading the stored bind back shows that the signed body arrived intact, not merely that the
  // service answered with code 0.
  EXPECT_EQ(binds[0]["session_id"], "session_0123abcd-0123-4567-89ab-0123456789ab");
}

// The double takes a log upload only with the bearer, in body format 2
// and up to 3 MB, and keeps its bundle text decoded for the tests.
TEST_F(Pipeline, TheDoublesLogUploadChecksWhatTheServiceChecks) {
  const QByteArray gz = QByteArray::fromBase64(
      "H4sIAAAAAAACA/NIzcnJVyjPL8pJ0VFIKs1LyUnlAgBmNmLNFAAAAA==");  // "Hello world, bundle\n"
  // Builds an upload that is valid except for what the case changes. The pad field exists only to
  // add size: 3 * 1024 * 1024 characters, plus the other fields, takes the body past the 3 MB
  // limit.
  auto body = [&](int version, qsizetype pad) {
    Json b{{"schema_version", version}, {"snapshot", Json::object()}, {"log_data", gz.toBase64().toStdString()},
           {"content_encoding", "gzip"}};
    if (pad > 0) b["pad"] = std::string(static_cast<std::size_t>(pad), 'x');
    return b;
  };
  // Sent before signing in and with an otherwise acceptable body, so the missing bearer is the
  // only thing the double can object to.
  const ApiEnvelope unsigned_ = waitRethrow(
      api().post("/client-api/v1/support/upload-log", body(2, 0), std::nullopt, {}, false));
  EXPECT_NE(unsigned_.code, 0) << "without a bearer";
  signIn();
  struct Case {
    int version;
    qsizetype pad;
    bool taken;
  };
  // The accepted case comes last. The single stored upload checked after the loop therefore also
  // proves that none of the refused bodies was kept.
  for (const Case& c : {Case{1, 0, false}, Case{2, 3 * 1024 * 1024, false}, Case{2, 0, true}}) {
    const ApiEnvelope env = waitRethrow(api().post("/client-api/v1/support/upload-log", body(c.version, c.pad)));
    EXPECT_EQ(env.ok(), c.taken) << c.version << " " << c.pad << " " << env.message.toStdString();
    if (c.taken) {
      EXPECT_TRUE(QString::fromStdString(env.data.value("log_id", "")).startsWith("LOG-"));
    }
  }
  const auto uploads = service().control("GET", "/__control/uploads");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["log_text"], "Hello world, bundle\n");
}

TEST_F(Pipeline, PostWithoutWorkingDomainRunsSafeDiscoveryFirst) {
  ASSERT_FALSE(api().workingDomain());
  // With host 0 refusing, the post succeeds only if discovery has settled on one of the other
  // three hosts. Which one is left open, since the test does not control which of them is chosen.
  service().setFault(host(0), "refuse");
  ApiEnvelope env = waitRethrow(api().post("/client-api/v1/system/diagnostic-report",
                                           Json{{"items", Json::array()}}, std::nullopt, {}, false));
  EXPECT_EQ(env.code, 0) << env.message.toStdString();
  ASSERT_TRUE(api().workingDomain());
  EXPECT_NE(*api().workingDomain(), host(0));
}

TEST_F(Pipeline, PostWithNoReachableHostIsNotSent) {
  for (int i = 0; i < 4; ++i) service().setFault(host(i), "refuse");
  ApiEnvelope env = waitRethrow(api().post("/client-api/v1/auth/login", Json{{"email", "a@b"}},
                                           std::nullopt, {}, false));
  EXPECT_EQ(env.code, -1);
  EXPECT_EQ(env.message, "无法连接服务器，请检查网络后重试；仍不行，可稍后再试或换个网络。");
}

// No host is at fault here, so the refusal comes from the client's own rule for the refresh path.
// The request log must be empty for every path, which shows that not even a discovery probe was
// sent, unlike for other posts.
TEST_F(Pipeline, RefreshWithoutWorkingDomainIsNeverSent) {
  ApiEnvelope env = waitRethrow(api().post("/client-api/v1/auth/refresh",
                                           Json{{"refresh_token", "x"}}, std::nullopt, {}, false));
  EXPECT_EQ(env.message, "服务器入口尚未就绪，请稍后重试");
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(Pipeline, PostFailingOnTheWorkingDomainIsNeverResentElsewhere) {
  struct Case {
    const char* fault;
    int code;
  };
  // The expected code has three sources: the HTTP status for 502, the code inside the envelope for
  // 503, and the client's own -1 when no answer came at all.
  for (const Case c : {Case{"http502", 502}, Case{"envelope503", 503}, Case{"refuse", -1}}) {
    SCOPED_TRACE(c.fault);
    service().reset();
    TempHome fresh;  // no connection kept from the case before
    ApiClient& api = clientIn(fresh);
    api.setWorkingDomain(host(0));
    service().setFault(host(0), c.fault);
    ApiEnvelope env = waitRethrow(api.post("/client-api/v1/system/diagnostic-report",
                                           Json{{"items", Json::array()}}, std::nullopt, {}, false));
    EXPECT_EQ(env.code, c.code);
    // The whole log is checked, not just the post's path, so a probe of another host during the
    // call would fail the test too.
    for (const auto& r : service().requests()) EXPECT_EQ(r["host"], host(0).toStdString());
    // A failure that cannot be replayed opens the breaker at once.
    EXPECT_FALSE(api.workingDomain());
  }
}

// A GET can be repeated without harm, so unlike a post it moves on to another host. The host that
// answers becomes the working domain, and host 0 is left cooling down, a penalty that a failed
// discovery probe does not bring.
TEST_F(Pipeline, GetFailingOnTheWorkingDomainIsAnsweredByAnotherHost) {
  for (const char* fault : {"http502", "html", "envelope503", "refuse"}) {
    SCOPED_TRACE(fault);
    service().reset();
    TempHome fresh;
    ApiClient& api = clientIn(fresh);
    api.setWorkingDomain(host(0));
    service().setFault(host(0), fault);
    ApiEnvelope env = waitRethrow(api.get("/client-api/v1/system/update-check", {}, false));
    EXPECT_EQ(env.code, 0) << env.message.toStdString();
    ASSERT_TRUE(api.workingDomain());
    EXPECT_NE(*api.workingDomain(), host(0));
    EXPECT_TRUE(fresh.context().service<DomainResolver>().isCoolingDown(host(0)));
  }
}

TEST_F(Pipeline, GetWithEveryHostFailingReturnsTheLastGatewayAnswer) {
  api().setWorkingDomain(host(0));
  for (int i = 0; i < 4; ++i) service().setFault(host(i), "http502");
  ApiEnvelope env = waitRethrow(api().get("/client-api/v1/system/update-check", {}, false));
  EXPECT_EQ(env.code, 502);
  EXPECT_EQ(env.message, "服务器内部错误（HTTP 502）");
  // Four hosts and four requests in total: each failure moves the call on once, and it ends when
  // the hosts run out instead of going round again.
  EXPECT_EQ(service().requests("/client-api/v1/system/update-check").size(), 4u);
}

// When every host refuses there is no gateway answer to hand back, so the result is the client's
// own -1 with a connection message, and the time of the failure is recorded.
TEST_F(Pipeline, GetWithEveryHostRefusingStampsTheFailureTime) {
  api().setWorkingDomain(host(0));
  for (int i = 0; i < 4; ++i) service().setFault(host(i), "refuse");
  ApiEnvelope env = waitRethrow(api().get("/client-api/v1/system/update-check", {}, false));
  EXPECT_EQ(env.code, -1);
  EXPECT_EQ(env.message, "连接服务器失败，请检查网络");
  EXPECT_TRUE(api().lastFailureAt());
}

TEST_F(Pipeline, BreakerOpensAfterThreeFailuresOrOneUnusable) {
  LogCapture logs;
  api().setWorkingDomain(host(0));
  api().markHostFailed(host(0), false);
  api().markHostFailed(host(0), false);
  EXPECT_EQ(api().workingDomain(), host(0));
  api().markHostFailed(host(1), true);  // another host: only its own penalty
  EXPECT_EQ(api().workingDomain(), host(0));
  EXPECT_TRUE(logs.contains("late failure from \"" + host(1) + "\""));
  // Host 0 has failed twice so far, and the failure reported for host 1 did not add to that count.
  // This is the third, which opens the breaker and clears the working domain.
  api().markHostFailed(host(0), false);
  EXPECT_FALSE(api().workingDomain());
  EXPECT_TRUE(logs.contains("Working domain breaker opened for \"" + host(0) + "\" after 3 failure(s); next request"));

  api().setWorkingDomain(host(2));
  api().markHostFailed(host(2), false);
  api().markHostSucceeded(host(2));
  api().markHostFailed(host(2), false);
  api().markHostFailed(host(2), false);
  EXPECT_EQ(api().workingDomain(), host(2));  // the success reset the count
  // After the reset the count stood at 2, so this failure would open the breaker by number alone.
  // The log text checked below is what shows that the unusable flag was the reason given.
  api().markHostFailed(host(2), true);
  EXPECT_FALSE(api().workingDomain());
  EXPECT_TRUE(logs.contains("(non-replayable/confirmed unusable)"));
}

TEST_F(Pipeline, ConcurrentRejectedRequestsShareOneRefresh) {
  signIn();
  service().control("POST", "/__control/expire-tokens");
  // Clearing the log after the sign-in means the counts below cover only what the five calls
  // cause.
  service().control("POST", "/__control/requests/clear");
  std::vector<SharedTask<ApiEnvelope>> calls;
  // All five calls are started before any is waited for, so they are rejected while the others are
  // still under way. Waiting for each in turn would let the first renew the token and leave
  // nothing to share.
  for (int i = 0; i < 5; ++i) calls.push_back(SharedTask<ApiEnvelope>::start(api().get("/client-api/v1/user/info")));
  for (auto& c : calls) {
    ApiEnvelope env = waitRethrow(c.wait());
    EXPECT_EQ(env.code, 0) << env.message.toStdString();
    EXPECT_EQ(env.data["email"], "demo@quorvex.test");
  }
  EXPECT_EQ(service().requests("/client-api/v1/auth/refresh").size(), 1u);
  // The renewed token is the one now sent.
  auto after = waitRethrow(context().service<SecureStorage>().getAccessToken());
  ASSERT_TRUE(after);
  auto infos = service().requests("/client-api/v1/user/info");
  EXPECT_EQ(infos.back()["headers"]["authorization"], ("Bearer " + *after).toStdString());
}

TEST_F(Pipeline, RejectedRefreshEndsTheSessionAndReturnsTheRejection) {
  signIn();
  service().control("POST", "/__control/expire-tokens");
  // With the refresh token revoked as well, renewal cannot succeed. The caller gets the original
  // 1001 answer to its own request, and the stored tokens are removed.
  service().control("POST", "/__control/revoke-refresh");
  ApiEnvelope env = waitRethrow(api().get("/client-api/v1/user/info"));
  EXPECT_EQ(env.code, 1001);
  QCoreApplication::processEvents();  // the session ends right after the answer
  EXPECT_TRUE(api().session().isInvalidated());
  EXPECT_FALSE(waitRethrow(context().service<SecureStorage>().hasTokens()));
}

TEST_F(Pipeline, ClockSkewIsAnsweredWithServerTimeAndOneResignedRetry) {
  signIn();
  service().control("POST", "/__control/requests/clear");
  // The clock is moved only after the sign-in, so the request below is the first to meet the skew.
  // The offset is 2 * 3600 * 1000 = 7,200,000 ms, which puts the service two hours ahead.
  service().control("POST", "/__control/clock", {{"offset_ms", 2 * 3600 * 1000}});
  LogCapture logs;
  ApiEnvelope env = waitRethrow(api().get("/client-api/v1/user/info"));
  EXPECT_EQ(env.code, 0) << env.message.toStdString();
  auto seen = service().requests("/client-api/v1/user/info");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["verdict"], "1012");
  const qint64 first = std::stoll(seen[0]["headers"]["x-timestamp"].get<std::string>());
  const qint64 second = std::stoll(seen[1]["headers"]["x-timestamp"].get<std::string>());
  // Timestamps are in seconds, so the retry must be about 7200 later than the first attempt. It
  // also needs a new nonce, since the service refuses one it has already seen.
  EXPECT_NEAR(double(second - first), 7200.0, 5.0);
  EXPECT_NE(seen[0]["headers"]["x-nonce"], seen[1]["headers"]["x-nonce"]);
  EXPECT_TRUE(logs.contains("Got 1012 (clock skew) on /client-api/v1/user/info"));
  // The stored offset is local time minus server time, so a service running ahead gives a negative
  // value.
  EXPECT_NEAR(double(context().service<ServerTimeOffset>().offsetMs()), -7200000.0, 5000.0);
}

// A session that ends while a request is under way: the request fails
// quietly, and one caught before it leaves never reaches the service (its
// headers may already carry the next account's token).
TEST_F(Pipeline, SignOutDuringARequestDropsItsAnswer) {
  enum class Moment { signing, answerOnItsWay };
  struct Case {
    const char* name;
    Moment moment;
    const char* line;
    bool reachesService;
  };
  const Case cases[] = {
      {"while its answer is on its way", Moment::answerOnItsWay, "**响应回来后**发现代次已变", true},
      {"while it is being signed", Moment::signing, "**发送前**发现代次已变", false},
  };
  const QString path = QStringLiteral("/client-api/v1/user/info");
  auto& session = context().service<StoredTokenSession>();
  bool endWhileSigning = false;
  // The hook runs while a request's fields are being gathered, which lets the test end the session
  // before anything is sent. It acts once, and only for the path under test: the flag is cleared
  // first, so other requests pass through untouched.
  api().metaHooks().addRequestFields(QStringLiteral("test"), [&](const QString& to, HeaderList&) {
    if (!endWhileSigning || to != path) return;
    endWhileSigning = false;
    session.endSession();
  });
  const auto sent = [this, path] { return service().requests(path.toStdString()).size(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signIn();
    // The previous case ended the session, so each case has to open a new one before its request.
    session.beginSession();
    // The request log is not cleared between cases, so arrival is judged by growth from this
    // count.
    const size_t before = sent();
    LogCapture logs;
    endWhileSigning = c.moment == Moment::signing;
    if (c.moment == Moment::answerOnItsWay) service().setFault(host(0), "hang");
    auto call = SharedTask<ApiEnvelope>::start(api().get(path));
    if (c.moment == Moment::answerOnItsWay) {
      // The session must end only after the service has seen the request. Ending it sooner could
      // stop the request before it left, which is the other case.
      ASSERT_TRUE(eventually([&] { return sent() > before; }));
      session.endSession();
      service().setFault(host(0), "none");
    }
    ApiEnvelope env = waitRethrow(call.wait());
    EXPECT_EQ(env.code, -1);
    EXPECT_EQ(env.message, "账号已切换，本次请求已取消");
    // Both cases return the same code and message, so the log line is what tells which of the two
    // session checks stopped the request.
    EXPECT_TRUE(logs.contains(c.line));
    EXPECT_EQ(sent() > before, c.reachesService);
  }
}

// The answer comes from a reachable host but cannot be decoded. Unlike the gateway and HTML faults
// above, this does not send the GET on to another host: the call ends with -1, and the log records
// that no replay took place.
TEST_F(Pipeline, MalformedCatalogueMakesTheAnswerUnusable) {
  api().setWorkingDomain(host(0));
  service().setFault(host(0), "malformed_catalog");
  LogCapture logs;
  ApiEnvelope env = waitRethrow(api().get("/client-api/v1/system/update-check", {}, false));
  EXPECT_EQ(env.code, -1);
  EXPECT_TRUE(logs.contains("[ApiClient] unusable API envelope from"));
  EXPECT_TRUE(logs.contains("response decode failed without host replay"));
}

}  // namespace
}  // namespace quorvex::test
