// The service's reach in a diagnosis: how one probe's answer reads, and how
// the probes of up to three hosts, direct and through the proxy, become the
// "api_connectivity" row.
#include "diagnostics/diagnosis/api_probe.h"

#include <gtest/gtest.h>

#include "api/api_endpoint_settings.h"
#include "dev_service.h"
#include "foundation/app_context.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// A status from 300 to 399 sets redirected, whether or not a location is given, so answer(301) is
// a redirect that names no target.
HttpAnswer answer(int status, QByteArray body = {}, QStringList locations = {}) {
  HttpAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.redirected = status >= 300 && status < 400;
  a.locations = std::move(locations);
  return a;
}

// Each row passes a ready-made answer through readServerAnswer, with no network involved. What
// makes an answer ok is the JSON shape, not success: {"code":5,...} still proves that the service
// replied, while {"status":"ok"} with status 200 does not.
TEST(ServerProbeTest, AnAnswerIsOkOnlyAsTheServicesEnvelopeAndSignsOfAPortalAreKept) {
  AppContext context;  // the rows' shown texts come from its catalogue
  struct Case {
    const char* what;
    HttpAnswer answer;
    bool ok;
    const char* portalDetail;  // "" when no portal row
  };
  const Case cases[] = {
      {"envelope", answer(200, R"({"code":0,"message":"ok","data":{}})"), true, ""},
      {"an error envelope still answers", answer(200, R"({"code":5,"message":"no"})"), true, ""},
      {"a login page", answer(200, "<html>sign in</html>"), false, "收到了非预期的响应内容，可能处于需要登录的网络环境中"},
      {"JSON of another shape", answer(200, R"({"status":"ok"})"), false, "收到了非预期的响应内容，可能处于需要登录的网络环境中"},
      {"sent elsewhere", answer(302, {}, {"http://portal.example/login"}), false,
       "请求被重定向到其他地址，可能处于需要登录的网络环境中"},
      {"sent to the host itself", answer(302, {}, {"https://api.example/client-api/v1/x"}), false, ""},
      {"a redirect without a place", answer(301), false, ""},
      {"a server error", answer(502, "bad gateway"), false, ""},
  };
  for (const Case& c : cases) {
    const ServerProbeResult r = readServerAnswer(QStringLiteral("api.example"), c.answer);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    // An expected text whose first byte is the terminator stands for no portal row, so the pointer
    // must never be null.
    EXPECT_EQ(r.captivePortal.has_value(), *c.portalDetail != 0) << c.what;
    if (r.captivePortal) {
      EXPECT_EQ(r.captivePortal->detail, QString::fromUtf8(c.portalDetail)) << c.what;
    }
    // An answer that could be read never yields a certificate row in these cases; that row comes
    // from a transport failure, checked below the loop.
    EXPECT_FALSE(r.certificate) << c.what;
  }
  // With no answer to read, the failure kind alone decides: a bad certificate gives a row of its
  // own, a timeout gives none.
  EXPECT_EQ(readServerFailure(TransportFailureKind::badCertificate).certificate->title, QStringLiteral("网络环境可能不安全"));
  EXPECT_FALSE(readServerFailure(TransportFailureKind::connectionTimeout).certificate);
}

// A scripted service: per host and way, what the probe finds; each call is
// recorded.
struct Script {
  // A host left out of a map yields a default-constructed result from QMap::value, and the check
  // treats that as a failed probe. A test therefore lists only the hosts that should answer.
  QMap<QString, ServerProbeResult> direct, proxied;
  QStringList calls;
  // The probe port keeps a pointer to this Script, so the Script has to outlive the check. The
  // host list, the pause flag and the rivals are copied into their lambdas.
  ApiConnectivityPorts ports(QStringList hosts, bool paused, QStringList rivals = {}) {
    ApiConnectivityPorts p;
    p.hosts = [hosts] { return hosts; };
    p.trustedWifiPaused = [paused] { return paused; };
    // The host is taken by value so that the coroutine frame holds its own copy.
    p.probe = [this](QString host, bool viaProxy) -> QCoro::Task<ServerProbeResult> {
      calls << (viaProxy ? "proxy:" : "direct:") + host;
      co_return (viaProxy ? proxied : direct).value(host);
    };
    p.runningConflicts = [rivals]() -> QCoro::Task<QStringList> { co_return rivals; };
    p.sessionInvalidated = [] { return false; };
    p.openConflictGuide = [] {};
    return p;
  }
};

