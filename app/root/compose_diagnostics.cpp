#include "root/compose_diagnostics.h"
#include "root/compose_diagnostics_parts.h"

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
#include "core/core_delay.h"
#include "core/core_launch.h"
#include "core/core_status.h"
#include "diagnostics/diagnosis/core_integrity_guard.h"
#include "diagnostics/diagnosis/diagnostic_runner.h"
#include "diagnostics/diagnosis/env_guards.h"
#include "diagnostics/diagnosis/client_readings.h"
#include "diagnostics/recovery/recovery_diagnosis.h"
#include "tun_proxy/proxy_conflicts.h"
#include "api/api_client.h"
#include "diagnostics/local_rescue.h"
#include "l10n/localized_message.h"
#include "profiles/subscription_service.h"
#include "profiles/user_rule_service.h"
#include "proxy_chain/internal_network_service.h"
#include "proxy_chain/proxy_chain_service.h"
#include "screens/diagnostics/core_recovery_dialog.h"
#include "diagnostics/recovery/client_diagnostic_text.h"
#include "shell/exit/relaunch.h"
#include "lines/line_health_check.h"
#include "lines/line_selection.h"
#include "support/support_services.h"
#include "ui_common/dialogs/dialog_route.h"
#include "update/update_check.h"
#include "tun_proxy/system_proxy_reapply.h"
#include "foundation/async/shared_task.h"
#include "ui_common/toast/toast_host.h"
#include "tun_proxy/residual_proxy.h"
#include "net_env/local_address.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "foundation/app_version.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "state/state_container.h"
#include "tun_proxy/system_proxy_service.h"
#include "diagnostics/recovery/core_recovery_manager.h"
#include "account/auth_service.h"
#include "api/api_client.h"
#include "lines/line_recommendation.h"
#include "lines/line_services.h"
#include "lines/region_failover.h"
#include "proxy_chain/proxy_chain_service.h"
#include "screens/settings/tools_page.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/secure_storage.h"
#include "settings/controller_secret.h"
#include "startup/startup_coordinator.h"
#include <QTimeZone>
#include <QUrlQuery>
#include "foundation/app_context.h"
#include "lines/delay_store.h"
#include "foundation/port_audit.h"
#include "root/client_root_parts.h"
#include "screens/home/home_sources.h"
#include "state/app_controller.h"
#include "state/derived_state.h"

