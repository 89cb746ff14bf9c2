/*
 * Builds the catalogue of diagnostic checks and holds most of their bodies. buildCheckCatalogue
 * wraps each body in a Check; when run, the body reads the client through the callbacks in
 * DiagnosisInputs and answers with one DiagnosticFinding. The read helper turns an unset or
 * throwing callback into a fallback, and Check::run turns what still escapes a body into a skipped
 * row, so one broken check does not end the others. Waits for a DNS, node or core memory answer
 * are bounded by withBudget. Texts travel in pairs: a Chinese one for support and a localized one
 * for the screen.
 */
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
#include "l10n/localized_message.h"

namespace quorvex {

// Each text pair is spread over the finding's plain and shown fields. Without a suggestion those
// two fields keep their defaults, and a button comes only through setFindingAction.
DiagnosticFinding diagnosticRow(const QString& id, DiagnosticStatus status, const FindingText& title,
                                const FindingText& detail, std::optional<FindingText> suggestion) {
  DiagnosticFinding f;
  f.id = id;
  f.status = status;
  f.title = title.support;
  f.shownTitle = title.shown;
  f.detail = detail.support;
  f.shownDetail = detail.shown;
  if (suggestion) {
    f.suggestion = suggestion->support;
    f.shownSuggestion = suggestion->shown;
  }
  return f;
}

// The same arguments fill both languages, so the placeholders must mean the same in each: "端口 {x}
// 可用" and "Port {x} is free" both take the port as {x}.
FindingText findingText(const char* chinese, const char* english, const char* key, const QStringList& args) {
  return {fillPlaceholders(QString::fromUtf8(chinese), args), localizedMessage(english, key, args)};
}

// The label and its action are set together, and a second call replaces both. The action is stored
// here, not run.
void setFindingAction(DiagnosticFinding& finding, const FindingText& label, std::function<void()> action) {
  finding.actionLabel = label.support;
  finding.shownActionLabel = label.shown;
  finding.action = std::move(action);
}

// Both halves are joined from the same names and differ only in the separator. A caller whose
// names are themselves translated has to take just the half that fits, as coreErrorFinding does.
FindingText listText(const QStringList& names) {
  return {names.join(QStringLiteral("、")), names.join(localizedMessage("、", "findingListSeparator"))};
}

namespace {

FindingText skippedOnError() {
  return {QStringLiteral("检测时出现异常，已跳过"), localizedMessage("The check ran into an error and was skipped", "findingSkippedOnError")};
}

// A check made of its identifier, title, order and body.
class Check : public DiagnosticCheck {
 public:
  using Body = std::function<QCoro::Task<DiagnosticFinding>()>;
  // An empty applies function means that the check has no condition.
  Check(QString id, FindingText title, int order, Body body, std::function<bool()> applies = {})
      : id_(std::move(id)), title_(std::move(title)), order_(order), body_(std::move(body)),
        applies_(std::move(applies)) {}
  QString id() const override { return id_; }
  QString title() const override { return title_.support; }
  QString shownTitle() const override { return title_.shown.value_or(title_.support); }
  int order() const override { return order_; }
  // A condition that throws counts as not applying, so the check is left out instead of failing
  // the selection.
  bool applies() override {
    try {
      return !applies_ || applies_();
    } catch (...) {
      return false;
    }
  }
  // The coroutine works with members of this object after it resumes, so the Check must stay alive
  // until the task has ended.
  QCoro::Task<DiagnosticFinding> run() override {
    try {
      // The body is called inside the try because it may throw before it has made a task at all;
      // that case gives the same skipped row as a throw while awaiting.
      auto running = body_();
      co_return co_await std::move(running);
    } catch (...) {
      appLog(QStringLiteral("[diagnostic] %1 check threw, skipping: %2")
                 .arg(id_, describeException(std::current_exception())),
             LogLevel::warning);
      co_return diagnosticRow(id_, DiagnosticStatus::skipped, title_, skippedOnError());
    }
  }