const ServerProbeResult kOk{true, {}, {}};

class ApiConnectivityTest : public TempHomeTest {};

// While paused, the direct way decides alone: direct without proxy passes, and proxy without
// direct fails, although the same pairs give warnings when not paused.
TEST_F(ApiConnectivityTest, TheWayThatFailsNamesTheRow) {
  struct Case {
    const char* what;
    bool paused;
    bool directOk, proxiedOk;
    DiagnosticStatus status;
    const char* title;
  };
  const Case cases[] = {
      {"both ways", false, true, true, DiagnosticStatus::passed, "API 连通性"},
      {"direct only", false, true, false, DiagnosticStatus::warning, "核心代理通路异常"},
      {"proxy only", false, false, true, DiagnosticStatus::warning, "本机直连受限但代理可达"},
      {"neither", false, false, false, DiagnosticStatus::failed, "无法连接到服务器"},
      {"paused, direct", true, true, false, DiagnosticStatus::passed, "API 连通性"},
      {"paused, no direct", true, false, true, DiagnosticStatus::failed, "无法连接到服务器"},
  };
  for (const Case& c : cases) {
    Script s;
    if (c.directOk) s.direct["a"] = kOk;
    if (c.proxiedOk) s.proxied["a"] = kOk;
    const DiagnosticFinding f = waitRethrow(apiConnectivityCheck(s.ports({"a"}, c.paused)));
    EXPECT_EQ(f.id, QStringLiteral("api_connectivity")) << c.what;
    EXPECT_EQ(f.status, c.status) << c.what;
    EXPECT_EQ(f.title, QString::fromUtf8(c.title)) << c.what;
    EXPECT_EQ(s.calls.contains("proxy:a"), !c.paused) << c.what << ": no proxied probe while paused";
  }
}

// No single host works both ways here: b answers directly and c through the proxy. The row still
// passes, so the successes of different hosts add up. Both ways are probed for each host reached,
// even direct:c after b has already answered directly, and d is never asked.
TEST_F(ApiConnectivityTest, HostsAreTriedInOrderUntilOneAnswersBothWaysAtMostThree) {
  Script s;
  s.direct["b"] = kOk;
  s.proxied["c"] = kOk;
  const DiagnosticFinding f = waitRethrow(apiConnectivityCheck(s.ports({"a", "b", "c", "d"}, false)));
  EXPECT_EQ(f.status, DiagnosticStatus::passed);
  EXPECT_EQ(s.calls, (QStringList{"direct:a", "proxy:a", "direct:b", "proxy:b", "direct:c", "proxy:c"}));

  Script none;
  // With no hosts nothing is probed, and the row is skipped instead of failed.
  const DiagnosticFinding skipped = waitRethrow(apiConnectivityCheck(none.ports({}, false)));
  EXPECT_EQ(skipped.status, DiagnosticStatus::skipped);
  EXPECT_EQ(skipped.detail, QStringLiteral("没有可用的服务器地址"));
}

// Precedence goes by kind of finding and not by probing order: the certificate row comes from the
// first host, directly, and the portal from the second, through the proxy, yet the portal is
// shown.
TEST_F(ApiConnectivityTest, AFailureShowsThePortalFirstThenTheCertificateThenThePlainRow) {
  Script s;
  s.direct["a"] = readServerFailure(TransportFailureKind::badCertificate);
  s.proxied["b"] = readServerAnswer("b", answer(200, "<html/>"));
  EXPECT_EQ(waitRethrow(apiConnectivityCheck(s.ports({"a", "b"}, false))).title, QStringLiteral("网络可能需要认证"));
  Script cert;
  cert.direct["a"] = readServerFailure(TransportFailureKind::badCertificate);
  EXPECT_EQ(waitRethrow(apiConnectivityCheck(cert.ports({"a"}, false))).title, QStringLiteral("网络环境可能不安全"));
}

