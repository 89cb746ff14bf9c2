#include "root/compose_diagnostics.h"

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
#include "diagnostics/recovery/recovery_diagnosis.h"
#include "tun_proxy/proxy_conflicts.h"
#include "api/api_client.h"
#include "diagnostics/local_rescue.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "profiles/subscription_service.h"
#include "profiles/user_rule_service.h"
#include "proxy_chain/internal_network_service.h"
#include "proxy_chain/proxy_chain_service.h"
#include "root/compose_net_env.h"
#include "screens/diagnostics/local_data_help_dialog.h"
#include "screens/diagnostics/network_diagnosis_page.h"
#include "screens/diagnostics/core_recovery_dialog.h"
#include "screens/diagnostics/startup_error_window.h"
#include "diagnostics/recovery/client_diagnostic_text.h"
#include "shell/exit/relaunch.h"
#include "lines/line_health_check.h"
#include "lines/line_selection.h"
#include "root/compose_settings.h"
#include "support/support_services.h"
#include "ui_common/dialogs/dialog_route.h"
#include "tun_proxy/system_proxy_reapply.h"
#include "foundation/async/shared_task.h"
#include "screens/diagnostics/reset_local_data_dialog.h"
#include "screens/signin/auth_gate_view.h"
#include "ui_common/dialogs/tip_dialog.h"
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
#include "diagnostics/upload/log_upload_service.h"
#include "diagnostics/upload/upload_snapshot.h"
#include "account/auth_service.h"
#include "api/api_client.h"
#include "core/core_calls.h"
#include "foundation/logging/app_log.h"
#include "foundation/logging/log_file_writer.h"
#include "foundation/recovery/sensitive_keys.h"
#include "lines/line_recommendation.h"
#include "lines/line_services.h"
#include "lines/region_failover.h"
#include "proxy_chain/proxy_chain_service.h"
#include "screens/settings/tools_page.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/secure_storage.h"
#include "settings/controller_secret.h"
#include "startup/startup_coordinator.h"
#include "traffic/traffic_snapshot.h"
#include <QTimeZone>
#include <QUrlQuery>
#include "foundation/app_context.h"
#include "foundation/port_audit.h"
#include "root/client_root_parts.h"
#include "screens/home/home_sources.h"
#include "state/app_controller.h"
#include "state/derived_state.h"

namespace quorvex {

using namespace client_root_parts;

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

// The platform's connection kinds from the interfaces that are up. The
// client's own TUN device is not another VPN.
QStringList connectionKinds() {
  QStringList kinds;
  for (const InterfaceAddresses& face : systemInterfaces()) {
    if (face.loopback || !face.up || face.addresses.isEmpty()) continue;
    const QString name = face.name.toLower();
    QString kind = QStringLiteral("other");
    if (name.startsWith(QLatin1String("wl"))) kind = QStringLiteral("wifi");
    else if (name.startsWith(QLatin1String("en")) || name.startsWith(QLatin1String("eth"))) kind = QStringLiteral("ethernet");
    else if (name.startsWith(QLatin1String("ww"))) kind = QStringLiteral("mobile");
    else if (name == QLatin1String("quorvex")) continue;
    else if (name.startsWith(QLatin1String("tun")) || name.startsWith(QLatin1String("wg")) ||
             name.startsWith(QLatin1String("ppp")) || name.startsWith(QLatin1String("tap")))
      kind = QStringLiteral("vpn");
    if (!kinds.contains(kind)) kinds << kind;
  }
  if (kinds.isEmpty()) kinds << QStringLiteral("none");
  return kinds;
}

// The configured host, then the pool, without placeholders or repeats, at most three.
QStringList serverAddresses(AppContext* context) {
  QStringList candidates;
  DomainResolver& resolver = context->service<DomainResolver>();
  if (auto last = resolver.lastDomain()) candidates << *last;
  candidates << resolver.cachedDomains();
  for (const BuiltInEndpoint& endpoint : context->service<ApiEndpointSettings>().endpointsForThisBuild())
    candidates << endpoint.host;
  QStringList out;
  for (const QString& host : candidates) {
    if (host.isEmpty() || host.startsWith(QLatin1String("PLACEHOLDER")) || out.contains(host)) continue;
    out << host;
    if (out.size() == 3) break;
  }
  return out;
}

std::optional<NodeTarget> nodeTargetOf(const QList<Group>& groups) {
  if (groups.isEmpty()) return std::nullopt;
  const Group& group = groups.first();
  NodeTarget target{group.name, group.now.value_or(QString())};
  if (target.proxy.isEmpty() && !group.all.isEmpty()) target.proxy = group.all.first().name;
  return target;
}

QCoro::Task<QString> supportFolder(AppContext* context) {
  auto reading = [](AppContext* c) -> QCoro::Task<QString> { co_return co_await c->service<AppPaths>().supportDirPath(); };
  const BudgetResult<QString> read = co_await withBudget(reading(context), std::chrono::milliseconds(750), {});
  co_return read.ok() ? *read.value : QString();
}

QCoro::Task<CoreFingerprintInspection> inspectInstalledCore(AppContext* context) {
  const QString support = co_await supportFolder(context);
  co_return inspectCoreFingerprint(support, context->service<CoreLauncher>().executablePath(),
                                   applicationVersionNumber(QStringLiteral("unknown")),
                                   applicationBuildNumber(QStringLiteral("0")));
}

// Each start that brought the core up is the new baseline.
QCoro::Task<> recordCoreFingerprint(AppContext* context) {
  const QString support = co_await supportFolder(context);
  co_await writeCoreFingerprint(support, context->service<CoreLauncher>().executablePath(),
                                applicationVersionNumber(QStringLiteral("unknown")),
                                applicationBuildNumber(QStringLiteral("0")), appClock().nowMs());
}

// The one-click fix: a cleared setting is no longer a finding of the
// recovery screen's diagnosis.
QCoro::Task<RecoveryFixOutcome> fixResidualProxy(AppContext* context) {
  ResidualProxyProbe* residual = &context->service<ResidualProxyProbe>();
  const RecoveryFixOutcome fixed = co_await fixProxyConflict([residual] { return residual->cleanResidual(); });
  if (context->has<RecoveryDiagnosisService>()) context->require<RecoveryDiagnosisService>().invalidate();
  co_return fixed;
}

void joinResidualProxy(AppContext& context, std::weak_ptr<AppController> weak) {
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
  context.service<ResidualProxyProbe>().setPorts(std::move(ports));

  RecoveryDiagnosisService::Ports diagnosis;
  ResidualProxyProbe* residual = &context.service<ResidualProxyProbe>();
  diagnosis.conflictState = [residual]() -> QCoro::Task<ConflictState> {
    const ResidualProxyFinding found = co_await residual->probe();
    co_return found.state;
  };
  diagnosis.mixedPort = [weak] {
    auto controller = weak.lock();
    return controller ? controller->state().patchClashConfigProvider.value().mixedPort : 0;
  };
  CoreRecoveryManager* recovery = &context.service<CoreRecoveryManager>();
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
    EnvGuardInputs& guard = context->service<EnvGuardInputs>();
    if (guard.openRivalGuide) guard.openRivalGuide({});
  };
  in.nodeTarget = with([](AppController& c) { return nodeTargetOf(c.state().groupsProvider.value()); },
                       std::optional<NodeTarget>());
  std::weak_ptr<CoreConnection> link = context->service<CoreLauncher>().connectionPtr();
  in.delayTest = [link, weak](QString proxy) {
    auto controller = weak.lock();
    const QString url = controller ? controller->state().appSettingProvider.value().testUrl : kDefaultTestUrl;
    return testProxyDelay(link, std::move(proxy), url, std::chrono::milliseconds(5000), kNodeCheckLimit);
  };
  in.coreLinked = [link, context] {
    auto connection = link.lock();
    return connection && connection->currentSession() &&
           context->service<CoreStatusProvider>().status.value() == CoreStatus::connected;
  };
  in.coreMemory = [context] { return coreMemoryText(context); };
  CoreRecoveryManager* recovery = &context->service<CoreRecoveryManager>();
  in.restartCore = [recovery] { recovery->userManualRetry(); };
  ResidualProxyProbe* residual = &context->service<ResidualProxyProbe>();
  in.residualProxy = [residual] { return residual->probe(); };
  in.clearResidualProxy = [context] { fixResidualProxy(context); };
  in.coreFingerprint = [context] { return inspectInstalledCore(context); };
  return in;
}