 private:
  QString id_;
  FindingText title_;
  int order_;
  Body body_;
  std::function<bool()> applies_;
};

// Makes an input optional for the bodies: unset and throwing callbacks look alike to the caller.
// Where the two must be told apart, as with coreLinked in coreIpcLiveness, the callback is called
// directly.
template <class T>
T read(const std::function<T()>& input, T fallback) {
  if (!input) return fallback;
  try {
    return input();
  } catch (...) {
    return fallback;
  }
}

// Fits a finding that needs no waiting into the Body type. The finding is computed before this
// coroutine starts, so an error in computing it comes out of the body call itself.
QCoro::Task<DiagnosticFinding> ready(DiagnosticFinding finding) { co_return finding; }


// ---- the bodies -------------------------------------------------------

FindingText noServerAddress() {
  return findingText("没有可用的服务器地址", "No server address is available", "findingNoServerAddress");
}

// Looks up the first address only; the rest of the list plays no part here. An empty list is
// skipped, not failed, since nothing was tested.
QCoro::Task<DiagnosticFinding> dnsResolution(QStringList hosts) {
  const QString id = QStringLiteral("dns_resolution");
  const FindingText title = findingText("DNS 解析", "DNS lookup", "findingDnsTitle");
  if (hosts.isEmpty()) co_return diagnosticRow(id, DiagnosticStatus::skipped, title, noServerAddress());
  const QString host = hosts.first();
  auto lookup = [host]() -> QCoro::Task<QHostInfo> {
    Completer<QHostInfo> answered;
    // The application object as context brings the answer back on its thread. The callback holds
    // its own copy of the completer, so an answer arriving after the limit does not reach into
    // variables of a coroutine that has ended.
    QHostInfo::lookupHost(host, QCoreApplication::instance(),
                          [answered](const QHostInfo& answer) mutable { answered.complete(answer); });
    co_return co_await answered.task();
  };
  const BudgetResult<QHostInfo> resolved = co_await withBudget(lookup(), kDnsCheckLimit, {}, appClock());
  // Passing takes three things: the lookup finished within the limit, it reported no error, and it
  // brought at least one address.
  if (resolved.ok() && resolved.value->error() == QHostInfo::NoError && !resolved.value->addresses().isEmpty())
    co_return diagnosticRow(id, DiagnosticStatus::passed, title, findingText("正常", "Normal", "findingNormal"));
  const FindingText failed = findingText("DNS 解析失败", "DNS lookup failed", "findingDnsFailed");
  // Neither finished nor timed out means that the lookup task itself failed. A timeout and an
  // answer without addresses share the row after this one.
  if (!resolved.ok() && !resolved.timedOut())
    co_return diagnosticRow(id, DiagnosticStatus::failed, failed,
                            findingText("域名解析过程中遇到问题", "Something went wrong while looking up the domain name", "findingDnsError"),
                            findingText("请检查网络连接是否正常", "Please check that the network connection works", "findingDnsErrorAdvice"));
  co_return diagnosticRow(id, DiagnosticStatus::failed, failed,
                          findingText("无法解析服务器域名", "The server's domain name could not be looked up", "findingDnsUnresolved"),
                          findingText("请尝试切换到其他网络，或将 DNS 设置为 223.5.5.5 后重试",
                                      "Try another network, or set the DNS server to 223.5.5.5 and try again", "findingDnsUnresolvedAdvice"));
}

// Measures the delay of the line the client uses now. The inputs are taken by value because the
// coroutine suspends while measuring.
QCoro::Task<DiagnosticFinding> nodeConnectivity(DiagnosisInputs inputs) {
  const QString id = QStringLiteral("node_connectivity");
  const FindingText title = findingText("节点连通性", "Node connectivity", "findingNodeTitle");
  // Unset or throwing, the callback reads as no group. A group without a line is a separate case
  // below, with its own wording.
  const std::optional<NodeTarget> target = read<std::optional<NodeTarget>>(inputs.nodeTarget, std::nullopt);
  if (!target)
    co_return diagnosticRow(id, DiagnosticStatus::skipped, title,
                            findingText("当前没有可用的代理组", "There is no proxy group right now", "findingNodeNoGroup"));
  appLog(QStringLiteral("[node-connectivity] target group=%1 proxy=%2").arg(target->group, target->proxy));
  if (target->proxy.isEmpty())
    co_return diagnosticRow(id, DiagnosticStatus::skipped, title,
                            findingText("未选择代理节点", "No proxy node is chosen", "findingNodeNoneChosen"));
  // Built ahead because two exits share it: no delay test to run, and a test that brought no
  // result within its budget, whether through the limit or an error.
  const DiagnosticFinding timedOut = diagnosticRow(
      id, DiagnosticStatus::failed, findingText("节点连通性测试超时", "The node connectivity test timed out", "findingNodeTimedOut"),
      findingText("测试请求未能在限定时间内完成", "The test request did not finish in the time allowed", "findingNodeTimedOutDetail"),
      findingText("当前网络环境可能不稳定，请稍后重试或切换节点",
                  "The network may be unstable right now; try again later or switch nodes", "findingNodeTimedOutAdvice"));
  if (!inputs.delayTest) co_return timedOut;
  const BudgetResult<std::optional<int>> delay =
      co_await withBudget(inputs.delayTest(target->proxy), kNodeCheckLimit, {}, appClock());
  if (!delay.ok()) co_return timedOut;
  // The first dereference takes the budget's value, the second the delay inside it. No delay and
  // anything below 1 both mean that the node did not answer, so 0 is never shown as a measured
  // time.
  if (!*delay.value || **delay.value < 1)
    co_return diagnosticRow(id, DiagnosticStatus::failed,
                            findingText("当前节点无法连通", "The current node cannot be reached", "findingNodeDown"),
                            findingText("所选节点没有响应", "The chosen node does not answer", "findingNodeDownDetail"),
                            findingText("请尝试切换到其他节点，或检查网络环境是否允许此类连接",
                                        "Try another node, or check whether this network allows such connections", "findingNodeDownAdvice"));
  co_return diagnosticRow(id, DiagnosticStatus::passed, title,
                          findingText("当前节点延迟 {x}ms", "Current node delay {x} ms", "findingNodeDelay", {QString::number(**delay.value)}));
}

// Tests the port by listening on it for a moment, which finds any holder without having to know
// which program it is.
DiagnosticFinding portConflict(int port) {
  const QString id = QStringLiteral("port_conflict");
  const FindingText title = findingText("端口检测", "Port check", "findingPortTitle");
  // Port 0 must not reach listen: the system would pick some free port and the check would pass
  // without testing anything.
  if (port <= 0)
    return diagnosticRow(id, DiagnosticStatus::skipped, title,
                         findingText("未配置代理端口", "No proxy port is configured", "findingPortNone"));
  const QString number = QString::number(port);
  QTcpServer probe;
  if (probe.listen(QHostAddress::LocalHost, quint16(port))) {
    // The port is let go before the row is returned, so a start right after the check finds it
    // free.
    probe.close();
    return diagnosticRow(id, DiagnosticStatus::passed, title,
                         findingText("端口 {x} 可用", "Port {x} is free", "findingPortFree", {number}));
  }
  return diagnosticRow(id, DiagnosticStatus::failed, findingText("端口 {x} 被占用", "Port {x} is in use", "findingPortTaken", {number}),
                       findingText("该端口已被占用，可能导致启动失败", "The port is taken by something else, which may make the start fail",
                                   "findingPortTakenDetail"),
                       findingText("请关闭占用该端口的程序，或在「设置 → 高级设置 → 基本配置 → 端口」中更换代理端口",
                                   "Close the program holding the port, or change the proxy port in \"Settings → Advanced → Basic configuration → Port\"",
                                   "findingPortTakenAdvice"));
}

// While stopped: another program's dead desktop proxy first, then the
// proxy variables.
QCoro::Task<DiagnosticFinding> systemProxyStopped(DiagnosisInputs inputs) {
  // Without this input only the environment variables are looked at. An error while probing is not
  // caught here and becomes the skipped row of Check::run.
  if (inputs.residualProxy) {
    auto probing = inputs.residualProxy();
    const ResidualProxyFinding found = co_await std::move(probing);
    // Only a dead proxy of another program ends the check here; any other state falls through to
    // the variables.
    if (found.state == ConflictState::residualThirdParty) {
      DiagnosticFinding f = diagnosticRow(
          QStringLiteral("system_proxy"), DiagnosticStatus::warning,
          findingText("系统代理被其他程序占用", "The system proxy is held by another program", "findingResidualTitle"),
          findingText("系统代理仍指向 {x}:{y}，但该端口没有程序在监听，网页将无法打开。可能是其他代理软件退出时没有还原设置。",
                      "The system proxy still points at {x}:{y}, but nothing listens on that port, so pages will not open. Another proxy program probably did not restore the setting when it quit.",
                      "findingResidualDetail", {found.host.left(64), QString::number(found.port)}),
          findingText("点击「撤销代理占用」恢复系统代理设置", "Press \"Release the proxy\" to restore the system proxy settings",
                      "findingResidualAdvice"));
      // The button runs the clearResidualProxy input; nothing is changed by the check itself.
      setFindingAction(f, findingText("撤销代理占用", "Release the proxy", "findingResidualAction"), inputs.clearResidualProxy);
      co_return f;
    }
  }
  co_return systemProxyEnvironmentFinding();
}

FindingText systemProxyTitle() { return findingText("系统代理", "System proxy", "findingSystemProxyTitle"); }

// The order of the cases decides the row. Effective TUN comes first and makes the proxy state
// irrelevant; then an active client whose proxy setting did not hold; then an active client in
// order; the two paused rows come last. For example, not paused with the setting on and
// unconfirmed gives the restricted warning, while the setting off and unconfirmed gives the passed
// row.
DiagnosticFinding systemProxy(const DiagnosisInputs& inputs) {
  const QString id = QStringLiteral("system_proxy");
  if (read(inputs.tunReallyEnabled, false))
    return diagnosticRow(id, DiagnosticStatus::passed, systemProxyTitle(),
                         findingText("已开启虚拟网卡 (TUN) 接管流量，无需系统代理",
                                     "The virtual network card (TUN) carries the traffic; no system proxy is needed", "findingSystemProxyTun"));
  // No PAC or group policy is reported on this desktop.
  const bool paused = read(inputs.trustedWifiPaused, false);
  // The desktop did not keep the proxy this app wrote (the dashboard's
  // "system settings restricted"): not "managed by this app".
  if (!paused && read(inputs.systemProxySetting, false) && read(inputs.systemProxyUnconfirmed, false))
    return diagnosticRow(
        id, DiagnosticStatus::warning,
        findingText("系统代理未生效（系统设置受限）", "The system proxy is not in effect (system settings restricted)", "findingSystemProxyRestricted"),
        findingText("已请求设置系统代理，但系统设置没有保留本应用的代理，网页流量可能不经过本应用。",
                    "The system proxy was requested, but the system settings did not keep this app's proxy, so web traffic may not pass through this app.",
                    "findingSystemProxyRestrictedDetail"),
        findingText("在仪表盘开启虚拟网卡（TUN），或在系统设置中检查网络代理，或上传诊断日志给客服排查",
                    "Turn on the virtual network card (TUN) on the dashboard, check the network proxy in the system settings, or upload a diagnostic log for support",
                    "findingSystemProxyRestrictedAdvice"));
  if (!paused)
    return diagnosticRow(id, DiagnosticStatus::passed, systemProxyTitle(),
                         findingText("核心运行中，代理由本应用管理", "The core is running and this app manages the proxy", "findingSystemProxyManaged"));
  // From here on the client is paused, and the same input reads the other way round: it now says
  // that the removal of the proxy is unconfirmed, not its setting.
  if (read(inputs.systemProxyUnconfirmed, false))
    return diagnosticRow(
        id, DiagnosticStatus::warning,
        findingText("可信 Wi‑Fi 暂停中，但系统代理状态未确认", "Paused on a trusted Wi‑Fi, but the system proxy state is unconfirmed",
                    "findingSystemProxyPausedUnconfirmed"),
        findingText("已命中可信网络并请求停用系统代理，但操作系统未确认代理已清除。",
                    "A trusted network was matched and the system proxy was asked to turn off, but the system has not confirmed that the proxy is cleared.",
                    "findingSystemProxyPausedUnconfirmedDetail"),
        findingText("可点击停止连接（停止时会再次清除系统代理），或在系统设置中检查代理，或上传诊断日志给客服排查",
                    "You can stop the connection (stopping clears the system proxy again), check the proxy in the system settings, or upload a diagnostic log for support",
                    "findingSystemProxyPausedUnconfirmedAdvice"));
  return diagnosticRow(id, DiagnosticStatus::passed, findingText("可信 Wi‑Fi 暂停中", "Paused on a trusted Wi‑Fi", "findingSystemProxyPaused"),
                       findingText("已命中可信网络，已请求停用系统代理（未确认实际出站路径）",
                                   "A trusted network was matched and the system proxy was asked to turn off (the actual outbound path is unconfirmed)",
                                   "findingSystemProxyPausedDetail"));
}

FindingText tunTitle() { return findingText("TUN 模式", "TUN mode", "findingTunTitle"); }

// The catalogue runs this only when TUN is configured. While stopped there is no adapter to judge,
// so the configured setting alone passes; once started, the actual state counts.
DiagnosticFinding tunMode(const DiagnosisInputs& inputs) {
  if (!read(inputs.isStarted, false))
    return diagnosticRow(QStringLiteral("tun_mode"), DiagnosticStatus::passed, tunTitle(),
                         findingText("已启用", "On", "findingTunOn"));
  return tunModeFinding(read(inputs.tunReallyEnabled, false));
}

// Probes the core in two steps, the link and then a memory query used as a sign of life. Each
// failure has its own heading, and all of them share the restart button.
QCoro::Task<DiagnosticFinding> coreIpcLiveness(DiagnosisInputs inputs) {
  const QString id = QStringLiteral("core_ipc_liveness");
  const FindingText title = findingText("核心 IPC 通信", "Core IPC link", "findingIpcTitle");
  const FindingText restartAdvice = findingText("点击右侧\"重启核心\"", "Press \"Restart core\" on the right", "findingIpcRestartAdvice");
  // The reference captures hold because this closure is used only within the coroutine, whose
  // frame keeps id and inputs across the wait.
  auto failedRow = [&](const FindingText& heading, const FindingText& detail, const FindingText& suggestion) {
    DiagnosticFinding f = diagnosticRow(id, DiagnosticStatus::failed, heading, detail, suggestion);
    // The button can be pressed long after the coroutine has ended, so the action gets its own
    // copy of the restart function and no reference to inputs.
    std::function<void()> restart = inputs.restartCore;
    setFindingAction(f, findingText("重启核心", "Restart core", "findingIpcRestart"), [restart] {
      // An error in the restart is logged here and does not reach the code that runs the button's
      // action.
      try {
        if (restart) restart();
      } catch (...) {
        appLog(QStringLiteral("[core-ipc-check] userManualRetry failed: %1")
                   .arg(describeException(std::current_exception())),
               LogLevel::warning);
      }
    });
    return f;
  };
  bool linked = false;
  try {
    // An unset callback counts as not linked, while a throwing one gives the skipped row below: an
    // unreadable state is no proof of a broken link.
    linked = inputs.coreLinked && inputs.coreLinked();
  } catch (...) {
    appLog(QStringLiteral("[core-ipc-check] isCompleted read failed: %1")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
    co_return diagnosticRow(id, DiagnosticStatus::skipped, title,
                            findingText("无法读取 IPC 状态", "The IPC state could not be read", "findingIpcUnreadable"));
  }
  // No security product is detected on this desktop, so no hint follows
  // the advice.
  if (!linked)
    co_return failedRow(findingText("核心未连接", "The core is not connected", "findingIpcNotLinked"),
                        findingText("核心 IPC 通道尚未建立(可能 helper 未启动或 core 进程异常)",
                                    "The core's IPC channel is not established (the helper may not have started, or the core process failed)",
                                    "findingIpcNotLinkedDetail"),
                        findingText("点击右侧\"重启核心\";若仍无效,请重启应用",
                                    "Press \"Restart core\" on the right; if that does not help, restart the app", "findingIpcNotLinkedAdvice"));
  // The probe comes only after the link is known to stand, so a missing link is reported as such
  // and not as a timeout.
  const BudgetResult<QString> memory = co_await withBudget(inputs.coreMemory(), kCoreMemoryProbeLimit, {}, appClock());
  if (memory.timedOut()) {
    appLog(QStringLiteral("[core-ipc-check] getMemory probe timeout (1.5s): no answer"), LogLevel::warning);
    co_return failedRow(findingText("核心通信无响应", "The core does not answer", "findingIpcSilent"),
                        findingText("1.5 秒内未拿到核心响应,可能核心进程卡住",
                                    "No answer from the core within 1.5 seconds; the core process may be stuck", "findingIpcSilentDetail"),
                        restartAdvice);
  }
  // The log gets the whole message, the row only its first 200 characters.
  if (!memory.ok()) {
    appLog(QStringLiteral("[core-ipc-check] getMemory probe failed: %1").arg(memory.errorMessage), LogLevel::warning);
    co_return failedRow(findingText("核心通信异常", "The core link failed", "findingIpcFailed"),
                        findingText("探测核心时发生错误:{x}", "Probing the core failed: {x}", "findingIpcFailedDetail",
                                    {memory.errorMessage.left(200)}),
                        restartAdvice);
  }
  const QString text = memory.value->trimmed();
  // A text that is no number converts to 0, so an empty answer, "abc" and "0" all end in the last
  // row, while " 2048 " is trimmed to 2048 and passes. The size itself is not judged.
  const qint64 bytes = text.isEmpty() ? 0 : text.toLongLong();
  if (bytes > 0)
    co_return diagnosticRow(id, DiagnosticStatus::passed, title,
                            findingText("响应正常", "Answers normally", "findingIpcAnswers"));
  co_return failedRow(findingText("核心无响应", "The core gives no answer", "findingIpcZero"),
                      findingText("核心 IPC 探测返回 0(getMemory)", "The core's IPC probe returned 0 (getMemory)", "findingIpcZeroDetail"),
                      restartAdvice);
}

DiagnosticFinding notOnThisDesktop(const QString& id, const FindingText& title) {
  return diagnosticRow(id, DiagnosticStatus::skipped, title,
                       findingText("本平台不适用", "Does not apply on this platform", "findingNotThisPlatform"));
}

// A lower-case variable that is set but empty hides the upper-case one: http_proxy="" beside a
// filled HTTP_PROXY counts as not set.
bool isSet(const char* lower, const char* upper) {
  // The upper-case name is read only when the lower-case one is unset.
  const QByteArray value = qEnvironmentVariableIsSet(lower) ? qgetenv(lower) : qgetenv(upper);
  return !value.isEmpty();
}

}  // namespace

// One variable of either scheme is enough for the warning. The row has the identifier system_proxy
// because it stands in for that check while the client is stopped.
DiagnosticFinding systemProxyEnvironmentFinding() {
  if (isSet("http_proxy", "HTTP_PROXY") || isSet("https_proxy", "HTTPS_PROXY"))
    return diagnosticRow(
        QStringLiteral("system_proxy"), DiagnosticStatus::warning,
        findingText("检测到系统代理环境变量", "System proxy variables found", "findingProxyVariables"),
        findingText("系统设置了 HTTP/HTTPS 代理环境变量", "HTTP/HTTPS proxy environment variables are set", "findingProxyVariablesDetail"),
        findingText("如果连接异常，请检查是否有其他代理软件正在运行",
                    "If the connection misbehaves, check whether another proxy program is running", "findingProxyVariablesAdvice"));
  return diagnosticRow(QStringLiteral("system_proxy"), DiagnosticStatus::passed, systemProxyTitle(),
                       findingText("未检测到残留设置", "No leftover setting found", "findingSystemProxyClean"));
}

DiagnosticFinding tunModeFinding(bool effective) {
  if (effective)
    return diagnosticRow(QStringLiteral("tun_mode"), DiagnosticStatus::passed, tunTitle(),
                         findingText("已启用且正常运行", "On and working", "findingTunWorking"));
  return diagnosticRow(QStringLiteral("tun_mode"), DiagnosticStatus::warning,
                       findingText("TUN 模式未能正常启用", "TUN mode did not start properly", "findingTunFailed"),
                       findingText("您已开启 TUN 模式，但实际未能生效，已自动回退到普通代理模式",
                                   "You turned TUN mode on, but it did not take effect; the app fell back to the normal proxy mode",
                                   "findingTunFailedDetail"),
                       findingText("请尝试以管理员身份运行应用，或检查安全软件是否阻止了虚拟网卡",
                                   "Try running the app as administrator, or check whether security software blocks the virtual network card",
                                   "findingTunFailedAdvice"));
}

// Counts the error entries of the recent window and sorts each into one kind by its words. The
// count tells the entries and the labels tell the kinds, so two port errors and one DNS error read
// as 3 errors with two labels. The advice follows the most telling kind.
DiagnosticFinding coreErrorFinding(const QList<Log>& logs, qint64 nowMs) {
  const QString id = QStringLiteral("core_errors");
  // The values index kWords, labelOf and seen. A new kind goes before other, with its word list
  // and label at the same position; other equals the number of word lists and kinds the number of
  // labels.
  enum Kind { tun, port, permission, dns, other, kinds };
  // The words must be in lower case, since they are looked for in the lower-cased payload.
  static const QStringList kWords[other] = {
      {QStringLiteral("tun"), QStringLiteral("wintun"), QStringLiteral("create adapter"), QStringLiteral("utun")},
      {QStringLiteral("bindaddr"), QStringLiteral("already in use"), QStringLiteral("bindaddress")},
      {QStringLiteral("access denied"), QStringLiteral("permission"), QStringLiteral("elevated")},
      {QStringLiteral("dns"), QStringLiteral("resolve")}};
  const FindingText labelOf[kinds] = {
      findingText("TUN/虚拟网卡相关", "TUN / virtual network card", "findingCoreErrorTun"),
      findingText("端口占用", "port in use", "findingCoreErrorPort"),
      findingText("权限不足", "missing permission", "findingCoreErrorPermission"),
      findingText("DNS 相关", "DNS", "findingCoreErrorDns"),
      findingText("其他", "other", "findingCoreErrorOther")};
  bool seen[kinds] = {};
  int count = 0;
  // The messages below say 60 seconds in words, so a change to kCoreErrorWindow needs them changed
  // as well.
  const qint64 since = nowMs - std::chrono::milliseconds(kCoreErrorWindow).count();
  for (const Log& entry : logs) {
    if (entry.logLevel != LogLevel::error) continue;
    // The stamp carries no zone and is read as local time. An entry whose stamp does not parse is
    // left out, and one exactly at the edge of the window is too old.
    const QDateTime at = QDateTime::fromString(entry.dateTime, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!at.isValid() || at.toMSecsSinceEpoch() <= since) continue;
    ++count;
    const QString text = entry.payload.toLower();
    // The first list with a match wins, in the order of the enum: "tun: permission denied" counts
    // as a TUN error only, "bind: address already in use" as a port error. Without a match the
    // kind stays other.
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
    return diagnosticRow(id, DiagnosticStatus::passed, findingText("核心运行状态", "Core health", "findingCoreErrorsTitle"),
                         findingText("最近无错误日志", "No error in the recent log", "findingCoreErrorsNone"));
  QStringList labels, shownLabels;
  // Walking the kinds and not the entries lists each label once, in the same order whatever the
  // order of the log.
  for (int k = 0; k < kinds; ++k)
    if (seen[k]) {
      labels << labelOf[k].support;
      shownLabels << labelOf[k].shown.value_or(labelOf[k].support);
    }
  FindingText suggestion = findingText("核心运行遇到问题，如持续出现请联系客服",
                                       "The core ran into problems; if this keeps happening, contact support", "findingCoreErrorsAdvice");
  // With several kinds seen, TUN advice comes before port advice and port before permission. DNS
  // and other errors keep the general advice.
  if (seen[tun])
    suggestion = findingText("请尝试以管理员身份运行应用，或检查安全软件是否阻止了虚拟网卡创建",
                             "Try running the app as administrator, or check whether security software blocks creating the virtual network card",
                             "findingCoreErrorsTunAdvice");
  else if (seen[port])
    suggestion = findingText("代理端口可能被其他程序占用，请尝试在「设置 → 高级设置 → 基本配置 → 端口」中更换端口",
                             "Another program may hold the proxy port; try another port in \"Settings → Advanced → Basic configuration → Port\"",
                             "findingCoreErrorsPortAdvice");
  else if (seen[permission])
    suggestion = findingText("应用权限不足，请尝试以管理员身份运行", "The app lacks permission; try running it as administrator",
                             "findingCoreErrorsPermissionAdvice");
  const FindingText detail{
      QStringLiteral("最近 60 秒内发现 %1 条错误 (%2)").arg(count).arg(labels.join(QStringLiteral("、"))),
      pluralMessage(double(count), QStringLiteral("findingCoreErrorsCount"),
                    {QStringLiteral("1 error in the last 60 seconds ({y})"), {}, {},
                     QStringLiteral("{x} errors in the last 60 seconds ({y})")},
                    {listText(shownLabels).shown.value_or(QString())})};
  return diagnosticRow(id, DiagnosticStatus::warning,
                       findingText("核心运行日志中存在错误", "The core's log holds errors", "findingCoreErrorsFound"), detail, suggestion);
}

// Judges the clock by an offset measured earlier, so it needs no network itself. Both the offset
// and the time it was taken must be there; an old reference is skipped, since the clock may have
// been corrected since.
DiagnosticFinding timeDriftFinding(const TimeReference& reference, qint64 nowMs) {
  const QString id = QStringLiteral("time_drift");
  const FindingText title = findingText("系统时间", "System time", "findingTimeTitle");
  if (!reference.offsetMs || !reference.fetchedAtMs)
    return diagnosticRow(id, DiagnosticStatus::skipped, title,
                         findingText("暂无服务器时间参考数据", "No server time reference yet", "findingTimeNoReference"));
  if (nowMs - *reference.fetchedAtMs > kTimeReferenceAgeMs)
    return diagnosticRow(id, DiagnosticStatus::skipped, title,
                         findingText("参考数据已过期，下次联网后自动更新",
                                     "The reference is out of date; it updates by itself the next time the app is online",
                                     "findingTimeReferenceOld"));
  // The sign is dropped: a clock that runs ahead is as wrong as one that lags.
  const qint64 off = std::llabs(*reference.offsetMs);
  if (off > kTimeDriftLimitMs) {
    // Rounds up to whole minutes: 301'000 ms gives 360'999 / 60'000 = 6, and exactly 300'000 ms
    // gives 5.
    const qint64 minutes = (off + 59'999) / 60'000;
    return diagnosticRow(
        id, DiagnosticStatus::failed, findingText("系统时间偏差较大", "The system time is far off", "findingTimeDrift"),
        FindingText{QStringLiteral("您的设备时间与标准时间相差约 %1 分钟").arg(minutes),
                    pluralMessage(double(minutes), QStringLiteral("findingTimeDriftMinutes"),
                                  {QStringLiteral("Your device's time is about 1 minute off the standard time"), {}, {},
                                   QStringLiteral("Your device's time is about {x} minutes off the standard time")})},
        findingText("请在系统设置中开启自动同步时间，校正后重试",
                    "Turn on automatic time in the system settings and try again once it is correct", "findingTimeDriftAdvice"));
  }
  return diagnosticRow(id, DiagnosticStatus::passed, title, findingText("正常", "Normal", "findingNormal"));
}

DiagnosticFinding networkTypeFinding(const QStringList& kinds) {
  const QString id = QStringLiteral("network_type");
  // No kinds at all and the single kind "none" both mean offline. This covers a reading that
  // failed, as the catalogue passes an empty list then.
  if (kinds.isEmpty() || (kinds.size() == 1 && kinds.first() == QLatin1String("none")))
    return diagnosticRow(id, DiagnosticStatus::failed,
                         findingText("未检测到网络连接", "No network connection found", "findingNetworkNone"),
                         findingText("设备当前没有可用的网络", "The device has no network right now", "findingNetworkNoneDetail"),
                         findingText("请检查 Wi-Fi 或移动数据是否已开启", "Check that Wi-Fi or mobile data is on", "findingNetworkNoneAdvice"));
  QStringList names, shownNames;
  // A kind without a name here, such as "other", is dropped. {"wifi", "vpn"} reads "Wi-Fi + VPN",
  // while {"other"} leaves no names and reads just "Connected".
  for (const QString& kind : kinds) {
    FindingText name = QString();
    // Wi-Fi and VPN are written alike in both texts, so they carry no separate shown name and
    // value_or falls back to the support one.
    if (kind == QLatin1String("wifi")) name = QStringLiteral("Wi-Fi");
    else if (kind == QLatin1String("ethernet")) name = findingText("有线网络", "Wired network", "findingNetworkWired");
    else if (kind == QLatin1String("mobile")) name = findingText("移动数据", "Mobile data", "findingNetworkMobile");
    else if (kind == QLatin1String("vpn")) name = QStringLiteral("VPN");
    else continue;
    names << name.support;
    shownNames << name.shown.value_or(name.support);
  }
  const FindingText detail = names.isEmpty() ? findingText("已连接", "Connected", "findingNetworkConnected")
                                             : FindingText{names.join(QStringLiteral(" + ")), shownNames.join(QStringLiteral(" + "))};
  return diagnosticRow(id, DiagnosticStatus::passed, findingText("网络连接", "Network connection", "findingNetworkTitle"), detail);
}

// The texts must match the identifiers given in buildCheckCatalogue; a check renamed there would
// silently drop out of this group.
bool isRetriedNetworkCheck(const QString& id) {
  return id == QLatin1String("dns_resolution") || id == QLatin1String("api_connectivity") ||
         id == QLatin1String("node_connectivity");
}

// Nothing is checked while the list is built: each lambda keeps its own copy of the inputs and
// reads them when its check runs. The caller's struct may therefore go, but whatever its callbacks
// refer to must outlive the checks.
DiagnosticChecks buildCheckCatalogue(const DiagnosisInputs& in) {
  DiagnosticChecks out;
  auto add = [&out](QString id, FindingText title, Check::Body body, std::function<bool()> applies = {}) {
    // The order comes from the position, in steps of ten: the first check gets 10, the third 30. A
    // check inserted in the middle moves all later ones up.
    const int order = int(out.size() + 1) * 10;
    out << std::make_shared<Check>(std::move(id), std::move(title), order, std::move(body), std::move(applies));
  };
  add(QStringLiteral("time_drift"), findingText("系统时间", "System time", "findingTimeTitle"),
      [in] { return ready(timeDriftFinding(read(in.timeReference, TimeReference{}), appClock().nowMs())); });
  add(QStringLiteral("network_type"), findingText("网络连接", "Network connection", "findingNetworkTitle"),
      [in] { return ready(networkTypeFinding(read(in.connectionKinds, QStringList()))); });
  const FindingText vpnTitle = findingText("VPN 环境", "VPN environment", "findingVpnTitle");
  add(QStringLiteral("vpn_conflict"), vpnTitle, [in, vpnTitle] {
    const DiagnosticFinding clear =
        diagnosticRow(QStringLiteral("vpn_conflict"), DiagnosticStatus::passed, vpnTitle,
                      findingText("未检测到系统级 VPN 占用", "No system-wide VPN found", "findingVpnClear"));
    // While the client is started the check passes without reading the interfaces at all. A failed
    // reading gives an empty list and passes too.
    if (read(in.isStarted, false) || !read(in.connectionKinds, QStringList()).contains(QStringLiteral("vpn")))
      return ready(clear);
    return ready(diagnosticRow(
        QStringLiteral("vpn_conflict"), DiagnosticStatus::warning,
        findingText("检测到其他 VPN 正在运行", "Another VPN is running", "findingVpnRunning"),
        findingText("系统层面有 VPN 连接处于活动状态，可能是 WireGuard、OpenVPN 等系统级 VPN 配置。",
                    "A system-wide VPN connection is active, such as a WireGuard or OpenVPN configuration.", "findingVpnRunningDetail"),
        findingText("建议先关闭其他 VPN 后再使用本应用。", "Turn the other VPN off before using this app.", "findingVpnRunningAdvice")));
  });
  add(QStringLiteral("dns_resolution"), findingText("DNS 解析", "DNS lookup", "findingDnsTitle"),
      [in] { return dnsResolution(read(in.serverAddresses, QStringList())); });
  add(QStringLiteral("api_connectivity"), findingText("API 连通性", "API connectivity", "findingApiTitle"), [in] {
    ApiConnectivityPorts ports;
    ports.hosts = in.serverAddresses;
    ports.trustedWifiPaused = in.trustedWifiPaused;
    ports.probe = in.apiProbe;
    ports.runningConflicts = in.runningConflicts;
    ports.sessionInvalidated = in.sessionInvalidated;
    ports.openConflictGuide = in.openConflictGuide;
    // The probe is tested before the ports are moved into the check. Without one there is nothing
    // to ask, and the row is skipped.
    if (!ports.probe)
      return ready(diagnosticRow(QStringLiteral("api_connectivity"), DiagnosticStatus::skipped,
                                 findingText("API 连通性", "API connectivity", "findingApiTitle"), noServerAddress()));
    return apiConnectivityCheck(std::move(ports));
  });
  add(QStringLiteral("node_connectivity"), findingText("节点连通性", "Node connectivity", "findingNodeTitle"),
      [in] { return nodeConnectivity(in); });
  // Applies only while stopped: a running core would hold the port itself and the check would
  // report the client's own listener.
  add(QStringLiteral("port_conflict"), findingText("端口检测", "Port check", "findingPortTitle"),
      [in] { return ready(portConflict(read(in.mixedPort, 0))); }, [in] { return !read(in.isStarted, false); });
  const FindingText helperTitle = findingText("助手服务端口", "Helper service port", "findingHelperPortTitle");
  // The condition is always false, so the check stays in the list without applying; it still takes
  // its place in the numbering. The macOS check at the end works the same way.
  add(QStringLiteral("helper_port_occupancy"), helperTitle,
      [helperTitle] { return ready(notOnThisDesktop(QStringLiteral("helper_port_occupancy"), helperTitle)); },
      [] { return false; });
  // The state is read when the check runs, so a start after the list was built still picks the
  // right branch.
  add(QStringLiteral("system_proxy"), systemProxyTitle(), [in] {
    if (!read(in.isStarted, false)) return systemProxyStopped(in);
    return ready(systemProxy(in));
  });
  add(QStringLiteral("tun_mode"), tunTitle(), [in] { return ready(tunMode(in)); },
      [in] { return read(in.tunConfigured, false); });
  add(QStringLiteral("core_errors"), findingText("核心运行状态", "Core health", "findingCoreErrorsTitle"),
      [in] { return ready(coreErrorFinding(read(in.appLogs, QList<Log>()), appClock().nowMs())); });
  const FindingText fingerprintTitle = findingText("核心可执行文件指纹", "Core executable fingerprint", "findingFingerprintTitle");
  // Unlike the lambdas that only call a coroutine, this one is a coroutine itself and reaches its
  // captures through the closure. Check keeps that closure in body_, which is why the captures are
  // still there after the wait.
  add(QStringLiteral("core_binary_verdict"), fingerprintTitle, [in, fingerprintTitle]() -> QCoro::Task<DiagnosticFinding> {
    const DiagnosticFinding unfinished =
        diagnosticRow(QStringLiteral("core_binary_verdict"), DiagnosticStatus::skipped, fingerprintTitle,
                      findingText("本次未能完成核心文件指纹检查", "The core file fingerprint check did not finish this time",
                                  "findingFingerprintUnfinished"));
    if (!in.coreFingerprint) co_return unfinished;
    // Caught here and not left to Check::run, so the row says that the fingerprint check did not
    // finish instead of giving the general error text.
    try {
      auto inspecting = in.coreFingerprint();
      co_return coreBinaryVerdictFinding(co_await std::move(inspecting));
    } catch (...) {
      appLog(QStringLiteral("[core-fp] inspect failed: %1").arg(describeException(std::current_exception())),
             LogLevel::warning);
      co_return unfinished;
    }
  });
  // No condition is given, so this one applies while the client is stopped too.
  add(QStringLiteral("core_ipc_liveness"), findingText("核心 IPC 通信", "Core IPC link", "findingIpcTitle"),
      [in] { return coreIpcLiveness(in); });
  const FindingText macTitle = findingText("macOS 核心授权状态", "macOS core authorization", "findingMacAuthorizationTitle");
  add(QStringLiteral("macos_core_authorization"), macTitle,
      [macTitle] { return ready(notOnThisDesktop(QStringLiteral("macos_core_authorization"), macTitle)); },
      [] { return false; });
  return out;
}

}  // namespace quorvex
