#include "diagnostics/diagnosis/diagnosis_checks.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpServer>
#include <QCoreApplication>

#include <cmath>

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

DiagnosticFinding diagnosticRow(const QString& id, DiagnosticStatus status, const QString& title, const QString& detail,
                                std::optional<QString> suggestion) {
  DiagnosticFinding f;
  f.id = id;
  f.status = status;
  f.title = title;
  f.detail = detail;
  f.suggestion = std::move(suggestion);
  return f;
}

namespace {

const QString kSkippedOnError = QStringLiteral("检测时出现异常，已跳过");

// A check made of its identifier, title, order and body.
class Check : public DiagnosticCheck {
 public:
  using Body = std::function<QCoro::Task<DiagnosticFinding>()>;
  Check(QString id, QString title, int order, Body body, std::function<bool()> applies = {})
      : id_(std::move(id)), title_(std::move(title)), order_(order), body_(std::move(body)),
        applies_(std::move(applies)) {}
  QString id() const override { return id_; }
  QString title() const override { return title_; }
  int order() const override { return order_; }
  bool applies() override {
    try {
      return !applies_ || applies_();
    } catch (...) {
      return false;
    }
  }
  QCoro::Task<DiagnosticFinding> run() override {
    try {
      auto running = body_();
      co_return co_await std::move(running);
    } catch (...) {
      appLog(QStringLiteral("[diagnostic] %1 check threw, skipping: %2")
                 .arg(id_, describeException(std::current_exception())),
             LogLevel::warning);
      co_return diagnosticRow(id_, DiagnosticStatus::skipped, title_, kSkippedOnError);
    }
  }

