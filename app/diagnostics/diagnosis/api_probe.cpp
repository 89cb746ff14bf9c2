#include "diagnostics/diagnosis/api_probe.h"

#include <QNetworkProxy>

#include "api/api_endpoint_settings.h"
#include "api/domain_resolver.h"
#include "diagnostics/diagnosis/diagnosis_checks.h"
#include "foundation/app_context.h"
#include "foundation/async/failure.h"
#include "foundation/json/json.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

namespace {

const QString kId = QStringLiteral("api_connectivity");
FindingText title() { return findingText("API 连通性", "API connectivity", "findingApiTitle"); }

DiagnosticFinding finding(DiagnosticStatus status, const FindingText& title, const FindingText& detail,
                          std::optional<FindingText> suggestion = std::nullopt) {
  return diagnosticRow(kId, status, title, detail, std::move(suggestion));
}

ServerProbeResult portal(const FindingText& detail) {
  ServerProbeResult out;
  out.captivePortal =
      finding(DiagnosticStatus::warning, findingText("网络可能需要认证", "The network may need a sign-in", "findingPortalTitle"), detail,
              findingText("请打开浏览器检查是否需要登录网络（如校园网、酒店Wi-Fi）",
                          "Open a browser and check whether the network needs a sign-in (such as a campus or hotel Wi-Fi)",
                          "findingPortalAdvice"));
  return out;
}

}  // namespace

ServerProbeResult readServerAnswer(const QString& host, const HttpAnswer& answer) {
  if (answer.status == 200) {
    try {
      const std::optional<Json> body = parseJson(QString::fromUtf8(answer.body));
      if (body && body->is_object() && body->contains("code") && body->contains("message")) return {true, {}, {}};
    } catch (...) {
      // Not JSON: a page some network put in the service's place.
    }
    return portal(findingText("收到了非预期的响应内容，可能处于需要登录的网络环境中",
                             "An unexpected answer came back; the network may need a sign-in", "findingPortalUnexpected"));
  }
  if (answer.status == 301 || answer.status == 302) {
    const QString location = answer.locations.value(0);
    if (!location.isEmpty() && !location.contains(host))
      return portal(findingText("请求被重定向到其他地址，可能处于需要登录的网络环境中",
                               "The request was redirected elsewhere; the network may need a sign-in", "findingPortalRedirected"));
  }
  return {};
}

ServerProbeResult readServerFailure(TransportFailureKind kind) {
  ServerProbeResult out;
  if (kind == TransportFailureKind::badCertificate)
    out.certificate = finding(DiagnosticStatus::warning, findingText("网络环境可能不安全", "The network may not be safe", "findingCertificateTitle"),
                              findingText("SSL 证书验证失败，可能处于拦截 HTTPS 的网络环境中",
                                          "The SSL certificate check failed; the network may intercept HTTPS", "findingCertificateDetail"),
                              findingText("请尝试切换到其他网络（如手机热点）后重试",
                                          "Switch to another network (such as a phone hotspot) and try again", "findingCertificateAdvice"));
  return out;
}

QCoro::Task<ServerProbeResult> probeApiHost(AppContext* context, QString host, std::optional<int> proxyPort) {
  try {
    QtApiTransport transport(context->service<ApiEndpointSettings>());
    if (proxyPort) transport.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(*proxyPort)));
    HttpExchange exchange = appConfigProbeExchange(*context, host, std::chrono::seconds(6));
    const HttpAnswer answer = co_await transport.send(std::move(exchange));
    co_return readServerAnswer(host, answer);
  } catch (const TransportFailure& failure) {
    co_return readServerFailure(failure.kind());
  } catch (...) {
    appLog(QStringLiteral("[api-connectivity] probe of %1 failed: %2").arg(host, describeException(std::current_exception())),
           LogLevel::warning);
    co_return ServerProbeResult{};
  }
}

ApiProbeOutcome apiProbeOutcome(bool paused, bool directOk, bool proxiedOk) {
  if (paused) return directOk ? ApiProbeOutcome::passedSuspendedDirectOnly : ApiProbeOutcome::bothFailed;
  if (directOk && proxiedOk) return ApiProbeOutcome::passed;
  if (directOk) return ApiProbeOutcome::coreDegraded;
  if (proxiedOk) return ApiProbeOutcome::directRestricted;
  return ApiProbeOutcome::bothFailed;
}