QCoro::Task<> stopThroughController(std::weak_ptr<AppController> weak) {
  auto stopping = updateStatusOf(std::move(weak), false);
  co_await std::move(stopping);
}

// --- the local rescue ---

QCoro::Task<> runNow(std::function<void()> step) {
  if (step) step();
  co_return;
}

QCoro::Task<> awaitHook(std::function<QCoro::Task<>()> step) {
  if (step) co_await step();
}

RescueStep now(QString label, std::function<void()> step) {
  return {std::move(label), RescueStep::Kind::bestEffort, false, [step] { return runNow(step); }};
}

// An owner not built on this desktop: the step says so and does nothing.
RescueStep absent(QString label, QString why) {
  return now(label, [label, why] { appLog(QStringLiteral("[local-rescue] %1: nothing to do (%2)").arg(label, why)); });
}

QCoro::Task<> stopConnectionIfStarted(AuthService* auth) {
  const AccountBoundaryHooks& hooks = auth->boundaryHooks();
  if (!hooks.isConnectionStarted || !hooks.isConnectionStarted() || !hooks.stopConnection) co_return;
  auto stopping = hooks.stopConnection();
  co_await std::move(stopping);
}

QCoro::Task<> resetSubscriptionMemory(SubscriptionService* subscriptions) {
  subscriptions->invalidateSession();
  auto clearing = subscriptions->clear();
  co_await std::move(clearing);
  appLog(QStringLiteral("[subscription] resetInMemoryForLocalDataRescue: in-memory state cleared (gen bumped, "
                        "_profileId/_lastRefresh/_stateLoaded reset)"));
}

