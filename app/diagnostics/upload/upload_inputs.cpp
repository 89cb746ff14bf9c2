/*
 * Reads the running application's services and state into the values a diagnostic upload is made
 * of: secrets, header, core answer, log text, snapshot inputs and capture. Nothing is redacted
 * here; the values are handed over as read, and the secrets are collected so that a later pass can
 * find them. The controller is held weakly and locked at each use, so once it is gone the readers
 * fall back to defaults. The storage and log reads are coroutines that catch their own failures,
 * while the snapshot inputs are closures that read the state when they are called.
 */
#include "diagnostics/upload/upload_inputs.h"

#include <QSysInfo>
#include <QUrl>
#include <QUrlQuery>

#include "api/api_client.h"
#include "config_build/build_preferences.h"
#include "core/core_port_probe.h"
#include "core/core_status.h"
#include "foundation/async/clock.h"
#include "foundation/json/enum_desc.h"
#include "lines/region_failover.h"
#include "models/current_line_label.h"
#include "tun_proxy/system_proxy_service.h"
#include "update/update_services.h"
#include "api/api_endpoint_settings.h"
#include "api/api_hosts.h"
#include "api/endpoint_service.h"
#include "core/core_action.h"
#include "core/core_calls.h"
#include "core/core_connection.h"
#include "core/core_launch.h"
#include "diagnostics/upload/core_runtime.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "foundation/logging/log_file_writer.h"
#include "foundation/recovery/sensitive_keys.h"
#include "proxy_chain/proxy_chain_service.h"
#include "quorvex/build_secrets.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/secure_storage.h"
#include "settings/controller_secret.h"
#include "state/app_controller.h"

