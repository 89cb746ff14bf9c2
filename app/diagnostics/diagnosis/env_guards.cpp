#include "diagnostics/diagnosis/env_guards.h"

#include <QHash>

#include "core/core_launch.h"
#include "diagnostics/diagnosis/core_integrity_guard.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/async/budget.h"
#include "foundation/async/failure.h"
#include "platform/app_paths.h"
#include "update/update_check.h"
#include "diagnostics/diagnosis/diagnosis_checks.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

namespace {

using LabelTable = QList<std::pair<QStringList, QString>>;

const LabelTable& bankTable() {
  static const LabelTable table{
      {{"upsecurityinput.exe", "upservice.exe", "upopservice.exe"}, QStringLiteral("银联安全控件 (UnionPay)")},
      {{"crpsecurityclient.exe", "pbcverify.exe"}, QStringLiteral("人行征信安全控件")},
      {{"icbcanywhere.exe"}, QStringLiteral("工行网银助手")},
      {{"icbckb.exe"}, QStringLiteral("工行U盾控件")},
      {{"ccbclient.exe"}, QStringLiteral("建行网银助手")},
      {{"abc_e_security.exe"}, QStringLiteral("农行安全控件")},
      {{"abcedge.exe"}, QStringLiteral("农行网银助手")},
      {{"cmbsecurityplugin.exe"}, QStringLiteral("招行安全控件")},
      {{"cmbpcalldll.exe"}, QStringLiteral("招行专业版")},
      {{"bocsec.exe"}, QStringLiteral("中行安全控件")},
      {{"comsec.exe"}, QStringLiteral("交行安全控件")},
      {{"psbcsec.exe"}, QStringLiteral("邮储银行安全控件")},
  };
  return table;
}

const LabelTable& vpnTable() {
  static const LabelTable table{
      {{"atrustagent.exe", "atrust.exe"}, QStringLiteral("深信服 aTrust")},
      {{"sfclient.exe", "easyconnect.exe", "easyconnect", "easymonitor", "ecagentproxy"},
       QStringLiteral("深信服 EasyConnect")},
      {{"ruijieclient.exe"}, QStringLiteral("锐捷 RuijieClient")},
      {{"rjsupplicant.exe"}, QStringLiteral("锐捷网络认证")},
      {{"inodeclient.exe"}, QStringLiteral("H3C iNode")},
      {{"vpnui.exe", "vpnagent.exe"}, QStringLiteral("Cisco AnyConnect")},
      {{"csc_ui.exe", "csc_ui"}, QStringLiteral("Cisco Secure Client")},
      {{"pulsesvc.exe"}, QStringLiteral("Pulse Secure")},
      {{"ivantisecureaccess.exe"}, QStringLiteral("Ivanti Secure Access")},
      {{"dsaccessservice"}, QStringLiteral("Pulse Secure / Ivanti")},
      {{"forticlient.exe", "fortitray.exe", "forticlient", "fortitray", "fortiguardagent"}, QStringLiteral("FortiClient")},
      {{"globalprotect.exe", "pangps.exe", "pangpa.exe", "globalprotect", "pangps", "pangpa"},
       QStringLiteral("Palo Alto GlobalProtect")},
      {{"nsepa.exe"}, QStringLiteral("Citrix NetScaler Gateway")},
  };
  return table;
}

QStringList labelsOf(const LabelTable& table, const QStringList& processNames) {
  QHash<QString, QString> byName;
  for (const auto& [names, label] : table)
    for (const QString& name : names) byName.insert(name, label);
  QStringList labels;
  for (const QString& name : processNames) {
    auto it = byName.constFind(name.toLower());
    if (it != byName.constEnd()) labels << *it;
  }
  labels.removeDuplicates();
  labels.sort();
  return labels;
}

const QString kListSeparator = QStringLiteral("、");

EnvBlockerResult warningRow(const QString& id, const FindingText& title, const FindingText& detail,
                            const FindingText& suggestion) {
  EnvBlockerResult result;
  result.severity = BlockerSeverity::warning;
  result.finding = diagnosticRow(id, DiagnosticStatus::warning, title, detail, suggestion);
  return result;
}

QString shownList(const QStringList& names) {
  const FindingText list = listText(names);
  return list.shown.value_or(list.support);
}

}  // namespace