std::vector<RescueStep> rescueSteps(AppContext* context, std::weak_ptr<AppController> weak, LocalRescueJoin join) {
  AuthService* auth = &context->service<AuthService>();
  // The hooks are read when a step runs: the account composition may join them later.
  auto hook = [auth](std::function<void()> AccountBoundaryHooks::*member) {
    return [auth, member] {
      const std::function<void()>& step = auth->boundaryHooks().*member;
      if (step) step();
    };
  };
  LocalAccountCleanerPorts cleaner;
  cleaner.state = [weak]() -> StateContainer* {
    auto controller = weak.lock();
    return controller ? &controller->state() : nullptr;
  };
  cleaner.purgeTrafficSamples = join.purgeTraffic;
  SubscriptionService* subscriptions = &context->service<SubscriptionService>();
  std::vector<RescueStep> steps;
  steps.push_back(now(QStringLiteral("stop-refresh-coordinator"), hook(&AccountBoundaryHooks::stopHeartbeat)));
  steps.push_back(now(QStringLiteral("invalidate-session"), hook(&AccountBoundaryHooks::invalidateSubscriptionSession)));
  // Both epochs: the hand-off's ready pack, and the account scope's load
  // generations, so no load of the old account lands after the clear.
  steps.push_back(now(QStringLiteral("w8-advance-account-epoch"), [auth, context] {
    const AccountBoundaryHooks& hooks = auth->boundaryHooks();
    if (hooks.cancelPendingHandoff) hooks.cancelPendingHandoff(QStringLiteral("local-rescue"));
    if (hooks.retireReadyEntry) hooks.retireReadyEntry(QStringLiteral("local-rescue"));
    context->service<UserRuleService>().advanceAccountGeneration();
    context->service<InternalNetworkService>().advanceGeneration();
    context->service<ProxyChainService>().advanceGeneration();
  }));
  steps.push_back(now(QStringLiteral("reset-login-first"), hook(&AccountBoundaryHooks::resetLoginFirst)));
  steps.push_back(now(QStringLiteral("reset-shop-and-refresh-coordinator"), hook(&AccountBoundaryHooks::resetAuthBoundaryServices)));
  steps.push_back(now(QStringLiteral("reset-start-latch"), hook(&AccountBoundaryHooks::resetDesiredConnection)));
  steps.push_back({QStringLiteral("reset-cs-session"), RescueStep::Kind::bestEffort, true,
                   [auth] { return awaitHook(auth->boundaryHooks().resetSupportChat); }});
  steps.push_back({QStringLiteral("stop-vpn"), RescueStep::Kind::bestEffort, true,
                   [auth] { return stopConnectionIfStarted(auth); }});
  steps.push_back(now(QStringLiteral("invalidate-coordinator"), [auth] {
    const AccountBoundaryHooks& hooks = auth->boundaryHooks();
    if (hooks.invalidateStartup) hooks.invalidateStartup(QStringLiteral("local-rescue"));
  }));
  steps.push_back(absent(QStringLiteral("reset-android-heal-budget"), QStringLiteral("no self-repair budget on this desktop")));
  steps.push_back({QStringLiteral("reset-subscription-memory"), RescueStep::Kind::bestEffort, false,
                   [subscriptions] { return resetSubscriptionMemory(subscriptions); }});
  steps.push_back(now(QStringLiteral("stop-traffic-sample"), join.stopTraffic));
  steps.push_back(absent(QStringLiteral("begin-update-reset"), QStringLiteral("no update download or revocation epoch to reset")));
  steps.push_back(LocalRescue::cleanerStep(*context, cleaner));
  steps.push_back(absent(QStringLiteral("finish-update-reset"), QStringLiteral("the revocation set persists with each change")));
  steps.push_back({QStringLiteral("cleanup-transient-files"), RescueStep::Kind::bestEffort, false,
                   [auth] { return awaitHook(auth->boundaryHooks().cleanupPlaintextResidue); }});
  steps.push_back(LocalRescue::accountStateStep(*context));
  steps.push_back(now(QStringLiteral("clear-delay-auto"), [context] { context->service<DelayAutoManager>().clearForLogout(); }));
  steps.push_back(now(QStringLiteral("stop-latency-monitor"),
                      [context] { context->service<CurrentProxyLatencyMonitor>().stop(); }));
  steps.push_back(now(QStringLiteral("stop-lan"), [context] { stopLanServicesForSignOut(*context); }));
  return steps;
}

QCoro::Task<bool> askClearCache(std::function<QWidget*()> window) {
  QPointer<QWidget> host = window ? window() : nullptr;
  auto asking = showTipDialog(host, localizedMessage(QStringLiteral("The cache is corrupt. Do you want to clear it?"),
                                                     QStringLiteral("cacheCorrupt")),
                              nullptr, localizedMessage(QStringLiteral("tip"), QStringLiteral("tip")));
  const std::optional<bool> answer = co_await std::move(asking);
  co_return answer.value_or(false);
}

QCoro::Task<bool> askReset(std::function<QWidget*()> window) {
  QPointer<QWidget> host = window ? window() : nullptr;
  auto asking = showResetLocalDataDialog(host);
  co_return co_await std::move(asking);
}

QCoro::Task<> resetFromErrorScreen(AppContext* context, std::shared_ptr<AuthGateState> state,
                                   std::function<AuthGateView*()> view) {
  LocalRescue& rescue = context->service<LocalRescue>();
  std::weak_ptr<AuthGateState> weak = state;
  auto stands = [weak, view] {
    auto standing = weak.lock();
    return standing && standing->mounted && view && view();
  };
  // The error screen shows the running step while the reset runs.
  rescue.onStep([weak, view](const QString& label) {
    auto standing = weak.lock();
    if (!standing) return;
    if (label.isEmpty()) standing->busyStep.reset();
    else standing->busyStep = label;
    if (AuthGateView* gate = view ? view() : nullptr; gate && standing->phase == AuthGatePhase::error) gate->refresh();
  });
  auto resetting = rescue.resetFromErrorScreen(stands);
  const std::optional<bool> done = co_await std::move(resetting);
  rescue.onStep({});
  state->busyStep.reset();
  if (!done || !stands()) co_return;
  AuthGateView* gate = view();
  if (*done) {
    // Signed out: the sign-in page, also when the state was signed out already.
    if (state->phase != AuthGatePhase::login) gate->setPhase(AuthGatePhase::login);
    co_return;
  }
  gate->showError(localizedMessage(QStringLiteral("The local data could not be reset completely. Restart the app "
                                                  "first; if you still cannot get in, use \"Reset local data\" again "
                                                  "or view the help."),
                                   QStringLiteral("localRescueIncomplete")),
                  AuthGateRetryAction::initRedo, true, AuthGateHelpTopic::localConfigUnknown);
}

QCoro::Task<QString> dataFolder(AppContext* context) {
  try {
    co_return co_await supportFolder(context);
  } catch (...) {
    co_return QString();
  }
}

// What the local-data help's buttons do: open or copy a folder, tell, and
// lead to the site's download.
LocalDataHelpActions localDataHelpActions(AppContext* context) {
  LocalDataHelpActions actions;
  actions.openFolder = [](QString path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  actions.copyPath = [](QString path) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(path);
    return true;
  };
  actions.notice = [](QString text, int ms) { showToast(text, std::nullopt, false, std::chrono::milliseconds(ms)); };
  actions.downloadInstaller = [context] { QDesktopServices::openUrl(QUrl(siteUrlFor(context, QStringLiteral("/")))); };
  return actions;
}