namespace quorvex {

using namespace client_root_parts;
using diagnostics_parts::showLocalRescueHelp;

struct DiagnosticsComposition::Parts {
  QPropertyNotifier snapshot;
  std::optional<QPropertyNotifier> coreStatus;
  ListenHandle runtime;
  std::shared_ptr<void> announced;
};

DiagnosticsComposition::DiagnosticsComposition() : parts(std::make_unique<Parts>()) {}

DiagnosticsComposition::~DiagnosticsComposition() = default;

namespace {

RecoveryStatus recoveryStatusOf(const CoreRecoveryUiSnapshot& snapshot) {
  RecoveryStatus status;
  switch (snapshot.state) {
    case CoreRecoveryUiState::idle: status.phase = RecoveryPhase::idle; break;
    case CoreRecoveryUiState::recovering: status.phase = RecoveryPhase::recovering; break;
    case CoreRecoveryUiState::failed: status.phase = RecoveryPhase::failed; break;
  }
  if (snapshot.reason) {
    switch (*snapshot.reason) {
      case StartupFailureReason::coreDisconnected: status.failureKind = RecoveryFailureKind::coreDisconnected; break;
      case StartupFailureReason::retryFailed: status.failureKind = RecoveryFailureKind::retryFailed; break;
      case StartupFailureReason::startupIpcTimeout: status.failureKind = RecoveryFailureKind::startupIpcTimeout; break;
      case StartupFailureReason::helperSlotNotSafelyFree:
        status.failureKind = RecoveryFailureKind::helperSlotNotSafelyFree;
        break;
    }
  }
  return status;
}

}  // namespace

void installResidualProxyProbe(AppContext& context, std::weak_ptr<AppController> weak) {
  ResidualProxyProbe::Ports ports;
  CoreLauncher* launcher = &context.service<CoreLauncher>();
  ports.ownCores = [launcher] {
    const auto attempt = launcher->currentAttempt();
    const auto process = attempt ? attempt->process() : nullptr;
    return process ? std::vector<qint64>{process->pid()} : std::vector<qint64>{};
  };
  // The client's own port only while its proxy is on.
  ports.ownPort = [weak]() -> std::optional<int> {
    auto controller = weak.lock();
    if (!controller || !controller->derived().isStartProvider.value()) return std::nullopt;
    return controller->state().patchClashConfigProvider.value().mixedPort;
  };
  context.service<PortAudit>().check(QStringLiteral("ResidualProxyProbe::Ports"), ports);
  context.install<ResidualProxyProbe>(std::make_unique<ResidualProxyProbe>(context, std::move(ports)));
}

namespace {

void joinResidualProxy(AppContext& context, std::weak_ptr<AppController> weak) {
  RecoveryDiagnosisService::Ports diagnosis;
  ResidualProxyProbe* residual = &context.require<ResidualProxyProbe>();
  diagnosis.conflictState = [residual]() -> QCoro::Task<ConflictState> {
    const ResidualProxyFinding found = co_await residual->probe();
    co_return found.state;
  };
  diagnosis.mixedPort = [weak] {
    auto controller = weak.lock();
    return controller ? controller->state().patchClashConfigProvider.value().mixedPort : 0;
  };
  CoreRecoveryManager* recovery = &context.require<CoreRecoveryManager>();
  diagnosis.failureReason = [recovery] { return recovery->snapshot().reason; };
  context.service<PortAudit>().check(QStringLiteral("RecoveryDiagnosisService::Ports"), diagnosis);
  context.install<RecoveryDiagnosisService>(std::make_unique<RecoveryDiagnosisService>(context, std::move(diagnosis)));
}

DiagnosisInputs diagnosisInputs(AppContext* context, std::weak_ptr<AppController> weak) {
  DiagnosisInputs in;
  auto with = [weak](auto read, auto fallback) {
    return [weak, read, fallback] {
      auto controller = weak.lock();
      return controller ? read(*controller) : fallback;
    };
  };
  in.isStarted = with([](AppController& c) { return c.derived().isStartProvider.value(); }, false);
  in.trustedWifiPaused = with([](AppController& c) { return c.derived().suspendProvider.value(); }, false);
  in.mixedPort = with([](AppController& c) { return c.state().patchClashConfigProvider.value().mixedPort; }, 0);
  in.tunConfigured = with([](AppController& c) { return c.state().patchClashConfigProvider.value().tun.enable; }, false);
  in.tunReallyEnabled = with([](AppController& c) { return c.state().realTunEnableProvider.value(); }, false);
  in.systemProxySetting = with([](AppController& c) { return c.state().networkSettingProvider.value().systemProxy; }, false);
  in.systemProxyUnconfirmed = [context] { return context->service<SystemProxyService>().systemProxyApplyFailed(); };
  // No elevated proxy change is offered on this desktop.
  in.systemProxyNeedsPrivilege = [] { return false; };
  in.appLogs = with([](AppController& c) { return c.state().logsProvider.value().toFixedList(); }, QList<Log>());
  in.timeReference = [context] {
    auto& prefs = context->service<PreferencesStore>();
    return TimeReference{prefs.getInt("client_server_time_offset"), prefs.getInt("client_server_time_fetched_at")};
  };
  in.connectionKinds = [] { return connectionKinds(); };
  in.serverAddresses = [context] { return serverAddresses(context); };
  auto connectedPort = with(
      [](AppController& c) -> std::optional<int> {
        if (!c.derived().isStartProvider.value() || c.derived().suspendProvider.value()) return std::nullopt;
        return c.state().patchClashConfigProvider.value().mixedPort;
      },
      std::optional<int>());
  // The proxied probe takes the client's own way out: the local proxy while
  // the connection is on and not paused, else direct.
  in.apiProbe = [context, connectedPort](QString host, bool proxied) {
    return probeApiHost(context, std::move(host), proxied ? connectedPort() : std::nullopt);
  };
  in.runningConflicts = [] { return detectRunningConflicts(); };
  in.sessionInvalidated = [context] { return !context->service<AuthService>().currentUser().has_value(); };
  // The dashboard's proxy-conflict guide, once the dashboard has named it.
  in.openConflictGuide = [context] {
    EnvGuardInputs& guard = context->require<EnvGuardInputs>();
    if (guard.openRivalGuide) guard.openRivalGuide({});
  };
  in.nodeTarget = with([](AppController& c) { return nodeTargetOf(c.state().groupsProvider.value()); },
                       std::optional<NodeTarget>());
  std::weak_ptr<CoreConnection> link = context->service<CoreLauncher>().connectionPtr();
  in.delayTest = [link, weak, context](QString proxy) {
    auto controller = weak.lock();
    const QString url = controller ? controller->state().appSettingProvider.value().testUrl : kDefaultTestUrl;
    return nodeDelayAsShown(context, testProxyDelay(link, proxy, url, std::chrono::milliseconds(5000), kNodeCheckLimit),
                            proxy, url);
  };
  in.coreLinked = [link, context] {
    auto connection = link.lock();
    return connection && connection->currentSession() &&
           context->service<CoreStatusProvider>().status.value() == CoreStatus::connected;
  };
  in.coreMemory = [context] { return coreMemoryText(context); };
  CoreRecoveryManager* recovery = &context->require<CoreRecoveryManager>();
  in.restartCore = [recovery] { recovery->userManualRetry(); };
  ResidualProxyProbe* residual = &context->service<ResidualProxyProbe>();
  in.residualProxy = [residual] { return residual->probe(); };
  in.clearResidualProxy = [context] { fixResidualProxy(context); };
  in.coreFingerprint = [context] { return inspectInstalledCore(context); };
  return in;
}

}  // namespace

namespace {

QString clientDiagnosticText(AppContext* context) {
  CoreRecoveryManager& recovery = context->require<CoreRecoveryManager>();
  const CoreRecoveryUiSnapshot snapshot = recovery.snapshot();
  ClientDiagnosticFacts facts;
  const QString version = applicationVersionNumber();
  if (!version.isEmpty()) facts.version = version + QLatin1Char('+') + applicationBuildNumber(QStringLiteral("0"));
  facts.coreStatus = memberName(context->service<CoreStatusProvider>().status.value());
  facts.recoveryState = memberName(snapshot.state);
  if (snapshot.reason) facts.failureReason = memberName(*snapshot.reason);
  facts.manualFailureStreak = recovery.manualFailureStreak();
  facts.osVersion = QSysInfo::prettyProductName();
  facts.time = appClock().now();
  return buildClientDiagnosticText(facts);
}

RecoveryDialogPorts recoveryDialogPorts(AppContext* context, std::function<QCoro::Task<>()> handleExit) {
  RecoveryDialogPorts p;
  p.diagnose = [context] { return diagnosePrimaryProblem(context); };
  // No security product is detected on this desktop.
  p.securitySoftware = [] { return std::optional<QString>(); };
  p.fixProxy = [context] { return fixResidualProxy(context); };
  p.diagnosticText = [context] { return clientDiagnosticText(context); };
  p.copyText = [](QString text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(text);
    return true;
  };
  SupportChatManager* chat = &context->service<SupportChatManager>();
  p.contactSupport = [chat] { openCustomerServiceChat(*chat); };
  p.exitApp = [handleExit] {
    if (handleExit) SharedTask<>::start(handleExit());
  };
  p.relaunchApp = [handleExit] { SharedTask<>::start(restartDesktopApp(desktopRelaunchPorts(handleExit))); };
  p.installDir = [] {
    const QString path = QCoreApplication::applicationFilePath();
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash > 0 ? path.left(slash) : QString();
  };
  p.openFolder = [](QString path) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
      showToast(QStringLiteral("无法打开安装目录"), std::nullopt, false, std::chrono::seconds(4));
  };
  p.notice = [](QString text, int ms) { showToast(text, std::nullopt, false, std::chrono::milliseconds(ms)); };
  return p;
}

}  // namespace

