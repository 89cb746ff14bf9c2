#include "diagnostics/diagnosis/api_probe.h"

#include <QNetworkProxy>

#include "api/api_endpoint_settings.h"
#include "api/domain_resolver.h"
#include "diagnostics/diagnosis/diagnosis_checks.h"
#include "foundation/app_context.h"
#include "foundation/async/failure.h"
#include "foundation/json/json.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

const QString kId = QStringLiteral("api_connectivity");
const QString kTitle = QStringLiteral("API 连通性");
const QString kPortalTitle = QStringLiteral("网络可能需要认证");
const QString kPortalAdvice = QStringLiteral("请打开浏览器检查是否需要登录网络（如校园网、酒店Wi-Fi）");

DiagnosticFinding finding(DiagnosticStatus status, const QString& title, const QString& detail,
                          std::optional<QString> suggestion = std::nullopt) {
  return diagnosticRow(kId, status, title, detail, std::move(suggestion));
}

ServerProbeResult portal(const QString& detail) {
  ServerProbeResult out;
  out.captivePortal = finding(DiagnosticStatus::warning, kPortalTitle, detail, kPortalAdvice);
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
    return portal(QStringLiteral("收到了非预期的响应内容，可能处于需要登录的网络环境中"));
  }
  if (answer.status == 301 || answer.status == 302) {
    const QString location = answer.locations.value(0);
    if (!location.isEmpty() && !location.contains(host))
      return portal(QStringLiteral("请求被重定向到其他地址，可能处于需要登录的网络环境中"));
  }
  return {};
}

ServerProbeResult readServerFailure(TransportFailureKind kind) {
  ServerProbeResult out;
  if (kind == TransportFailureKind::badCertificate)
    out.certificate = finding(DiagnosticStatus::warning, QStringLiteral("网络环境可能不安全"),
                              QStringLiteral("SSL 证书验证失败，可能处于拦截 HTTPS 的网络环境中"),
                              QStringLiteral("请尝试切换到其他网络（如手机热点）后重试"));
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
  if (hosts.isEmpty()) co_return finding(DiagnosticStatus::skipped, kTitle, QStringLiteral("没有可用的服务器地址"));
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
      co_return finding(DiagnosticStatus::passed, kTitle, QStringLiteral("直连正常；可信 Wi‑Fi 暂停期未检测核心代理通路"));
    case ApiProbeOutcome::passed: co_return finding(DiagnosticStatus::passed, kTitle, QStringLiteral("正常"));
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
      if (labels.isEmpty())
        co_return finding(DiagnosticStatus::warning, QStringLiteral("核心代理通路异常"),
                          QStringLiteral("直连可达，但通过 Quorvex 代理无法访问 API"),
                          QStringLiteral("请回到首页断开后重新连接，或在节点列表中切换到其他节点；若首页有黄色提示横幅，请按横幅处理代理冲突"));
      DiagnosticFinding f = finding(
          DiagnosticStatus::warning, QStringLiteral("核心代理通路异常"),
          QStringLiteral("直连可达，但通过 Quorvex 代理无法访问 API。检测到 %1 正在运行，可能干扰了系统代理")
              .arg(labels.join(QStringLiteral("、"))),
          QStringLiteral("请按下方处理方法关闭对方的\"系统代理 / TUN / 自启\"三个开关，或者回到首页查看代理冲突提示"));
      if (ports.openConflictGuide) {
        f.actionLabel = QStringLiteral("查看处理方法");
        f.action = ports.openConflictGuide;
      }
      co_return f;
    }
    case ApiProbeOutcome::directRestricted:
      co_return finding(DiagnosticStatus::warning, QStringLiteral("本机直连受限但代理可达"),
                        QStringLiteral("不影响日常使用，已通过 Quorvex 代理连通服务器"),
                        QStringLiteral("当前网络环境下建议保持 Quorvex 处于已连接状态"));
    case ApiProbeOutcome::bothFailed: break;
  }
  if (portalRow) co_return *portalRow;
  if (certificateRow) co_return *certificateRow;
  const bool invalidated = ports.sessionInvalidated && ports.sessionInvalidated();
  co_return finding(DiagnosticStatus::failed, QStringLiteral("无法连接到服务器"), QStringLiteral("所有服务器地址均无法访问"),
                    invalidated ? QStringLiteral("请检查网络后点「重新检测」；仍不行，可稍后再试或换个网络。")
                                : QStringLiteral("如首页显示「已连接」，可能是当前线路异常，建议先在「线路」页换一条线路；"
                                                 "仍不行，请检查网络，或换个网络再试。"));
}

}  // namespace quorvex