QStringList bankSecurityPluginLabels(const QStringList& processNames) { return labelsOf(bankTable(), processNames); }
QStringList enterpriseVpnLabels(const QStringList& processNames) { return labelsOf(vpnTable(), processNames); }

RivalProxyAppGuard::RivalProxyAppGuard(std::function<void(QStringList)> openGuide) : openGuide_(std::move(openGuide)) {}

QCoro::Task<std::optional<EnvBlockerResult>> RivalProxyAppGuard::run(std::shared_ptr<EnvBlockerContext> context) {
  // The conflict banner already speaks for these.
  const std::optional<ConflictState> conflict = context->conflict();
  if (conflict == ConflictState::coexisting || conflict == ConflictState::residualThirdParty ||
      conflict == ConflictState::portOccupiedNotOurs)
    co_return std::nullopt;
  const QStringList apps = co_await context->rivalProxyApps();
  if (apps.isEmpty()) co_return std::nullopt;
  EnvBlockerResult result =
      warningRow(id(), findingText("检测到其他代理软件正在运行", "Another proxy program is running", "findingRivalTitle"),
                 FindingText{QStringLiteral("本机正在运行：") + apps.join(kListSeparator) +
                                 QStringLiteral("。多个代理同时启用可能导致连接异常或被对方抢占系统代理。"),
                             localizedMessage("Running on this computer: {x}. Several proxies at once may break the connection or let the other one take over the system proxy.",
                                              "findingRivalDetail", {shownList(apps)})},
                 findingText("建议先退出其他代理软件，或查看处理方法解决冲突。",
                             "Quit the other proxy programs first, or see how to settle the conflict.", "findingRivalAdvice"));
  if (openGuide_)
    setFindingAction(result.finding, findingText("查看处理方法", "See how to fix it", "findingSeeHowToFix"),
                     [open = openGuide_, apps] { open(apps); });
  co_return result;
}

QCoro::Task<std::optional<EnvBlockerResult>> BankSecurityPluginGuard::run(std::shared_ptr<EnvBlockerContext> context) {
  const QStringList labels = bankSecurityPluginLabels(co_await context->processNames());
  if (labels.isEmpty()) co_return std::nullopt;
  // The uninstall button opens a Windows settings page; this desktop has
  // no such page, so the row comes without it.
  co_return warningRow(id(), findingText("检测到银行/支付安全控件", "Bank or payment security plug-ins found", "findingBankTitle"),
                       FindingText{QStringLiteral("发现：") + labels.join(kListSeparator) +
                                       QStringLiteral("。这类控件通常会拦截系统代理，可能导致网银登录或支付失败。"),
                                   localizedMessage("Found: {x}. Such plug-ins often intercept the system proxy, which may make online banking sign-in or payment fail.",
                                                    "findingBankDetail", {shownList(labels)})},
                       findingText("使用网银/支付期间，可临时关闭代理或退出本应用；不再使用该网银时，可在“应用与功能”中卸载相应控件。",
                                   "While using online banking or payment, turn the proxy off for a while or quit this app; once you no longer use that bank, uninstall its plug-in under \"Apps & features\".",
                                   "findingBankAdvice"));
}