void joinDiagnosticsHome(AppContext& context, HomePorts& ports, std::function<QCoro::Task<>()> handleExit) {
  CoreRecoveryManager* recovery = &context.require<CoreRecoveryManager>();
  ports.requestRecoveryAnnouncement = [recovery] { recovery->requestSuccessAnnouncement(); };
  AppContext* dialogContext = &context;
  ports.showRecoveryDialog = [dialogContext, recovery, handleExit]() -> QCoro::Task<RecoveryDialogChoice> {
    recovery->requestSuccessAnnouncement();
    QWidget* host = dialogContext->service<DialogHostService>().window();
    co_await showCoreRecoveryDialog(QPointer<QWidget>(host), recovery, recoveryDialogPorts(dialogContext, handleExit));
    co_return RecoveryDialogChoice::dismissed;
  };
  context.service<PortAudit>().check(QStringLiteral("RecoveryDialogPorts"), recoveryDialogPorts(&context, handleExit));
  AppContext* ctx = &context;
  ports.localRescueHelp = [ctx](QString reason, std::function<bool()> stillRelevant) {
    LocalRescueHelpReason kind = LocalRescueHelpReason::startupCoreFailure;
    if (auto parsed = enumFromName<LocalRescueHelpReason>(reason)) kind = *parsed;
    QWidget* host = ctx->service<DialogHostService>().window();
    return showLocalRescueHelp(ctx, QPointer<QWidget>(host), kind, std::move(stillRelevant));
  };
}