QCoro::Task<> openLocalDataHelp(AppContext* context, QPointer<QWidget> host, LocalRescueHelpReason kind) {
  auto resolving = dataFolder(context);
  LocalDataFolders folders{QCoreApplication::applicationDirPath(), co_await std::move(resolving)};
  auto showing = showLocalDataHelpDialog(host, kind, folders, localDataHelpActions(context));
  co_await std::move(showing);
}

}  // namespace

namespace {

// The rescue help for one kind: the folders (the data folder awaited at
// most 750 ms), then, while the caller still stands and the help is still
// relevant, the help dialog until it closes.
QCoro::Task<RescueHelpAnswer> showLocalRescueHelp(AppContext* context, QPointer<QWidget> host, LocalRescueHelpReason kind,
                                                 std::function<bool()> stillRelevant) {
  auto resolving = withBudget(dataFolder(context), std::chrono::milliseconds(750), {});
  const BudgetResult<QString> data = co_await std::move(resolving);
  QString installation = QCoreApplication::applicationFilePath();
  const qsizetype slash = installation.lastIndexOf(u'/');
  installation = slash > 0 ? installation.left(slash) : QString();
  LocalDataFolders folders{installation, data.value.value_or(QString())};
  if (!host) co_return RescueHelpAnswer::withdrawn;
  if (stillRelevant) {
    bool relevant = false;
    try {
      relevant = stillRelevant();
    } catch (...) {
      appLog(QStringLiteral("[local-rescue-help] relevance check failed: ") +
                 describeException(std::current_exception()) + QStringLiteral(" (suppressing stale help)"),
             LogLevel::warning);
      co_return RescueHelpAnswer::withdrawn;
    }
    if (!relevant) {
      appLog(QStringLiteral("[local-rescue-help] prepared help suppressed: recovery no longer active"));
      co_return RescueHelpAnswer::withdrawn;
    }
  }
  auto showing = showLocalDataHelpDialog(host, kind, folders, localDataHelpActions(context));
  co_await std::move(showing);
  co_return RescueHelpAnswer::shown;
}

}  // namespace

void joinLocalRescue(AppContext& context, std::weak_ptr<AppController> controller, LocalRescueJoin join) {
  AppContext* ctx = &context;
  LocalRescuePorts ports;
  ports.steps = [ctx, controller, join] { return rescueSteps(ctx, controller, join); };
  ports.reinitApiClient = [ctx] { return ctx->service<ApiClient>().initialize(); };
  ports.confirmClearCache = [window = join.window] { return askClearCache(window); };
  ports.confirmReset = [window = join.window] { return askReset(window); };
  ports.exit = join.exit;
  context.service<PortAudit>().check(QStringLiteral("LocalRescuePorts"), ports);
  context.service<LocalRescue>().setPorts(std::move(ports));
}

void joinRescueGateView(AppContext& context, AuthGateViewPorts& ports, std::shared_ptr<AuthGateState> state,
                        std::function<AuthGateView*()> view) {
  AppContext* ctx = &context;
  ports.resetLocalData = [ctx, state, view] { resetFromErrorScreen(ctx, state, view); };
  ports.openHelp = [ctx, view](AuthGateHelpTopic topic) {
    AuthGateView* gate = view ? view() : nullptr;
    if (!gate) return false;
    const LocalRescueHelpReason kind = topic == AuthGateHelpTopic::localDataWriteFailure
                                           ? LocalRescueHelpReason::localDataWriteFailure
                                           : LocalRescueHelpReason::localConfigUnknown;
    openLocalDataHelp(ctx, QPointer<QWidget>(gate), kind);
    return true;
  };
  ports.attachFailureScreen = [ctx](StartupErrorScreenInput input, std::function<void()> onExit) {
    return makeStartupErrorScreen(*ctx, std::move(input), std::move(onExit));
  };
  ports.openDiagnosis = diagnosisPageOpener(context);
  ports.openStartupFailureHelp = [ctx, view] {
    AuthGateView* gate = view ? view() : nullptr;
    if (!gate) return;
    SharedTask<RescueHelpAnswer>::start(
        showLocalRescueHelp(ctx, QPointer<QWidget>(gate), LocalRescueHelpReason::startupCoreFailure, {}));
  };
}