QCoro::Task<std::optional<EnvBlockerResult>> EnterpriseVpnGuard::run(std::shared_ptr<EnvBlockerContext> context) {
  const QStringList labels = enterpriseVpnLabels(co_await context->processNames());
  if (labels.isEmpty()) co_return std::nullopt;
  co_return warningRow(id(), findingText("检测到企业 VPN 客户端", "Enterprise VPN client found", "findingEnterpriseVpnTitle"),
                       FindingText{QStringLiteral("发现：") + labels.join(kListSeparator) +
                                       QStringLiteral("。企业 VPN 通常会接管路由和 DNS，可能与本应用同时使用时无法访问外网。"),
                                   localizedMessage("Found: {x}. An enterprise VPN usually takes over routing and DNS, so the internet may be out of reach while it runs beside this app.",
                                                    "findingEnterpriseVpnDetail", {shownList(labels)})},
                       findingText("如果工作不需要保持 VPN 在线，可在使用本应用时先断开企业 VPN；如必须同时使用，请联系公司 IT 协助配置分流策略。",
                                   "If work does not need the VPN online, disconnect it while you use this app; if both must run together, ask your company's IT to set up split routing.",
                                   "findingEnterpriseVpnAdvice"));
}

RestrictedNetworkGuard::RestrictedNetworkGuard(std::function<bool()> armed) : armed_(std::move(armed)) {}

QCoro::Task<std::optional<EnvBlockerResult>> RestrictedNetworkGuard::run(std::shared_ptr<EnvBlockerContext> context) {
  Q_UNUSED(context);
  if (!armed_ || !armed_()) co_return std::nullopt;
  co_return warningRow(
      id(), findingText("网络可能存在限制，连接不稳定", "The network may be restricted; the connection is unstable", "findingRestrictedTitle"),
      findingText("已尝试多次切换线路仍无法稳定连通。常见原因包括：所在网络（如校园网、公司网络、公共 Wi-Fi）限制了代理流量、当前运营商网络异常，或本机其他安全 / VPN 客户端接管了网络出口。",
                  "Several line switches still gave no stable connection. Common causes: the network you are on (a campus, company or public Wi-Fi) restricts proxy traffic, the carrier's network has trouble, or other security or VPN software on this computer took over the way out.",
                  "findingRestrictedDetail"),
      findingText("建议先尝试切换网络再使用：\n1) 改用手机流量热点（请务必先在电脑上断开当前 Wi-Fi，否则手机若同时连着 Wi-Fi 等于换汤不换药）；\n2) 或换到家庭宽带 / 其他可用的网络环境；\n3) 若仍无效，可在「网络诊断」中查看更多信息或联系客服。",
                  "Try another network first:\n1) Use a phone's mobile-data hotspot (disconnect this computer from the current Wi-Fi first, and make sure the phone itself is not on that Wi-Fi, or nothing changes);\n2) Or move to a home broadband or another network;\n3) If that does not help, see more in \"Network diagnosis\" or contact support.",
                  "findingRestrictedAdvice"));
}

QCoro::Task<std::optional<EnvBlockerResult>> SecuritySoftwareGuard::run(std::shared_ptr<EnvBlockerContext> context) {
  const QStringList products = co_await context->securityProducts();
  if (products.isEmpty()) co_return std::nullopt;
  EnvBlockerResult result;
  result.severity = BlockerSeverity::info;
  result.finding = diagnosticRow(
      id(), DiagnosticStatus::passed, findingText("检测到本机安全软件", "Security software found on this computer", "findingSecurityTitle"),
      FindingText{QStringLiteral("发现：") + products.join(kListSeparator) +
                      QStringLiteral("。为了让本应用始终稳定运行，建议把它的安装目录和数据目录设为信任 —— 只需设置一次。"),
                  localizedMessage("Found: {x}. To keep this app running smoothly, mark its installation folder and data folder as trusted; this needs doing only once.",
                                   "findingSecurityDetail", {shownList(products)})},
      findingText("在安全软件的“信任区 / 白名单 / 排除项”里添加这两个文件夹即可。",
                  "Add the two folders to the security software's \"trusted zone / allow list / exclusions\".", "findingSecurityAdvice"));
  co_return result;
}

CoreBinaryMutationGuard::CoreBinaryMutationGuard(std::function<QCoro::Task<CoreFingerprintInspection>()> inspect)
    : inspect_(std::move(inspect)) {}