std::unique_ptr<DiagnosticsComposition> composeDiagnostics(AppContext& context,
                                                           const std::shared_ptr<AppController>& controller,
                                                           HomeSources& sources) {
  auto composition = std::make_unique<DiagnosticsComposition>();
  DiagnosticsComposition::Parts& parts = *composition->parts;
  CoreRecoveryManager* recovery = &context.require<CoreRecoveryManager>();
  std::weak_ptr<AppController> weak = controller;

  // The dashboard's start button and TUN tile read the recovery from here.
  HomeSources* home = &sources;
  auto follow = [recovery, home] { home->setRecovery(recoveryStatusOf(recovery->snapshot())); };
  follow();
  parts.snapshot = recovery->bindableSnapshot().addNotifier(follow);
  parts.announced = recovery->listenAnnouncedSuccess([home] { home->announceRecovered(); });

  // A core that connects again heals a failure by itself; a runtime that
  // stops without the wish drops a pending retry.
  QProperty<CoreStatus>& status = context.service<CoreStatusProvider>().status;
  AppContext* ctx = &context;
  auto coreStatus = [recovery, &status, ctx, last = std::make_shared<bool>(false)] {
    const bool connected = status.value() == CoreStatus::connected;
    recovery->coreStatusChanged(connected);
    if (connected && !*last) recordCoreFingerprint(ctx);
    *last = connected;
  };
  coreStatus();
  parts.coreStatus = status.addNotifier(coreStatus);
  recovery->runtimeChanged(controller->derived().isStartProvider.value());
  parts.runtime = controller->derived().isStartProvider.listen(
      [recovery](const bool&, const bool& started) { recovery->runtimeChanged(started); });
  joinResidualProxy(context, weak);
  DiagnosisInputs inputs = diagnosisInputs(&context, weak);
  context.service<PortAudit>().check(QStringLiteral("DiagnosisInputs"), inputs);
  DiagnosticRunner::Ports runner;
  runner.catalogue = [inputs] { return buildCheckCatalogue(inputs); };
  AppContext* ctx2 = &context;
  runner.environmentChecks = [ctx2] { return environmentGuards(*ctx2); };
  runner.environmentGetters = [weak] {
    EnvBlockerContext::Getters getters;
    getters.coreStatus = [] { return std::optional(coreStatusProvider().value()); };
    getters.started = [weak]() -> std::optional<bool> {
      auto controller = weak.lock();
      if (!controller) return std::nullopt;
      return controller->derived().isStartProvider.value();
    };
    // The conflict scan's current result.
    getters.conflict = [weak]() -> std::optional<ConflictState> {
      auto controller = weak.lock();
      if (!controller) return std::nullopt;
      return controller->state().proxyConflictResultProvider.value().kind;
    };
    return getters;
  };
  runner.enumerateProcesses = [] { return enumerateProcessNames(); };
  runner.facts = [] {
    DiagnosisFacts facts;
    const QString version = QCoreApplication::applicationVersion();
    if (!version.isEmpty()) facts.appVersion = version;
    facts.osVersion = QSysInfo::prettyProductName();
    return facts;
  };
  runner.previousStartupFailure = [] { return readPreviousStartupFailure(); };
  runner.handoffCompatReason = [link = context.service<CoreLauncher>().connectionPtr(), &context]() -> std::optional<QString> {
    auto connection = link.lock();
    if (!connection || !connection->currentSession()) return std::nullopt;
    return context.service<HandoffChannel>().handoffCompatReason(connection->currentSessionToken());
  };
  context.service<PortAudit>().check(QStringLiteral("DiagnosticRunner::Ports"), runner);
  context.install<DiagnosticRunner>(std::make_unique<DiagnosticRunner>(context, std::move(runner)));
  return composition;
}

std::function<QCoro::Task<>()> manualCoreRestart(AppContext& context) {
  CoreRecoveryManager* recovery = &context.require<CoreRecoveryManager>();
  return [recovery] { return recovery->userManualRetry(); };
}

}  // namespace quorvex