namespace quorvex {

// The hosts of the product that a bundle may name: the built-in API hosts,
// the web hosts, the download mirrors and the probe hosts.
QStringList productHosts(AppContext* context) {
  // The lists are joined as they come, so a host that stands in several of them appears several
  // times.
  QStringList hosts;
  for (const BuiltInEndpoint& endpoint : builtInEndpointList()) hosts << endpoint.host;
  for (const BuiltInEndpoint& endpoint : context->service<ApiEndpointSettings>().endpointsForThisBuild())
    hosts << endpoint.host;
  for (const QString& host : context->service<EndpointService>().knownWebHosts()) hosts << host;
  for (const MirrorEntry& mirror : builtInDownloadMirrors()) hosts << mirror.host;
  // A string_view need not end in a null character, so the size is passed along.
  for (std::string_view probe : {BuildSettings::probeHost1, BuildSettings::probeHost2, BuildSettings::probeHost3})
    hosts << QString::fromUtf8(probe.data(), qsizetype(probe.size()));
  return hosts;
}

// Collects every value the redactor must search for. The storage reads are guarded in separate
// groups, so an unreadable password does not keep the installation id from being found.
QCoro::Task<BundleSecrets> liveSecretsOf(AppContext* context, std::weak_ptr<AppController> weak) {
  BundleSecrets found;
  QStringList& secrets = found.secrets;
  SecureStorage& storage = context->service<SecureStorage>();
  // Drops missing and empty values: an empty search text would match at every position of the
  // bundle.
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
  // Takes the value the service already holds, so no further wait is needed here.
  add(context->service<ControllerSecret>().cached());
  // Every string of the exit node's own settings under a secret-looking key.
  std::function<void(const Json&)> walk = [&](const Json& value) {
    if (!value.is_object()) return;
    for (auto it = value.begin(); it != value.end(); ++it) {
      // Only strings are collected, and the key decides, not the value. For {"a": "x", "b": {"k":
      // "s"}} the text "s" is added if isSensitiveKey accepts "k", whatever it says about "b".
      if (it.value().is_string() && isSensitiveKey(QString::fromStdString(it.key())))
        add(QString::fromStdString(it.value().get<std::string>()));
      // Goes down whether or not the key matched; a value that is not an object ends the descent
      // at the check above.
      walk(it.value());
    }
  };
  // The service is optional, so its presence is tested before it is required.
  if (context->has<ProxyChainService>()) walk(context->require<ProxyChainService>().current().rawProxyFields);
  // Stored subscription addresses, whole and their query values.
  if (auto controller = weak.lock()) {
    // With the controller gone there is no profile list to read, and no addresses are added.
    for (const Profile& profile : controller->state().profilesProvider.value()) {
      if (profile.url.isEmpty()) continue;
      add(profile.url);
      // Query values can show up in a log apart from their address, so each is searched for by
      // itself, in decoded form: "t=a%2Fb" adds "a/b".
      for (const auto& item : QUrlQuery(QUrl(profile.url)).queryItems(QUrl::FullyDecoded)) add(item.second);
    }
  }
  // Goes into the masked list and not among the secrets, so the redactor shortens it instead of
  // replacing it.
  if (auto fingerprint = context->service<ApiClient>().headerValues().fingerprint) found.masked << *fingerprint;
  found.keptHosts = productHosts(context);
  co_return found;
}

// Leaves the upload time and the configured lines unset; buildLogBundle fills them in after this
// has returned.
QCoro::Task<BundleHeader> bundleHeaderOf(AppContext* context) {
  BundleHeader header;
  header.osVersion = QSysInfo::prettyProductName();
  const QString version = applicationVersionNumber();
  // Version "1.4.2" with build "37" gives "1.4.2+37". An empty version leaves the field unset
  // instead of producing "+37".
  if (!version.isEmpty()) header.appVersion = version + QLatin1Char('+') + applicationBuildNumber(QStringLiteral("0"));
  header.brand = QStringLiteral("quorvex");
  header.commitHash = buildCommitHash();
  try {
    auto reading = context->service<InstallationIdentity>().readInstallationId();
    // Only the derived tag enters the header. The id itself is among the secrets that
    // liveSecretsOf collects, so it is also removed from the other texts.
    if (const std::optional<QString> id = co_await std::move(reading)) header.installationTag = installationTag(*id);
  } catch (...) {
    header.installationTag.reset();
  }
  // The lock keeps the connection alive while its results are read. Without a connection an empty
  // list is described, so the header still gets its line.
  if (auto link = context->service<CoreLauncher>().connectionPtr().lock())
    header.coreCalls = describeCoreCallHealth(link->health().results());
  else
    header.coreCalls = describeCoreCallHealth({});
  co_return header;
}

// Uses the same 4,000 ms budget as requestRuntimeSnapshot, which waits for it. No answer and an
// answer with null data both give none, and the caller records that as "no_reply".
QCoro::Task<std::optional<QString>> askRuntimeSnapshot(std::weak_ptr<CoreConnection> link) {
  auto asking = sendCoreRequest(link, CoreAction::getRuntimeSnapshot, kRuntimeSnapshotBudget);
  std::optional<CoreAnswer> answer = co_await std::move(asking);
  if (!answer) co_return std::nullopt;
  const Json data = answerData(std::move(answer));
  if (data.is_null()) co_return std::nullopt;
  // A string is passed on as it is, because dump would add quotes and escapes around it. Other
  // data becomes its JSON text, so an object arrives as {"a":1}.
  co_return data.is_string() ? QString::fromStdString(data.get<std::string>()) : QString::fromStdString(data.dump());
}

QCoro::Task<QString> runtimeLogTextOf(AppContext* context) {
  try {
    LogFileWriter& writer = context->service<LogFileWriter>();
    // Flushed before reading, so lines the writer still holds are part of the text.
    auto flushing = writer.flush();
    co_await std::move(flushing);
    auto reading = writer.readAllText();
    co_return co_await std::move(reading);
  } catch (...) {
    // An unreadable log gives an empty text, and the bundle goes out without it.
    co_return QString();
  }
}

// Builds closures and reads nothing yet. They keep the raw context pointer, so they may be called
// only while the context lives; the controller may go earlier, as it is held weakly.
UploadSnapshotInputs uploadSnapshotInputsOf(AppContext* context, std::weak_ptr<AppController> weak,
                                            std::function<QString()> coreStartup) {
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
    // Without the failover manager the map is empty, which is not an error.
    if (!context->has<RegionFailoverManager>()) return routes;
    auto controller = weak.lock();
    const std::optional<Profile> profile = controller ? controller->derived().currentProfileProvider.value() : std::nullopt;
    const auto states = context->require<RegionFailoverManager>().groupStatesView.value();
    for (auto it = states.begin(); it != states.end(); ++it) {
      SnapshotRoute route;
      // The profile's own choice for this group comes first; without a profile, or without an
      // entry for the group, the group's home line stands in.
      route.selected = profile ? profile->selectedMap.value(it.key(), it->homeLine) : it->homeLine;
      route.routedRaw = it->currentTarget;
      route.phase = memberName(it->phase);
      route.failedOver = it->phase == FailoverPhase::failedOver;
      // Stays unset for a group without a recorded time, since converting a zero would show a date
      // in 1970.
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
    // An empty reason stays unset, so the snapshot can tell "no reason given" from a text.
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
  // Makes a reader that locks the controller on each call and returns the fallback once it is
  // gone. Read and fallback must agree in type, as both are branches of one conditional
  // expression.
  auto with = [weak](auto read, auto fallback) {
    return [weak, read, fallback] {
      auto controller = weak.lock();
      return controller ? read(*controller) : fallback;
    };
  };
  in.systemProxyEnabled = with([](AppController& c) { return c.state().networkSettingProvider.value().systemProxy; }, false);
  // Kept apart from the setting above: the proxy can be enabled by the user and still have failed
  // to apply.
  in.systemProxyFailed = [context] { return context->service<SystemProxyService>().systemProxyApplyFailed(); };
  in.mixedPort = with([](AppController& c) { return c.state().patchClashConfigProvider.value().mixedPort; }, 0);
  in.mixedPortProbe = [context, weak]() -> std::optional<Json> {
    auto controller = weak.lock();
    // Port 0 is passed to the probe record when the controller is gone, the same fallback as for
    // the port itself.
    const int configured = controller ? controller->state().patchClashConfigProvider.value().mixedPort : 0;
    return mixedPortProbeRecord(context->service<ProxyPortObserver>(), configured);
  };
  in.dnsRescueEnabled = [] { return storedStripDnsRescue(); };
  in.isRunning = with([](AppController& c) { return c.derived().isStartProvider.value(); }, false);
  in.coreStatus = [context] { return memberName(context->service<CoreStatusProvider>().status.value()); };
  in.coreCallHealth = [context] {
    auto link = context->service<CoreLauncher>().connectionPtr().lock();
    // Naming the empty deque's type gives both branches one type. The text comes from the same
    // function as the header's core call line, so the two can be compared.
    return describeCoreCallHealth(link ? link->health().results() : std::deque<CoreCallResult>{});
  };
  in.coreStartup = std::move(coreStartup);
  // The return type is spelled out because the two returns, nullopt and a label, would not deduce
  // to one type.
  in.profileLabel = with(
      [](AppController& c) -> std::optional<QString> {
        const std::optional<Profile> profile = c.derived().currentProfileProvider.value();
        if (!profile) return std::nullopt;
        return profile->label;
      },
      std::optional<QString>());
  // The cast gives the count the type of its fallback, 0.
  in.groupCount = with([](AppController& c) { return int(c.state().groupsProvider.value().size()); }, 0);
  // No fault registry of the local storage is kept yet: nothing recorded.
  in.localStorage = [] {
    // All keys are present even with nothing recorded, so a reader finds zeros, empty containers
    // and null instead of missing fields.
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

// Takes all values in one call without suspending, so mode, line and tunnel state describe the
// same moment. Without a controller the default capture is returned.
SnapshotCapture snapshotCaptureOf(std::weak_ptr<AppController> weak) {
  SnapshotCapture capture;
  auto controller = weak.lock();
  if (!controller) return capture;
  const ClashConfig& config = controller->state().patchClashConfigProvider.value();
  // Set before the guarded part, because the warning in the handler dereferences it.
  capture.mode = memberName(config.mode);
  try {
    QMap<QString, QString> selections;
    if (const std::optional<Profile> profile = controller->derived().currentProfileProvider.value())
      for (const auto& [group, proxy] : profile->selectedMap) selections.insert(group, proxy);
    // If this throws, only the line stays unset; the tunnel fields below are still filled.
    capture.line = resolveCurrentLineLabel(controller->state().groupsProvider.value(), config.mode, selections);
  } catch (...) {
    appLog(QStringLiteral("[UploadBundleBuilder] resolve selected line failed (mode=%1 kept): %2")
               .arg(*capture.mode, describeException(std::current_exception())),
           LogLevel::warning);
  }
  // The configured switch and the real state come from different places and may differ; the real
  // one is also passed to the core runtime summary.
  capture.tunConfigured = config.tun.enable;
  capture.tunReal = controller->state().realTunEnableProvider.value();
  capture.tunStack = storedText(config.tun.stack);
  capture.tunDevice = config.tun.device;
  return capture;
}

}  // namespace quorvex