namespace {

QString clientDiagnosticText(AppContext* context) {
  CoreRecoveryManager& recovery = context->service<CoreRecoveryManager>();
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
  CoreRecoveryManager* recovery = &context->service<CoreRecoveryManager>();
  RecoveryDialogPorts p;
  p.snapshot = [recovery] { return recovery->snapshot(); };
  p.watchSnapshot = [recovery](std::function<void()> changed) -> std::shared_ptr<void> {
    return std::make_shared<QPropertyNotifier>(recovery->bindableSnapshot().addNotifier(std::move(changed)));
  };
  p.listenOutcomes = [recovery](std::function<void(RecoveryOutcome)> listener) {
    return recovery->listenOutcomes(std::move(listener));
  };
  p.manualFailureStreak = [recovery] { return recovery->manualFailureStreak(); };
  p.episodeStartedAt = [recovery] { return recovery->episodeStartedAt(); };
  p.advice = [recovery] { return recovery->advice(); };
  p.hardCapSurfaced = [recovery] { return recovery->hardCapSurfaced(); };
  p.markHardCapSurfaced = [recovery] { recovery->markHardCapSurfaced(); };
  p.diagnose = [context]() -> QCoro::Task<std::optional<RecoveryProblem>> {
    if (!context->has<RecoveryDiagnosisService>()) co_return std::nullopt;
    const RecoveryDiagnosis found = co_await context->require<RecoveryDiagnosisService>().diagnose();
    co_return found.primary;
  };
  // No security product is detected on this desktop.
  p.securitySoftware = [] { return std::optional<QString>(); };
  p.fixProxy = [context] { return fixResidualProxy(context); };
  p.manualRetry = [recovery](bool bypass) { return recovery->userManualRetry(bypass); };
  p.cancelRecovery = [recovery] { return recovery->cancelRecovery(); };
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
  CoreRecoveryManager* recovery = &context.service<CoreRecoveryManager>();
  ports.requestRecoveryAnnouncement = [recovery] { recovery->requestSuccessAnnouncement(); };
  AppContext* dialogContext = &context;
  ports.showRecoveryDialog = [dialogContext, recovery, handleExit]() -> QCoro::Task<RecoveryDialogChoice> {
    recovery->requestSuccessAnnouncement();
    QWidget* host = dialogContext->service<DialogHostService>().window();
    co_await showCoreRecoveryDialog(QPointer<QWidget>(host), recoveryDialogPorts(dialogContext, handleExit));
    co_return RecoveryDialogChoice::dismissed;
  };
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
  CoreRecoveryManager* recovery = &context.service<CoreRecoveryManager>();
  std::weak_ptr<AppController> weak = controller;

  CoreRecoveryManager::ControllerPorts ports;
  ports.setDesired = [weak](bool wanted, const QString& reason) {
    if (auto standing = weak.lock()) standing->desiredState().set(wanted, reason);
  };
  ports.stopProxy = [weak] { return stopThroughController(weak); };
  context.service<PortAudit>().check(QStringLiteral("CoreRecoveryManager::ControllerPorts"), ports);
  recovery->setControllerPorts(std::move(ports));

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

EnvBlockerChecks environmentGuards(AppContext& context) {
  AppContext* ctx = &context;
  CoreLauncher* launcher = &context.service<CoreLauncher>();
  EnvGuardInputs* inputs = &context.service<EnvGuardInputs>();
  return EnvBlockerChecks{
      std::make_shared<CoreIntegrityGuard>(
          [launcher] { return launcher->executablePath(); },
          // No installer address is known to this client yet: the service's site.
          [ctx] { QDesktopServices::openUrl(QUrl(siteUrlFor(ctx, QStringLiteral("/")))); }),
      std::make_shared<RivalProxyAppGuard>([inputs](QStringList apps) {
        if (inputs->openRivalGuide) inputs->openRivalGuide(std::move(apps));
      }),
      std::make_shared<BankSecurityPluginGuard>(),
      std::make_shared<EnterpriseVpnGuard>(),
      std::make_shared<RestrictedNetworkGuard>([inputs] { return inputs->restrictedArmed; }),
      std::make_shared<SecuritySoftwareGuard>(),
      std::make_shared<CoreBinaryMutationGuard>([ctx] { return inspectInstalledCore(ctx); })};
}

namespace {

QCoro::Task<BundleSecrets> liveSecretsOf(AppContext* context, std::weak_ptr<AppController> weak) {
  BundleSecrets found;
  QStringList& secrets = found.secrets;
  SecureStorage& storage = context->service<SecureStorage>();
  auto add = [&secrets](const std::optional<QString>& value) {
    if (value && !value->isEmpty()) secrets << *value;
  };
  try {
    auto access = storage.getAccessToken();
    add(co_await std::move(access));
    auto refresh = storage.getRefreshToken();
    add(co_await std::move(refresh));
  } catch (...) {
    // Unread, the secret cannot be searched for; the pattern masking still runs.
    appLog(QStringLiteral("[log-upload] %1 unreadable for redaction: %2")
               .arg(QStringLiteral("tokens"), describeException(std::current_exception())),
           LogLevel::warning);
  }
  try {
    auto dav = storage.getDavPassword();
    add(co_await std::move(dav));
  } catch (...) {
    // Unread, the secret cannot be searched for; the pattern masking still runs.
    appLog(QStringLiteral("[log-upload] %1 unreadable for redaction: %2")
               .arg(QStringLiteral("WebDAV password"), describeException(std::current_exception())),
           LogLevel::warning);
  }
  try {
    auto id = context->service<InstallationIdentity>().readInstallationId();
    add(co_await std::move(id));
  } catch (...) {
    // Unread, the secret cannot be searched for; the pattern masking still runs.
    appLog(QStringLiteral("[log-upload] %1 unreadable for redaction: %2")
               .arg(QStringLiteral("installation id"), describeException(std::current_exception())),
           LogLevel::warning);
  }
  add(context->service<ControllerSecret>().cached());
  // Every string of the exit node's own settings under a secret-looking key.
  std::function<void(const Json&)> walk = [&](const Json& value) {
    if (!value.is_object()) return;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.value().is_string() && isSensitiveKey(QString::fromStdString(it.key())))
        add(QString::fromStdString(it.value().get<std::string>()));
      walk(it.value());
    }
  };
  if (context->has<ProxyChainService>()) walk(context->require<ProxyChainService>().current().rawProxyFields);
  // Stored subscription addresses, whole and their query values.
  if (auto controller = weak.lock()) {
    for (const Profile& profile : controller->state().profilesProvider.value()) {
      if (profile.url.isEmpty()) continue;
      add(profile.url);
      for (const auto& item : QUrlQuery(QUrl(profile.url)).queryItems(QUrl::FullyDecoded)) add(item.second);
    }
  }
  if (auto fingerprint = context->service<ApiClient>().headerValues().fingerprint) found.masked << *fingerprint;
  co_return found;
}

QCoro::Task<BundleHeader> bundleHeaderOf(AppContext* context) {
  BundleHeader header;
  header.osVersion = QSysInfo::prettyProductName();
  const QString version = applicationVersionNumber();
  if (!version.isEmpty()) header.appVersion = version + QLatin1Char('+') + applicationBuildNumber(QStringLiteral("0"));
  header.brand = QStringLiteral("quorvex");
  header.commitHash = buildCommitHash();
  try {
    auto reading = context->service<InstallationIdentity>().readInstallationId();
    if (const std::optional<QString> id = co_await std::move(reading)) header.installationTag = installationTag(*id);
  } catch (...) {
    header.installationTag.reset();
  }
  if (auto link = context->service<CoreLauncher>().connectionPtr().lock())
    header.coreCalls = describeCoreCallHealth(link->health().results());
  else
    header.coreCalls = describeCoreCallHealth({});
  co_return header;
}

QCoro::Task<std::optional<QString>> askRuntimeSnapshot(std::weak_ptr<CoreConnection> link) {
  auto asking = sendCoreRequest(link, CoreAction::getRuntimeSnapshot, kRuntimeSnapshotBudget);
  std::optional<CoreAnswer> answer = co_await std::move(asking);
  if (!answer) co_return std::nullopt;
  const Json data = answerData(std::move(answer));
  if (data.is_null()) co_return std::nullopt;
  co_return data.is_string() ? QString::fromStdString(data.get<std::string>()) : QString::fromStdString(data.dump());
}

QCoro::Task<QString> runtimeLogTextOf(AppContext* context) {
  try {
    LogFileWriter& writer = context->service<LogFileWriter>();
    auto flushing = writer.flush();
    co_await std::move(flushing);
    auto reading = writer.readAllText();
    co_return co_await std::move(reading);
  } catch (...) {
    co_return QString();
  }
}

QCoro::Task<DiagnosticUploadAnswer> uploadAnswer(AppContext* context, QList<Log> logs) {
  if (!context->has<LogUploadService>()) co_return DiagnosticUploadAnswer{false, QStringLiteral("未知")};
  auto uploading = context->require<LogUploadService>().uploadDiagnosticLogs(std::move(logs));
  const LogUploadResult result = co_await std::move(uploading);
  co_return DiagnosticUploadAnswer{result.ok, result.text()};
}

QString coreStartupText(AppContext* context) {
  const CoordinatorState state = context->service<StartupCoordinator>().state();
  switch (state.kind) {
    case CoordinatorState::Kind::failed: return QStringLiteral("failed(%1)").arg(memberName(state.reason));
    case CoordinatorState::Kind::ready: return QStringLiteral("ready(%1ms)").arg(state.elapsed.count());
    case CoordinatorState::Kind::starting: return QStringLiteral("connecting(attempt %1)").arg(state.attempt);
    case CoordinatorState::Kind::idle: break;
  }
  return QStringLiteral("idle");
}

UploadSnapshotInputs snapshotInputs(AppContext* context, std::weak_ptr<AppController> weak) {
  UploadSnapshotInputs in;
  in.osVersion = [] { return QSysInfo::prettyProductName(); };
  in.appVersionAndBuild = []() -> std::optional<std::pair<QString, QString>> {
    const QString version = applicationVersionNumber();
    if (version.isEmpty()) return std::nullopt;
    return std::pair{version, applicationBuildNumber(QStringLiteral("0"))};
  };
  in.fingerprint = [context] { return context->service<ApiClient>().headerValues().fingerprint; };
  in.routes = [context, weak] {
    QMap<QString, SnapshotRoute> routes;
    if (!context->has<RegionFailoverManager>()) return routes;
    auto controller = weak.lock();
    const std::optional<Profile> profile = controller ? controller->derived().currentProfileProvider.value() : std::nullopt;
    const auto states = context->require<RegionFailoverManager>().groupStatesView.value();
    for (auto it = states.begin(); it != states.end(); ++it) {
      SnapshotRoute route;
      route.selected = profile ? profile->selectedMap.value(it.key(), it->homeLine) : it->homeLine;
      route.routedRaw = it->currentTarget;
      route.phase = memberName(it->phase);
      route.failedOver = it->phase == FailoverPhase::failedOver;
      if (it->failedOverAtMs) route.lastFailoverAt = QDateTime::fromMSecsSinceEpoch(*it->failedOverAtMs, Qt::UTC);
      routes.insert(it.key(), route);
    }
    return routes;
  };
  in.lastNoCandidateAt = [context]() -> std::optional<QDateTime> {
    if (!context->has<RegionFailoverManager>()) return std::nullopt;
    return context->require<RegionFailoverManager>().lastNoCandidateAt.value();
  };
  in.failoverStatus = [context] {
    SnapshotFailoverStatus out;
    if (!context->has<RegionFailoverManager>()) return out;
    const FailoverStatus status = context->require<RegionFailoverManager>().status.value();
    out.active = status.active;
    if (!status.reason.isEmpty()) out.inactiveReason = status.reason;
    out.policyRevision = status.policyRevision;
    out.fetchedAt = status.fetchedAt;
    out.killSwitch = status.killSwitch;
    out.globalPause = status.globalPause;
    out.readOnly = status.readOnly;
    return out;
  };
  in.monitored = [context] {
    QList<std::pair<QString, QString>> out;
    if (!context->has<RegionFailoverManager>()) return out;
    for (const auto& entry : context->require<RegionFailoverManager>().computeMonitoredScope()) out << entry;
    return out;
  };
  auto with = [weak](auto read, auto fallback) {
    return [weak, read, fallback] {
      auto controller = weak.lock();
      return controller ? read(*controller) : fallback;
    };
  };
  in.systemProxyEnabled = with([](AppController& c) { return c.state().networkSettingProvider.value().systemProxy; }, false);
  in.systemProxyFailed = [context] { return context->service<SystemProxyService>().systemProxyApplyFailed(); };
  in.mixedPort = with([](AppController& c) { return c.state().patchClashConfigProvider.value().mixedPort; }, 0);
  // Neither a port-ownership probe record nor the rescue switch is kept on this desktop.
  in.mixedPortProbe = [] { return std::optional<Json>(); };
  in.dnsRescueEnabled = [] { return std::optional<bool>(); };
  in.isRunning = with([](AppController& c) { return c.derived().isStartProvider.value(); }, false);
  in.coreStatus = [context] { return memberName(context->service<CoreStatusProvider>().status.value()); };
  in.coreCallHealth = [context] {
    auto link = context->service<CoreLauncher>().connectionPtr().lock();
    return describeCoreCallHealth(link ? link->health().results() : std::deque<CoreCallResult>{});
  };
  in.coreStartup = [context] { return coreStartupText(context); };
  in.profileLabel = with(
      [](AppController& c) -> std::optional<QString> {
        const std::optional<Profile> profile = c.derived().currentProfileProvider.value();
        if (!profile) return std::nullopt;
        return profile->label;
      },
      std::optional<QString>());
  in.groupCount = with([](AppController& c) { return int(c.state().groupsProvider.value().size()); }, 0);
  // No fault registry of the local storage is kept yet: nothing recorded.
  in.localStorage = [] {
    Json out = Json::object();
    out["has_blocking_fault"] = false;
    out["faults"] = Json::array();
    out["failure_counts"] = Json::object();
    out["prefs_flush_failures"] = 0;
    out["prefs_flush_last_os_code"] = nullptr;
    return out;
  };
  in.updateRevocations = [] { return std::optional<Json>(); };
  in.now = [] { return appClock().now(); };
  return in;
}

SnapshotCapture captureOf(std::weak_ptr<AppController> weak) {
  SnapshotCapture capture;
  auto controller = weak.lock();
  if (!controller) return capture;
  const ClashConfig& config = controller->state().patchClashConfigProvider.value();
  capture.mode = memberName(config.mode);
  try {
    QMap<QString, QString> selections;
    if (const std::optional<Profile> profile = controller->derived().currentProfileProvider.value())
      for (const auto& [group, proxy] : profile->selectedMap) selections.insert(group, proxy);
    capture.line = resolveCurrentLineLabel(controller->state().groupsProvider.value(), config.mode, selections);
  } catch (...) {
    appLog(QStringLiteral("[UploadBundleBuilder] resolve selected line failed (mode=%1 kept): %2")
               .arg(*capture.mode, describeException(std::current_exception())),
           LogLevel::warning);
  }
  capture.tunConfigured = config.tun.enable;
  capture.tunReal = controller->state().realTunEnableProvider.value();
  capture.tunStack = storedText(config.tun.stack);
  capture.tunDevice = config.tun.device;
  return capture;
}

}  // namespace

