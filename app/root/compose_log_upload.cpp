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

}  // namespace

void composeLogUpload(AppContext& context, const std::shared_ptr<AppController>& controller,
                      std::function<std::shared_ptr<TrafficSampler>()> sampler) {
  AppContext* ctx = &context;
  std::weak_ptr<AppController> weak = controller;
  std::weak_ptr<CoreConnection> link = context.service<CoreLauncher>().connectionPtr();
  AuthService* auth = &context.service<AuthService>();
  UploadSnapshotInputs inputs = uploadSnapshotInputsOf(ctx, weak, [ctx] { return coreStartupText(ctx); });
  context.service<PortAudit>().check(QStringLiteral("UploadSnapshotInputs"), inputs);
  auto currentAccount = [auth]() -> std::optional<qint64> {
    const auto& user = auth->currentUser();
    if (!user || user->id < 1) return std::nullopt;
    return user->id;
  };
  LogUploadPorts ports;
  ports.capture = [weak] { return snapshotCaptureOf(weak); };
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
