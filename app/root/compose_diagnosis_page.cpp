// The network diagnosis page and the start-up error screen: their inputs,
// the line check and switch, the send and re-apply actions, the openers.
#include "root/compose_diagnostics.h"
#include "screens/diagnostics/diagnosis_page_host.h"

#include <QPropertyNotifier>

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <QSysInfo>

#include "account/auth_service.h"
#include "api/api_endpoint_settings.h"
#include "api/domain_resolver.h"
#include "config_build/handoff_channel.h"
#include "core/core_connection.h"
#include "core/core_launch.h"
#include "diagnostics/diagnosis/diagnostic_runner.h"
#include "diagnostics/recovery/recovery_diagnosis.h"
#include "api/api_client.h"
#include "diagnostics/local_rescue.h"
#include "l10n/localized_message.h"
#include "profiles/subscription_service.h"
#include "profiles/user_rule_service.h"
#include "proxy_chain/internal_network_service.h"
#include "proxy_chain/proxy_chain_service.h"
#include "screens/diagnostics/network_diagnosis_page.h"
#include "screens/diagnostics/startup_error_window.h"
#include "lines/line_flows.h"
#include "lines/line_health_check.h"
#include "screens/settings/system_dns_row.h"
#include "support/support_services.h"
#include "tun_proxy/system_proxy_reapply.h"
#include "ui_common/toast/toast_host.h"
#include "tun_proxy/residual_proxy.h"
#include "net_env/local_address.h"
#include "foundation/async/clock.h"
#include "state/state_container.h"
#include "tun_proxy/system_proxy_service.h"
#include "diagnostics/recovery/core_recovery_manager.h"
#include "diagnostics/upload/log_upload_service.h"
#include "account/auth_service.h"
#include "api/api_client.h"
#include "lines/line_recommendation.h"
#include "lines/line_services.h"
#include "proxy_chain/proxy_chain_service.h"
#include "screens/settings/tools_page.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/secure_storage.h"
#include "settings/controller_secret.h"
#include "startup/startup_coordinator.h"
#include <QTimeZone>
#include <QUrlQuery>
#include "foundation/app_context.h"
#include "foundation/port_audit.h"
#include "root/client_root_parts.h"
#include "screens/home/home_sources.h"
#include "state/app_controller.h"