void composeLogUpload(AppContext& context, const std::shared_ptr<AppController>& controller,
                      std::function<std::shared_ptr<TrafficSampler>()> sampler) {
  AppContext* ctx = &context;
  std::weak_ptr<AppController> weak = controller;
  std::weak_ptr<CoreConnection> link = context.service<CoreLauncher>().connectionPtr();
  AuthService* auth = &context.service<AuthService>();
  UploadSnapshotInputs inputs = snapshotInputs(ctx, weak);
  context.service<PortAudit>().check(QStringLiteral("UploadSnapshotInputs"), inputs);
  auto currentAccount = [auth]() -> std::optional<qint64> {
    const auto& user = auth->currentUser();
    if (!user || user->id < 1) return std::nullopt;
    return user->id;
  };
  LogUploadPorts ports;
  ports.capture = [weak] { return captureOf(weak); };
  ports.snapshot = [inputs](SnapshotCapture capture) { return buildUploadBundleSnapshot(capture, inputs); };
  ports.cachedReport = [ctx] { return ctx->require<DiagnosticRunner>().cachedReport(); };
  ports.diagnosisRunning = [ctx] { return ctx->require<DiagnosticRunner>().isRunning(); };
  ports.runDiagnosis = [ctx] { return ctx->require<DiagnosticRunner>().runDiagnosis(); };
  ports.coreConnected = [link, ctx] {
    auto connection = link.lock();
    return connection && connection->currentSession() &&
           ctx->service<CoreStatusProvider>().status.value() == CoreStatus::connected;
  };
  ports.runtimeSnapshot = [link] { return askRuntimeSnapshot(link); };
  ports.trafficSample = [sampler, auth, currentAccount](Json snapshot, Json report, std::optional<qint64> account,
                                                       quint64 generation) {
    TrafficSnapshotAccount now{[auth] { return auth->currentGeneration(); }, currentAccount};
    return writeTrafficSampleSnapshot(sampler(), std::move(snapshot), std::move(report), account, generation, now);
  };
  ports.authGeneration = [auth] { return auth->currentGeneration(); };
  ports.accountId = currentAccount;
  ports.signedIn = [ctx] { return ctx->service<SecureStorage>().hasTokens(); };
  ports.runtimeLogText = [ctx] { return runtimeLogTextOf(ctx); };
  ports.liveSecrets = [ctx, weak] { return liveSecretsOf(ctx, weak); };
  ports.header = [ctx] { return bundleHeaderOf(ctx); };
  ports.post = [ctx](QString path, Json body, bool authenticated) {
    return ctx->service<ApiClient>().post(std::move(path), std::move(body), std::nullopt, {}, authenticated);
  };
  context.service<PortAudit>().check(QStringLiteral("LogUploadPorts"), ports);
  context.install<LogUploadService>(std::make_unique<LogUploadService>(std::move(ports)));
}