QCoro::Task<std::optional<EnvBlockerResult>> CoreBinaryMutationGuard::run(std::shared_ptr<EnvBlockerContext> context) {
  try {
    if (context->started() != true) co_return std::nullopt;
    const std::optional<CoreStatus> status = context->coreStatus();
    if (!status || *status == CoreStatus::connected) co_return std::nullopt;
    const QStringList products = co_await context->securityProducts();
    // A change without security software to blame is the fingerprint row's
    // business, not a blocker.
    if (products.isEmpty() || !inspect_) co_return std::nullopt;
    const CoreFingerprintInspection seen = co_await inspect_();
    if (seen.verdict != CoreFingerprintVerdict::mutatedSuspicious) co_return std::nullopt;
    co_return warningRow(
        id(), findingText("核心文件可能被外部修改", "The core file may have been changed from outside", "findingCoreMutatedTitle"),
        FindingText{QStringLiteral("检测到核心文件在上次成功启动后发生变化，但本次未升级版本，且当前连接异常。这种组合最常见的原因是 ") +
                        products.first() + QStringLiteral(" 等安全软件在后台\"修复\"或\"还原\"了文件。"),
                    localizedMessage("The core file changed after the last successful start, although the version did not go up, and the connection is failing. The most common cause is security software such as {x} \"repairing\" or \"restoring\" the file in the background.",
                                     "findingCoreMutatedDetail", {products.first()})},
        findingText("请把安装目录加入安全软件的信任名单/白名单，必要时从官网重新下载安装包覆盖安装。完成后，请重启应用。",
                    "Add the installation folder to the security software's trusted or allow list and, if needed, download the installer from the website again and install over it. Then restart the app.",
                    "findingCoreMutatedAdvice"));
  } catch (...) {
    appLog(QStringLiteral("[env-blocker] core-mutation check threw (treated as no finding): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  co_return std::nullopt;
}

QCoro::Task<QString> supportFolderOf(AppContext* context) {
  auto reading = [](AppContext* c) -> QCoro::Task<QString> { co_return co_await c->service<AppPaths>().supportDirPath(); };
  const BudgetResult<QString> read = co_await withBudget(reading(context), std::chrono::milliseconds(750), {});
  co_return read.ok() ? *read.value : QString();
}

QCoro::Task<CoreFingerprintInspection> inspectInstalledCore(AppContext* context) {
  const QString support = co_await supportFolderOf(context);
  co_return inspectCoreFingerprint(support, context->service<CoreLauncher>().executablePath(),
                                   applicationVersionNumber(QStringLiteral("unknown")),
                                   applicationBuildNumber(QStringLiteral("0")));
}

EnvBlockerChecks environmentGuards(AppContext& context) {
  AppContext* ctx = &context;
  CoreLauncher* launcher = &context.service<CoreLauncher>();
  EnvGuardInputs* inputs = &context.require<EnvGuardInputs>();
  return EnvBlockerChecks{
      std::make_shared<CoreIntegrityGuard>(
          [launcher] { return launcher->executablePath(); },
          // The latest build's installer, else the support page.
          [ctx] {
            auto opening = ctx->require<UpdateController>().recoveryOpenLatestInstaller();
            Q_UNUSED(opening);
          }),
      std::make_shared<RivalProxyAppGuard>([inputs](QStringList apps) {
        if (inputs->openRivalGuide) inputs->openRivalGuide(std::move(apps));
      }),
      std::make_shared<BankSecurityPluginGuard>(),
      std::make_shared<EnterpriseVpnGuard>(),
      std::make_shared<RestrictedNetworkGuard>([inputs] { return inputs->restrictedArmed; }),
      std::make_shared<SecuritySoftwareGuard>(),
      std::make_shared<CoreBinaryMutationGuard>([ctx] { return inspectInstalledCore(ctx); })};
}

}  // namespace quorvex