 private:
  QString id_;
  QString title_;
  int order_;
  Body body_;
  std::function<bool()> applies_;
};

template <class T>
T read(const std::function<T()>& input, T fallback) {
  if (!input) return fallback;
  try {
    return input();
  } catch (...) {
    return fallback;
  }
}

QCoro::Task<DiagnosticFinding> ready(DiagnosticFinding finding) { co_return finding; }

// ---- the bodies -------------------------------------------------------

QCoro::Task<DiagnosticFinding> dnsResolution(QStringList hosts) {
  const QString id = QStringLiteral("dns_resolution");
  const QString title = QStringLiteral("DNS 解析");
  if (hosts.isEmpty()) co_return diagnosticRow(id, DiagnosticStatus::skipped, title, QStringLiteral("没有可用的服务器地址"));
  const QString host = hosts.first();
  auto lookup = [host]() -> QCoro::Task<QHostInfo> {
    Completer<QHostInfo> answered;
    QHostInfo::lookupHost(host, QCoreApplication::instance(),
                          [answered](const QHostInfo& answer) mutable { answered.complete(answer); });
    co_return co_await answered.task();
  };
  const BudgetResult<QHostInfo> resolved = co_await withBudget(lookup(), kDnsCheckLimit, {}, appClock());
  if (resolved.ok() && resolved.value->error() == QHostInfo::NoError && !resolved.value->addresses().isEmpty())
    co_return diagnosticRow(id, DiagnosticStatus::passed, title, QStringLiteral("正常"));
  if (!resolved.ok() && !resolved.timedOut())
    co_return diagnosticRow(id, DiagnosticStatus::failed, QStringLiteral("DNS 解析失败"), QStringLiteral("域名解析过程中遇到问题"),
                  QStringLiteral("请检查网络连接是否正常"));
  co_return diagnosticRow(id, DiagnosticStatus::failed, QStringLiteral("DNS 解析失败"), QStringLiteral("无法解析服务器域名"),
                QStringLiteral("请尝试切换到其他网络，或将 DNS 设置为 223.5.5.5 后重试"));
}

QCoro::Task<DiagnosticFinding> nodeConnectivity(DiagnosisInputs inputs) {
  const QString id = QStringLiteral("node_connectivity");
  const QString title = QStringLiteral("节点连通性");
  const std::optional<NodeTarget> target = read<std::optional<NodeTarget>>(inputs.nodeTarget, std::nullopt);
  if (!target) co_return diagnosticRow(id, DiagnosticStatus::skipped, title, QStringLiteral("当前没有可用的代理组"));
  appLog(QStringLiteral("[node-connectivity] target group=%1 proxy=%2").arg(target->group, target->proxy));
  if (target->proxy.isEmpty()) co_return diagnosticRow(id, DiagnosticStatus::skipped, title, QStringLiteral("未选择代理节点"));
  const DiagnosticFinding timedOut =
      diagnosticRow(id, DiagnosticStatus::failed, QStringLiteral("节点连通性测试超时"), QStringLiteral("测试请求未能在限定时间内完成"),
          QStringLiteral("当前网络环境可能不稳定，请稍后重试或切换节点"));
  if (!inputs.delayTest) co_return timedOut;
  const BudgetResult<std::optional<int>> delay =
      co_await withBudget(inputs.delayTest(target->proxy), kNodeCheckLimit, {}, appClock());
  if (!delay.ok()) co_return timedOut;
  if (!*delay.value || **delay.value < 1)
    co_return diagnosticRow(id, DiagnosticStatus::failed, QStringLiteral("当前节点无法连通"), QStringLiteral("所选节点没有响应"),
                  QStringLiteral("请尝试切换到其他节点，或检查网络环境是否允许此类连接"));
  co_return diagnosticRow(id, DiagnosticStatus::passed, title, QStringLiteral("当前节点延迟 %1ms").arg(**delay.value));
}

DiagnosticFinding portConflict(int port) {
  const QString id = QStringLiteral("port_conflict");
  const QString title = QStringLiteral("端口检测");
  if (port <= 0) return diagnosticRow(id, DiagnosticStatus::skipped, title, QStringLiteral("未配置代理端口"));
  QTcpServer probe;
  if (probe.listen(QHostAddress::LocalHost, quint16(port))) {
    probe.close();
    return diagnosticRow(id, DiagnosticStatus::passed, title, QStringLiteral("端口 %1 可用").arg(port));
  }
  return diagnosticRow(id, DiagnosticStatus::failed, QStringLiteral("端口 %1 被占用").arg(port),
             QStringLiteral("该端口已被占用，可能导致启动失败"),
             QStringLiteral("请关闭占用该端口的程序，或在「设置 → 高级设置 → 基本配置 → 端口」中更换代理端口"));
}

// While stopped: another program's dead desktop proxy first, then the
// proxy variables.
QCoro::Task<DiagnosticFinding> systemProxyStopped(DiagnosisInputs inputs) {
  if (inputs.residualProxy) {
    auto probing = inputs.residualProxy();
    const ResidualProxyFinding found = co_await std::move(probing);
    if (found.state == ConflictState::residualThirdParty) {
      DiagnosticFinding f = diagnosticRow(QStringLiteral("system_proxy"), DiagnosticStatus::warning,
                                QStringLiteral("系统代理被其他程序占用"),
                                QStringLiteral("系统代理仍指向 %1:%2，但该端口没有程序在监听，网页将无法打开。可能是其他代理软件退出时没有还原设置。")
                                    .arg(found.host.left(64))
                                    .arg(found.port),
                                QStringLiteral("点击「撤销代理占用」恢复系统代理设置"));
      f.actionLabel = QStringLiteral("撤销代理占用");
      f.action = inputs.clearResidualProxy;
      co_return f;
    }
  }
  co_return systemProxyEnvironmentFinding();
}

DiagnosticFinding systemProxy(const DiagnosisInputs& inputs) {
  const QString id = QStringLiteral("system_proxy");
  const QString title = QStringLiteral("系统代理");
  if (read(inputs.tunReallyEnabled, false))
    return diagnosticRow(id, DiagnosticStatus::passed, title, QStringLiteral("已开启虚拟网卡 (TUN) 接管流量，无需系统代理"));
  // No PAC or group policy is reported on this desktop.
  const bool paused = read(inputs.trustedWifiPaused, false);
  // The desktop did not keep the proxy this app wrote (the dashboard's
  // "system settings restricted"): not "managed by this app".
  if (!paused && read(inputs.systemProxySetting, false) && read(inputs.systemProxyUnconfirmed, false))
    return diagnosticRow(id, DiagnosticStatus::warning, QStringLiteral("系统代理未生效（系统设置受限）"),
                         QStringLiteral("已请求设置系统代理，但系统设置没有保留本应用的代理，网页流量可能不经过本应用。"),
                         QStringLiteral("在仪表盘开启虚拟网卡（TUN），或在系统设置中检查网络代理，或上传诊断日志给客服排查"));
  if (!paused) return diagnosticRow(id, DiagnosticStatus::passed, title, QStringLiteral("核心运行中，代理由本应用管理"));
  if (read(inputs.systemProxyUnconfirmed, false))
    return diagnosticRow(id, DiagnosticStatus::warning, QStringLiteral("可信 Wi‑Fi 暂停中，但系统代理状态未确认"),
               QStringLiteral("已命中可信网络并请求停用系统代理，但操作系统未确认代理已清除。"),
               QStringLiteral("可点击停止连接（停止时会再次清除系统代理），或在系统设置中检查代理，或上传诊断日志给客服排查"));
  return diagnosticRow(id, DiagnosticStatus::passed, QStringLiteral("可信 Wi‑Fi 暂停中"),
             QStringLiteral("已命中可信网络，已请求停用系统代理（未确认实际出站路径）"));
}

DiagnosticFinding tunMode(const DiagnosisInputs& inputs) {
  if (!read(inputs.isStarted, false))
    return diagnosticRow(QStringLiteral("tun_mode"), DiagnosticStatus::passed, QStringLiteral("TUN 模式"), QStringLiteral("已启用"));
  return tunModeFinding(read(inputs.tunReallyEnabled, false));
}

QString coreHint() { return QString(); }  // no security product is detected on this desktop

QCoro::Task<DiagnosticFinding> coreIpcLiveness(DiagnosisInputs inputs) {
  const QString id = QStringLiteral("core_ipc_liveness");
  const QString title = QStringLiteral("核心 IPC 通信");
  auto failedRow = [&](const QString& heading, const QString& detail, const QString& suggestion) {
    DiagnosticFinding f = diagnosticRow(id, DiagnosticStatus::failed, heading, detail, suggestion);
    f.actionLabel = QStringLiteral("重启核心");
    std::function<void()> restart = inputs.restartCore;
    f.action = [restart] {
      try {
        if (restart) restart();
      } catch (...) {
        appLog(QStringLiteral("[core-ipc-check] userManualRetry failed: %1")
                   .arg(describeException(std::current_exception())),
               LogLevel::warning);
      }
    };
    return f;
  };
  bool linked = false;
  try {
    linked = inputs.coreLinked && inputs.coreLinked();
  } catch (...) {
    appLog(QStringLiteral("[core-ipc-check] isCompleted read failed: %1")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
    co_return diagnosticRow(id, DiagnosticStatus::skipped, title, QStringLiteral("无法读取 IPC 状态"));
  }
  if (!linked)
    co_return failedRow(QStringLiteral("核心未连接"), QStringLiteral("核心 IPC 通道尚未建立(可能 helper 未启动或 core 进程异常)"),
                        QStringLiteral("点击右侧\"重启核心\";若仍无效,请重启应用") + coreHint());
  const BudgetResult<QString> memory = co_await withBudget(inputs.coreMemory(), kCoreMemoryProbeLimit, {}, appClock());
  if (memory.timedOut()) {
    appLog(QStringLiteral("[core-ipc-check] getMemory probe timeout (1.5s): no answer"), LogLevel::warning);
    co_return failedRow(QStringLiteral("核心通信无响应"), QStringLiteral("1.5 秒内未拿到核心响应,可能核心进程卡住"),
                        QStringLiteral("点击右侧\"重启核心\"") + coreHint());
  }
  if (!memory.ok()) {
    appLog(QStringLiteral("[core-ipc-check] getMemory probe failed: %1").arg(memory.errorMessage), LogLevel::warning);
    co_return failedRow(QStringLiteral("核心通信异常"), QStringLiteral("探测核心时发生错误:%1").arg(memory.errorMessage.left(200)),
                        QStringLiteral("点击右侧\"重启核心\""));
  }
  const QString text = memory.value->trimmed();
  const qint64 bytes = text.isEmpty() ? 0 : text.toLongLong();
  if (bytes > 0) co_return diagnosticRow(id, DiagnosticStatus::passed, title, QStringLiteral("响应正常"));
  co_return failedRow(QStringLiteral("核心无响应"), QStringLiteral("核心 IPC 探测返回 0(getMemory)"), QStringLiteral("点击右侧\"重启核心\""));
}

DiagnosticFinding notOnThisDesktop(const QString& id, const QString& title) {
  return diagnosticRow(id, DiagnosticStatus::skipped, title, QStringLiteral("本平台不适用"));
}

bool isSet(const char* lower, const char* upper) {
  // The upper-case name is read only when the lower-case one is unset.
  const QByteArray value = qEnvironmentVariableIsSet(lower) ? qgetenv(lower) : qgetenv(upper);
  return !value.isEmpty();
}

}  // namespace

DiagnosticFinding systemProxyEnvironmentFinding() {
  if (isSet("http_proxy", "HTTP_PROXY") || isSet("https_proxy", "HTTPS_PROXY"))
    return diagnosticRow(QStringLiteral("system_proxy"), DiagnosticStatus::warning, QStringLiteral("检测到系统代理环境变量"),
               QStringLiteral("系统设置了 HTTP/HTTPS 代理环境变量"), QStringLiteral("如果连接异常，请检查是否有其他代理软件正在运行"));
  return diagnosticRow(QStringLiteral("system_proxy"), DiagnosticStatus::passed, QStringLiteral("系统代理"),
             QStringLiteral("未检测到残留设置"));
}

DiagnosticFinding tunModeFinding(bool effective) {
  if (effective)
    return diagnosticRow(QStringLiteral("tun_mode"), DiagnosticStatus::passed, QStringLiteral("TUN 模式"), QStringLiteral("已启用且正常运行"));
  return diagnosticRow(QStringLiteral("tun_mode"), DiagnosticStatus::warning, QStringLiteral("TUN 模式未能正常启用"),
             QStringLiteral("您已开启 TUN 模式，但实际未能生效，已自动回退到普通代理模式"),
             QStringLiteral("请尝试以管理员身份运行应用，或检查安全软件是否阻止了虚拟网卡"));
}

DiagnosticFinding coreErrorFinding(const QList<Log>& logs, qint64 nowMs) {
  const QString id = QStringLiteral("core_errors");
  enum Kind { tun, port, permission, dns, other, kinds };
  static const QStringList kWords[other] = {
      {QStringLiteral("tun"), QStringLiteral("wintun"), QStringLiteral("create adapter"), QStringLiteral("utun")},
      {QStringLiteral("bindaddr"), QStringLiteral("already in use"), QStringLiteral("bindaddress")},
      {QStringLiteral("access denied"), QStringLiteral("permission"), QStringLiteral("elevated")},
      {QStringLiteral("dns"), QStringLiteral("resolve")}};
  static const QString kLabels[kinds] = {QStringLiteral("TUN/虚拟网卡相关"), QStringLiteral("端口占用"),
                                         QStringLiteral("权限不足"), QStringLiteral("DNS 相关"), QStringLiteral("其他")};
  bool seen[kinds] = {};
  int count = 0;
  const qint64 since = nowMs - std::chrono::milliseconds(kCoreErrorWindow).count();
  for (const Log& entry : logs) {
    if (entry.logLevel != LogLevel::error) continue;
    const QDateTime at = QDateTime::fromString(entry.dateTime, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!at.isValid() || at.toMSecsSinceEpoch() <= since) continue;
    ++count;
    const QString text = entry.payload.toLower();
    int kind = other;
    for (int k = 0; k < other && kind == other; ++k)
      for (const QString& word : kWords[k])
        if (text.contains(word)) {
          kind = k;
          break;
        }
    seen[kind] = true;
  }
  if (count == 0)
    return diagnosticRow(id, DiagnosticStatus::passed, QStringLiteral("核心运行状态"), QStringLiteral("最近无错误日志"));
  QStringList labels;
  for (int k = 0; k < kinds; ++k)
    if (seen[k]) labels << kLabels[k];
  QString suggestion = QStringLiteral("核心运行遇到问题，如持续出现请联系客服");
  if (seen[tun]) suggestion = QStringLiteral("请尝试以管理员身份运行应用，或检查安全软件是否阻止了虚拟网卡创建");
  else if (seen[port]) suggestion = QStringLiteral("代理端口可能被其他程序占用，请尝试在「设置 → 高级设置 → 基本配置 → 端口」中更换端口");
  else if (seen[permission]) suggestion = QStringLiteral("应用权限不足，请尝试以管理员身份运行");
  return diagnosticRow(id, DiagnosticStatus::warning, QStringLiteral("核心运行日志中存在错误"),
             QStringLiteral("最近 60 秒内发现 %1 条错误 (%2)").arg(count).arg(labels.join(QStringLiteral("、"))), suggestion);
}

DiagnosticFinding timeDriftFinding(const TimeReference& reference, qint64 nowMs) {
  const QString id = QStringLiteral("time_drift");
  const QString title = QStringLiteral("系统时间");
  if (!reference.offsetMs || !reference.fetchedAtMs)
    return diagnosticRow(id, DiagnosticStatus::skipped, title, QStringLiteral("暂无服务器时间参考数据"));
  if (nowMs - *reference.fetchedAtMs > kTimeReferenceAgeMs)
    return diagnosticRow(id, DiagnosticStatus::skipped, title, QStringLiteral("参考数据已过期，下次联网后自动更新"));
  const qint64 off = std::llabs(*reference.offsetMs);
  if (off > kTimeDriftLimitMs)
    return diagnosticRow(id, DiagnosticStatus::failed, QStringLiteral("系统时间偏差较大"),
               QStringLiteral("您的设备时间与标准时间相差约 %1 分钟").arg((off + 59'999) / 60'000),
               QStringLiteral("请在系统设置中开启自动同步时间，校正后重试"));
  return diagnosticRow(id, DiagnosticStatus::passed, title, QStringLiteral("正常"));
}

DiagnosticFinding networkTypeFinding(const QStringList& kinds) {
  const QString id = QStringLiteral("network_type");
  if (kinds.isEmpty() || (kinds.size() == 1 && kinds.first() == QLatin1String("none")))
    return diagnosticRow(id, DiagnosticStatus::failed, QStringLiteral("未检测到网络连接"), QStringLiteral("设备当前没有可用的网络"),
               QStringLiteral("请检查 Wi-Fi 或移动数据是否已开启"));
  QStringList names;
  for (const QString& kind : kinds) {
    if (kind == QLatin1String("wifi")) names << QStringLiteral("Wi-Fi");
    else if (kind == QLatin1String("ethernet")) names << QStringLiteral("有线网络");
    else if (kind == QLatin1String("mobile")) names << QStringLiteral("移动数据");
    else if (kind == QLatin1String("vpn")) names << QStringLiteral("VPN");
  }
  return diagnosticRow(id, DiagnosticStatus::passed, QStringLiteral("网络连接"),
             names.isEmpty() ? QStringLiteral("已连接") : names.join(QStringLiteral(" + ")));
}

bool isRetriedNetworkCheck(const QString& id) {
  return id == QLatin1String("dns_resolution") || id == QLatin1String("api_connectivity") ||
         id == QLatin1String("node_connectivity");
}

DiagnosticChecks buildCheckCatalogue(const DiagnosisInputs& in) {
  DiagnosticChecks out;
  auto add = [&out](QString id, QString title, Check::Body body, std::function<bool()> applies = {}) {
    const int order = int(out.size() + 1) * 10;
    out << std::make_shared<Check>(std::move(id), std::move(title), order, std::move(body), std::move(applies));
  };
  add(QStringLiteral("time_drift"), QStringLiteral("系统时间"),
      [in] { return ready(timeDriftFinding(read(in.timeReference, TimeReference{}), appClock().nowMs())); });
  add(QStringLiteral("network_type"), QStringLiteral("网络连接"),
      [in] { return ready(networkTypeFinding(read(in.connectionKinds, QStringList()))); });
  add(QStringLiteral("vpn_conflict"), QStringLiteral("VPN 环境"), [in] {
    const DiagnosticFinding clear = diagnosticRow(QStringLiteral("vpn_conflict"), DiagnosticStatus::passed, QStringLiteral("VPN 环境"),
                                        QStringLiteral("未检测到系统级 VPN 占用"));
    if (read(in.isStarted, false) || !read(in.connectionKinds, QStringList()).contains(QStringLiteral("vpn")))
      return ready(clear);
    return ready(diagnosticRow(QStringLiteral("vpn_conflict"), DiagnosticStatus::warning, QStringLiteral("检测到其他 VPN 正在运行"),
                     QStringLiteral("系统层面有 VPN 连接处于活动状态，可能是 WireGuard、OpenVPN 等系统级 VPN 配置。"),
                     QStringLiteral("建议先关闭其他 VPN 后再使用本应用。")));
  });
  add(QStringLiteral("dns_resolution"), QStringLiteral("DNS 解析"),
      [in] { return dnsResolution(read(in.serverAddresses, QStringList())); });
  add(QStringLiteral("api_connectivity"), QStringLiteral("API 连通性"), [in] {
    ApiConnectivityPorts ports;
    ports.hosts = in.serverAddresses;
    ports.trustedWifiPaused = in.trustedWifiPaused;
    ports.probe = in.apiProbe;
    ports.runningConflicts = in.runningConflicts;
    ports.sessionInvalidated = in.sessionInvalidated;
    ports.openConflictGuide = in.openConflictGuide;
    if (!ports.probe)
      return ready(diagnosticRow(QStringLiteral("api_connectivity"), DiagnosticStatus::skipped, QStringLiteral("API 连通性"),
                       QStringLiteral("没有可用的服务器地址")));
    return apiConnectivityCheck(std::move(ports));
  });
  add(QStringLiteral("node_connectivity"), QStringLiteral("节点连通性"), [in] { return nodeConnectivity(in); });
  add(QStringLiteral("port_conflict"), QStringLiteral("端口检测"), [in] { return ready(portConflict(read(in.mixedPort, 0))); },
      [in] { return !read(in.isStarted, false); });
  add(QStringLiteral("helper_port_occupancy"), QStringLiteral("助手服务端口"),
      [] { return ready(notOnThisDesktop(QStringLiteral("helper_port_occupancy"), QStringLiteral("助手服务端口"))); },
      [] { return false; });
  add(QStringLiteral("system_proxy"), QStringLiteral("系统代理"), [in] {
    if (!read(in.isStarted, false)) return systemProxyStopped(in);
    return ready(systemProxy(in));
  });
  add(QStringLiteral("tun_mode"), QStringLiteral("TUN 模式"), [in] { return ready(tunMode(in)); },
      [in] { return read(in.tunConfigured, false); });
  add(QStringLiteral("core_errors"), QStringLiteral("核心运行状态"),
      [in] { return ready(coreErrorFinding(read(in.appLogs, QList<Log>()), appClock().nowMs())); });
  add(QStringLiteral("core_binary_verdict"), QStringLiteral("核心可执行文件指纹"), [in]() -> QCoro::Task<DiagnosticFinding> {
    const DiagnosticFinding unfinished = diagnosticRow(QStringLiteral("core_binary_verdict"), DiagnosticStatus::skipped,
                                             QStringLiteral("核心可执行文件指纹"), QStringLiteral("本次未能完成核心文件指纹检查"));
    if (!in.coreFingerprint) co_return unfinished;
    try {
      auto inspecting = in.coreFingerprint();
      co_return coreBinaryVerdictFinding(co_await std::move(inspecting));
    } catch (...) {
      appLog(QStringLiteral("[core-fp] inspect failed: %1").arg(describeException(std::current_exception())),
             LogLevel::warning);
      co_return unfinished;
    }
  });
  add(QStringLiteral("core_ipc_liveness"), QStringLiteral("核心 IPC 通信"), [in] { return coreIpcLiveness(in); });
  add(QStringLiteral("macos_core_authorization"), QStringLiteral("macOS 核心授权状态"),
      [] { return ready(notOnThisDesktop(QStringLiteral("macos_core_authorization"), QStringLiteral("macOS 核心授权状态"))); },
      [] { return false; });
  return out;
}

}  // namespace quorvex