// Where the diagnosis page goes, named once by the root.
struct DiagnosisPageHost {
  std::function<void(QWidget*)> push;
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

QCoro::Task<LineCheckStatus> runLineCheck(AppContext* context, QList<DiagnosticFinding> findings,
                                          std::function<bool()> isStale) {
  if (!context->has<LineHealthChecker>()) {
    LineCheckStatus none;
    none.title = QStringLiteral("线路体检暂不可用");
    none.detail = QStringLiteral("请先连接后再检测。");
    co_return none;
  }
  auto checking = context->require<LineHealthChecker>().runLineHealthCheck(std::move(findings), std::move(isStale));
  co_return lineCheckStatusOf(co_await std::move(checking));
}

// The recommended switch: bound to the sign-in's ticket, and the line left
// is remembered so the prompts do not offer it back at once.
QCoro::Task<bool> switchToLine(AppContext* context, LineCheckStatus status) {
  if (!context->has<LineSwitchCoordinator>() || !status.group || !status.suggestedLine) co_return false;
  auto switching = context->require<LineSwitchCoordinator>().switchToRecommended(
      *status.group, status.currentLineNodeId.value_or(0), status.suggestedLineNodeId.value_or(0), *status.suggestedLine);
  const LineSwitchResult result = co_await std::move(switching);
  co_return result.switched;
}

QCoro::Task<std::optional<QString>> sendFromPage(AppContext* context, std::weak_ptr<AppController> weak,
                                                 DiagnosticReport report, QPointer<QWidget> page) {
  if (!context->has<LogUploadService>()) co_return std::nullopt;
  LogUploadService& service = context->require<LogUploadService>();
  auto number = std::make_shared<std::optional<QString>>();
  const QString before = service.lastResult();
  SupportSendDialogs dialogs;
  dialogs.logs = [weak] {
    auto controller = weak.lock();
    return controller ? controller->state().logsProvider.value().toFixedList() : QList<Log>();
  };
  dialogs.confirm = [page](bool signedIn) { return showSendConfirmDialog(page, signedIn); };
  dialogs.stillShown = [page] { return !page.isNull(); };
  dialogs.showProgress = [] {};
  dialogs.hideProgress = [] {};
  dialogs.showLogNumber = [page, number](QString logId) {
    *number = logId;
    return showLogNumberDialog(
        page, logId,
        [](QString text) {
          if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
        },
        [](QString text) { showToast(text, std::nullopt, false, std::chrono::seconds(2)); });
  };
  dialogs.notice = [](QString text) { showToast(text, std::nullopt, false, std::chrono::seconds(3)); };
  auto sending = service.sendToSupport(std::move(report), std::move(dialogs));
  co_await std::move(sending);
  if (*number) co_return *number;
  // A report sent while signed out leaves its number as the last result.
  const QString after = service.lastResult();
  if (!after.isEmpty() && after != before) co_return after;
  co_return std::nullopt;
}

QCoro::Task<bool> reapplyFromPage(std::shared_ptr<SystemProxyReapplyCard> card) {
  auto applying = card->reapplySystemProxyFromDiagnostics();
  co_await std::move(applying);
  co_return !card->lastReapplyUnanswered();
}

}  // namespace