QCoro::Task<DiagnosticFinding> apiConnectivityCheck(ApiConnectivityPorts ports) {
  const QStringList hosts = ports.hosts ? ports.hosts().mid(0, 3) : QStringList();
  if (hosts.isEmpty())
    co_return finding(DiagnosticStatus::skipped, title(),
                      findingText("没有可用的服务器地址", "No server address is available", "findingNoServerAddress"));
  const bool paused = ports.trustedWifiPaused && ports.trustedWifiPaused();
  bool directOk = false;
  bool proxiedOk = false;
  std::optional<DiagnosticFinding> portalRow;
  std::optional<DiagnosticFinding> certificateRow;
  auto keep = [&](const ServerProbeResult& result) {
    if (!portalRow && result.captivePortal) portalRow = result.captivePortal;
    if (!certificateRow && result.certificate) certificateRow = result.certificate;
  };
  for (const QString& host : hosts) {
    const ServerProbeResult direct = co_await ports.probe(host, false);
    keep(direct);
    directOk = directOk || direct.ok;
    if (!paused) {
      const ServerProbeResult proxied = co_await ports.probe(host, true);
      keep(proxied);
      proxiedOk = proxiedOk || proxied.ok;
    }
    if (directOk && (proxiedOk || paused)) break;
  }

  switch (apiProbeOutcome(paused, directOk, proxiedOk)) {
    case ApiProbeOutcome::passedSuspendedDirectOnly:
      co_return finding(DiagnosticStatus::passed, title(),
                        findingText("直连正常；可信 Wi‑Fi 暂停期未检测核心代理通路",
                                    "Direct access works; the core's proxy path is not checked while paused on a trusted Wi‑Fi",
                                    "findingApiDirectOnly"));
    case ApiProbeOutcome::passed: co_return finding(DiagnosticStatus::passed, title(), findingText("正常", "Normal", "findingNormal"));
    case ApiProbeOutcome::coreDegraded: {
      QStringList labels;
      if (ports.runningConflicts) {
        try {
          labels = co_await ports.runningConflicts();
        } catch (...) {
          appLog(QStringLiteral("[proxy-conflict] detectRunningConflicts unexpected error: %1\n(no stack) (returning empty)")
                     .arg(describeException(std::current_exception())),
                 LogLevel::warning);
        }
      }
      const FindingText degraded = findingText("核心代理通路异常", "The core's proxy path is failing", "findingApiDegraded");
      if (labels.isEmpty())
        co_return finding(DiagnosticStatus::warning, degraded,
                          findingText("直连可达，但通过 Quorvex 代理无法访问 API",
                                      "Direct access works, but the API cannot be reached through the Quorvex proxy", "findingApiDegradedDetail"),
                          findingText("请回到首页断开后重新连接，或在节点列表中切换到其他节点；若首页有黄色提示横幅，请按横幅处理代理冲突",
                                      "Go back to the home page, disconnect and connect again, or switch to another node in the node list; if the home page shows a yellow banner, follow it to settle the proxy conflict",
                                      "findingApiDegradedAdvice"));
      const FindingText names = listText(labels);
      DiagnosticFinding f = finding(
          DiagnosticStatus::warning, degraded,
          FindingText{QStringLiteral("直连可达，但通过 Quorvex 代理无法访问 API。检测到 %1 正在运行，可能干扰了系统代理").arg(names.support),
                      localizedMessage("Direct access works, but the API cannot be reached through the Quorvex proxy. {x} is running and may interfere with the system proxy",
                                       "findingApiDegradedRivals", {names.shown.value_or(names.support)})},
          findingText("请按下方处理方法关闭对方的\"系统代理 / TUN / 自启\"三个开关，或者回到首页查看代理冲突提示",
                      "Follow the steps below to turn off the other program's \"system proxy / TUN / start at login\" switches, or look at the proxy conflict notice on the home page",
                      "findingApiDegradedRivalsAdvice"));
      if (ports.openConflictGuide)
        setFindingAction(f, findingText("查看处理方法", "See how to fix it", "findingSeeHowToFix"), ports.openConflictGuide);
      co_return f;
    }
    case ApiProbeOutcome::directRestricted:
      co_return finding(DiagnosticStatus::warning,
                        findingText("本机直连受限但代理可达", "Direct access is restricted here, but the proxy gets through", "findingApiDirectRestricted"),
                        findingText("不影响日常使用，已通过 Quorvex 代理连通服务器",
                                    "Everyday use is not affected: the server was reached through the Quorvex proxy", "findingApiDirectRestrictedDetail"),
                        findingText("当前网络环境下建议保持 Quorvex 处于已连接状态",
                                    "On this network, keep Quorvex connected", "findingApiDirectRestrictedAdvice"));
    case ApiProbeOutcome::bothFailed: break;
  }
  if (portalRow) co_return *portalRow;
  if (certificateRow) co_return *certificateRow;
  const bool invalidated = ports.sessionInvalidated && ports.sessionInvalidated();
  co_return finding(DiagnosticStatus::failed, findingText("无法连接到服务器", "The server cannot be reached", "findingApiDown"),
                    findingText("所有服务器地址均无法访问", "None of the server addresses can be reached", "findingApiDownDetail"),
                    invalidated ? findingText("请检查网络后点「重新检测」；仍不行，可稍后再试或换个网络。",
                                              "Check the network and press \"Check again\"; if that does not help, try later or use another network.",
                                              "findingApiDownSignedOutAdvice")
                                : findingText("如首页显示「已连接」，可能是当前线路异常，建议先在「线路」页换一条线路；仍不行，请检查网络，或换个网络再试。",
                                              "If the home page says \"Connected\", the current line may be failing: first pick another line on the \"Lines\" page; if that does not help, check the network or try another one.",
                                              "findingApiDownAdvice"));
}

}  // namespace quorvex
