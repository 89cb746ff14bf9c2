// The diagnostics upload: the bundle's secrets, header, runtime log and
// snapshot inputs, and the tools page's upload row.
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
#include "api/api_hosts.h"
#include "api/endpoint_service.h"
#include "quorvex/build_secrets.h"
#include "api/domain_resolver.h"
#include "config_build/handoff_channel.h"
#include "core/core_connection.h"
#include "core/core_delay.h"
#include "core/core_launch.h"
#include "core/core_port_probe.h"
#include "config_build/build_preferences.h"
#include "update/update_services.h"
#include "core/core_status.h"
#include "diagnostics/diagnosis/diagnostic_runner.h"
#include "diagnostics/recovery/recovery_diagnosis.h"
#include "api/api_client.h"
#include "diagnostics/local_rescue.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "profiles/subscription_service.h"
#include "profiles/user_rule_service.h"
#include "proxy_chain/internal_network_service.h"
#include "proxy_chain/proxy_chain_service.h"
#include "lines/line_health_check.h"
#include "lines/line_selection.h"
#include "tun_proxy/system_proxy_reapply.h"
#include "tun_proxy/residual_proxy.h"
#include "net_env/local_address.h"
#include "foundation/app_version.h"
#include "foundation/async/clock.h"
#include "state/state_container.h"
#include "tun_proxy/system_proxy_service.h"
#include "diagnostics/recovery/core_recovery_manager.h"
#include "diagnostics/upload/log_upload_service.h"
#include "diagnostics/upload/upload_snapshot.h"
#include "diagnostics/upload/upload_inputs.h"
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
#include "screens/home/home_sources.h"
#include "state/app_controller.h"
#include "state/derived_state.h"

namespace quorvex {


namespace {

DiagnosticUploadAnswer uploadAnswerOf(const LogUploadResult& result) {
  return DiagnosticUploadAnswer{result.ok, result.text(), result.ok ? result.omittedLogBytes : 0};
}

QCoro::Task<DiagnosticUploadAnswer> uploadAnswer(AppContext* context, QList<Log> logs) {
  co_return uploadAnswerOf(co_await uploadDiagnosticLogsOf(context, std::move(logs)));
}

QString coreStartupText(AppContext* context) {
  const CoordinatorState state = context->require<StartupCoordinator>().state();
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
  in.mixedPortProbe = [context, weak]() -> std::optional<Json> {
    auto controller = weak.lock();
    const int configured = controller ? controller->state().patchClashConfigProvider.value().mixedPort : 0;
    return mixedPortProbeRecord(context->service<ProxyPortObserver>(), configured);
  };
  in.dnsRescueEnabled = [] { return storedStripDnsRescue(); };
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
  in.updateRevocations = [context] { return std::optional<Json>(context->service<UpdateRevocationRegistry>().summary()); };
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

void joinDiagnosticsTools(AppContext& context, ToolsRows& rows) {
  AppContext* ctx = &context;
  rows.add(ToolsRowPlace::diagnosis, QStringLiteral("diagnostics.diagnosis"),
           [open = diagnosisPageOpener(context)](QWidget* parent) {
             return toolsEntryRow(ToolsRowPlace::diagnosis, [open](QWidget*) {
               if (open) open();
             }, parent);
           });
  rows.add(ToolsRowPlace::uploadLog, QStringLiteral("diagnostics.upload"), [ctx](QWidget* parent) {
    return toolsUploadLogRow([ctx](QList<Log> logs) { return uploadAnswer(ctx, std::move(logs)); }, parent);
  });
}

}  // namespace quorvex