// The rivals are joined into a second sentence of the detail, and the action comes with them. With
// an empty rival list the same failure keeps only the first sentence and has no action.
TEST_F(ApiConnectivityTest, ABrokenProxyPathNamesTheRivalClientsAndOffersTheGuide) {
  Script s;
  s.direct["a"] = kOk;
  const DiagnosticFinding f = waitRethrow(apiConnectivityCheck(s.ports({"a"}, false, {"Clash Verge", "v2rayN"})));
  EXPECT_EQ(f.detail, QStringLiteral("直连可达，但通过 Quorvex 代理无法访问 API。检测到 Clash Verge、v2rayN 正在运行，可能干扰了系统代理"));
  EXPECT_EQ(f.actionLabel, QStringLiteral("查看处理方法"));
  Script alone;
  alone.direct["a"] = kOk;
  const DiagnosticFinding plain = waitRethrow(apiConnectivityCheck(alone.ports({"a"}, false)));
  EXPECT_EQ(plain.detail, QStringLiteral("直连可达，但通过 Quorvex 代理无法访问 API"));
  EXPECT_FALSE(plain.actionLabel);
}

// One probe of the double's hosts as each fault makes them answer; a client
// that does not know the double's authority meets an untrusted certificate.
TEST_F(ApiConnectivityTest, TheDoublesHostsReadAsTheirFaultsMakeThemAnswer) {
  DevService service({"127.0.0.2", "127.0.0.3"});
  ASSERT_TRUE(service.ok());
  AppContext& context = AppContext::current();
  // The settings must know the local run before the first probe, since it carries the authority
  // file that lets the client accept the double's certificate.
  context.service<ApiEndpointSettings>().setLocalRun(service.localRun());
  const QString host = service.hosts().first();
  struct Case {
    const char* fault;
    bool ok;
    const char* portalDetail;
  };
  const Case cases[] = {
      {"none", true, ""},
      {"html", false, "收到了非预期的响应内容，可能处于需要登录的网络环境中"},
      {"redirect_away", false, "请求被重定向到其他地址，可能处于需要登录的网络环境中"},
      {"redirect", false, ""},  // to the host itself: a plain failure
      {"http502", false, ""},
      {"refuse", false, ""},
  };
  for (const Case& c : cases) {
    // A fault stays on the host until the next setFault, so each row replaces the one before.
    service.setFault(host, c.fault);
    const ServerProbeResult r = waitRethrow(probeApiHost(&context, host, std::nullopt));
    EXPECT_EQ(r.ok, c.ok) << c.fault;
    // Qt compares a null QString equal to an empty one, so a missing portal row matches the "" of
    // the table.
    EXPECT_EQ(r.captivePortal ? r.captivePortal->detail : QString(), QString::fromUtf8(c.portalDetail)) << c.fault;
    EXPECT_FALSE(r.certificate) << c.fault;
  }
  // With the fault cleared, the missing authority is the only thing left that can make the next
  // probe fail.
  service.setFault(host, "none");

  ApiLocalRun stranger = service.localRun();
  stranger.caFile.clear();
  context.service<ApiEndpointSettings>().setLocalRun(stranger);
  const ServerProbeResult untrusted = waitRethrow(probeApiHost(&context, host, std::nullopt));
  EXPECT_FALSE(untrusted.ok);
  // This has to be an ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(untrusted.certificate);
  EXPECT_EQ(untrusted.certificate->detail, QStringLiteral("SSL 证书验证失败，可能处于拦截 HTTPS 的网络环境中"));
}

}  // namespace
}  // namespace quorvex::test