void setDiagnosisPageHost(AppContext& context, std::weak_ptr<AppController> controller,
                          std::function<void(QWidget*)> push) {
  DiagnosisPageHost& host = context.service<DiagnosisPageHost>();
  host.push = std::move(push);
  host.controller = std::move(controller);
}

QWidget* makeNetworkDiagnosisPage(AppContext& context) {
  AppContext* ctx = &context;
  std::weak_ptr<AppController> weak = context.service<DiagnosisPageHost>().controller;
  NetworkDiagnosisPorts ports;
  ports.runDiagnosis = [ctx] { return ctx->require<DiagnosticRunner>().runDiagnosis(); };
  ports.cancelDiagnosis = [ctx] { ctx->require<DiagnosticRunner>().cancel(); };
  ports.listenProgress = [ctx](std::function<void(DiagnosisProgressView)> listener) {
    return ctx->require<DiagnosticRunner>().listenProgress([listener](const DiagnosisProgress& p) {
      listener(DiagnosisProgressView{p.index, p.total, p.title});
    });
  };
  ports.lineCheck = [ctx](QList<DiagnosticFinding> findings, std::function<bool()> isStale) {
    return runLineCheck(ctx, std::move(findings), std::move(isStale));
  };
  ports.switchLine = [ctx](LineCheckStatus status) { return switchToLine(ctx, std::move(status)); };
  ports.sendToSupport = [ctx, weak](DiagnosticReport report, QPointer<QWidget> page) {
    return sendFromPage(ctx, weak, std::move(report), page);
  };
  SupportChatManager* chat = &context.service<SupportChatManager>();
  ports.openChat = [chat] { openCustomerServiceChat(*chat); };
  ports.systemDnsCard = [ctx] { return makeSystemDnsRow(*ctx); };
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
  context.service<PortAudit>().check(QStringLiteral("NetworkDiagnosisPorts"), ports);
  return new NetworkDiagnosisPage(std::move(ports));
}

std::function<void()> diagnosisPageOpener(AppContext& context) {
  AppContext* ctx = &context;
  return [ctx] {
    DiagnosisPageHost& host = ctx->service<DiagnosisPageHost>();
    if (!host.push || !ctx->has<DiagnosticRunner>()) return;
    host.push(makeNetworkDiagnosisPage(*ctx));
  };
}

QWidget* makeStartupErrorScreen(AppContext& context, StartupErrorScreenInput input, std::function<void()> onExit) {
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
  return new StartupErrorWindow(std::move(input), std::move(actions));
}

void composeStartupErrorScreen(AppContext& context) {
  AppContext* ctx = &context;
  context.service<StartupErrorScreenFactory>().build = [ctx](StartupErrorScreenInput input, std::function<void()> onExit) {
    return makeStartupErrorScreen(*ctx, std::move(input), std::move(onExit));
  };
}

void joinDiagnosticsTools(AppContext& context, ToolsPagePorts& ports) {
  AppContext* ctx = &context;
  ports.uploadDiagnostics = [ctx](QList<Log> logs) { return uploadAnswer(ctx, std::move(logs)); };
  ports.openDiagnosis = diagnosisPageOpener(context);
}

std::function<QCoro::Task<>()> manualCoreRestart(AppContext& context) {
  CoreRecoveryManager* recovery = &context.service<CoreRecoveryManager>();
  return [recovery] { return recovery->userManualRetry(); };
}

}  // namespace quorvex