namespace quorvex {

using namespace client_root_parts;

// The controller the diagnosis page's send dialogs read, named once by the root.
struct DiagnosisPageController {
  std::weak_ptr<AppController> controller;
};

namespace {

LineCheckStatus lineCheckStatusOf(const LineHealthResult& r) {
  LineCheckStatus s;
  switch (r.kind) {
    case LineHealthKind::unavailable: s.kind = LineCheckKind::unavailable; break;
    case LineHealthKind::localConflict: s.kind = LineCheckKind::localConflict; break;
    case LineHealthKind::networkUnstable: s.kind = LineCheckKind::networkUnstable; break;
    case LineHealthKind::normal: s.kind = LineCheckKind::normal; break;
    case LineHealthKind::suggestSwitch: s.kind = LineCheckKind::suggestSwitch; break;
  }
  auto text = [](const QString& t) { return t.isEmpty() ? std::nullopt : std::optional<QString>(t); };
  s.title = r.title;
  s.detail = r.message;
  s.note = r.advice;
  s.group = text(r.group);
  s.currentLine = text(r.currentLine);
  s.currentLineNodeId = r.currentNodeId;
  s.suggestedLine = text(r.bestCandidate);
  s.suggestedLineNodeId = r.bestNodeId;
  s.currentAverage = r.currentAverageMs;
  s.suggestedAverage = r.bestAverageMs;
  return s;
}

// The send's dialogs over the diagnosis page.
SupportSendDialogs supportSendDialogs(std::weak_ptr<AppController> weak, QPointer<QWidget> page) {
  SupportSendDialogs dialogs;
  dialogs.logs = [weak] {
    auto controller = weak.lock();
    return controller ? controller->state().logsProvider.value().toFixedList() : QList<Log>();
  };
  dialogs.confirm = [page](bool signedIn) { return showSendConfirmDialog(page, signedIn); };
  dialogs.stillShown = [page] { return !page.isNull(); };
  dialogs.showProgress = [] {};
  dialogs.hideProgress = [] {};
  dialogs.showLogNumber = [page](QString logId, qint64 omittedLogBytes) {
    return showLogNumberDialog(
        page, logId,
        [](QString text) {
          if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
        },
        [](QString text) { showToast(text, std::nullopt, false, std::chrono::seconds(2)); }, omittedLogBytes);
  };
  dialogs.notice = [](QString text) { showToast(text, std::nullopt, false, std::chrono::seconds(3)); };
  return dialogs;
}

QCoro::Task<bool> reapplyFromPage(std::shared_ptr<SystemProxyReapplyCard> card) {
  auto applying = card->reapplySystemProxyFromDiagnostics();
  co_await std::move(applying);
  co_return !card->lastReapplyUnanswered();
}

NetworkDiagnosisPorts networkDiagnosisPorts(AppContext& context);

}  // namespace

void setDiagnosisPageHost(AppContext& context, std::weak_ptr<AppController> controller,
                          std::function<void(QWidget*)> push) {
  AppContext* ctx = &context;
  DiagnosisPageHost host;
  host.push = std::move(push);
  host.makePage = [ctx]() -> QWidget* {
    if (!ctx->has<DiagnosticRunner>()) return nullptr;
    return makeNetworkDiagnosisPage(*ctx);
  };
  context.service<DiagnosisPageController>().controller = std::move(controller);
  // The page's ports are made at each visit; the audit reads them once now.
  PortAudit& audit = context.service<PortAudit>();
  audit.check(QStringLiteral("DiagnosisPageHost"), host);
  context.install<DiagnosisPageHost>(std::make_unique<DiagnosisPageHost>(std::move(host)));
  audit.check(QStringLiteral("NetworkDiagnosisPorts"), networkDiagnosisPorts(context));
  audit.check(QStringLiteral("SupportSendDialogs"),
              supportSendDialogs(context.service<DiagnosisPageController>().controller, nullptr));
}

namespace {

NetworkDiagnosisPorts networkDiagnosisPorts(AppContext& context) {
  AppContext* ctx = &context;
  std::weak_ptr<AppController> weak = context.service<DiagnosisPageController>().controller;
  NetworkDiagnosisPorts ports;
  ports.runDiagnosis = [ctx] { return ctx->require<DiagnosticRunner>().runDiagnosis(); };
  ports.cancelDiagnosis = [ctx] { ctx->require<DiagnosticRunner>().cancel(); };
  ports.listenProgress = [ctx](std::function<void(DiagnosisProgressView)> listener) {
    return ctx->require<DiagnosticRunner>().listenProgress([listener](const DiagnosisProgress& p) {
      listener(DiagnosisProgressView{p.index, p.total, p.title});
    });
  };
  ports.lineCheck = [ctx](QList<DiagnosticFinding> findings,
                          std::function<bool()> isStale) -> QCoro::Task<LineCheckStatus> {
    co_return lineCheckStatusOf(co_await checkCurrentLine(ctx, std::move(findings), std::move(isStale)));
  };
  ports.switchLine = [ctx](LineCheckStatus status) {
    return switchToSuggestedLine(ctx, status.group, status.currentLineNodeId, status.suggestedLineNodeId,
                                 status.suggestedLine);
  };
  ports.sendToSupport = [ctx, weak](DiagnosticReport report, QPointer<QWidget> page) {
    return sendReportFromPage(ctx, std::move(report), supportSendDialogs(weak, page));
  };
  SupportChatManager* chat = &context.service<SupportChatManager>();
  ports.openChat = [chat] { openCustomerServiceChat(*chat); };
  ports.systemDnsCard = [ctx]() -> QWidget* {
    return ctx->require<SystemDnsRowFactory>().build();
  };
  SystemProxyService* proxy = &context.service<SystemProxyService>();
  ports.systemProxyFacts = [proxy] {
    SystemProxyPorts& p = proxy->ports();
    SystemProxyCardFacts facts;
    const ProxyState state = p.proxyState ? p.proxyState() : ProxyState{};
    facts.started = state.isStart;
    facts.systemProxyOn = state.systemProxy;
    facts.tunReal = p.realTunEnabled && p.realTunEnabled();
    facts.coexistenceManaged = p.conflictState && p.conflictState() == ConflictState::managed;
    facts.mixedPortHeldElsewhere = p.portOwnership && p.portOwnership(state.port) == PortOwnership::notOurs;
    // No elevated proxy change is offered on this desktop.
    facts.elevatedChangeUnconfirmed = false;
    facts.needsPrivilege = false;
    return facts;
  };
  auto card = std::make_shared<SystemProxyReapplyCard>(*proxy);
  ports.reapplySystemProxy = [card] { return reapplyFromPage(card); };
  return ports;
}

}  // namespace

QWidget* makeNetworkDiagnosisPage(AppContext& context) {
  return new NetworkDiagnosisPage(networkDiagnosisPorts(context));
}

namespace {

StartupErrorActions startupErrorActions(AppContext& context, std::function<void()> onExit) {
  AppContext* ctx = &context;
  StartupErrorActions actions;
  actions.exit = std::move(onExit);
  actions.copyText = [](QString text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(text);
    return true;
  };
  actions.openFolder = [](QString path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  actions.installDir = [] {
    const QString path = QCoreApplication::applicationFilePath();
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash > 0 ? path.left(slash) : QString();
  };
  actions.contactSupport = [ctx] {
    const QString site = siteUrlFor(ctx, QStringLiteral("/"));
    if (!site.startsWith(QLatin1String("https://")) || !QDesktopServices::openUrl(QUrl(site)))
      showToast(QStringLiteral("无法打开浏览器，请手动访问：") + site, std::nullopt, false, std::chrono::seconds(2));
  };
  actions.notice = [](QString text) { showToast(text, std::nullopt, false, std::chrono::seconds(2)); };
  return actions;
}

}  // namespace

QWidget* makeStartupErrorScreen(AppContext& context, StartupErrorScreenInput input, std::function<void()> onExit) {
  return new StartupErrorWindow(std::move(input), startupErrorActions(context, std::move(onExit)));
}

void composeStartupErrorScreen(AppContext& context) {
  AppContext* ctx = &context;
  context.service<StartupErrorScreenFactory>().build = [ctx](StartupErrorScreenInput input, std::function<void()> onExit) {
    return makeStartupErrorScreen(*ctx, std::move(input), std::move(onExit));
  };
  PortAudit& audit = context.service<PortAudit>();
  audit.check(QStringLiteral("StartupErrorScreenFactory"), context.service<StartupErrorScreenFactory>());
  // The exit is the failing start's own, given with each screen.
  audit.check(QStringLiteral("StartupErrorActions"), startupErrorActions(context, [] {}));
}

}  // namespace quorvex
