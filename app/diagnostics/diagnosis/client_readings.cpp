#include "diagnostics/diagnosis/client_readings.h"

#include "api/api_endpoint_settings.h"
#include "api/domain_resolver.h"
#include "core/core_launch.h"
#include "diagnostics/diagnosis/core_fingerprint.h"
#include "diagnostics/diagnosis/env_guards.h"
#include "diagnostics/recovery/recovery_diagnosis.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/async/clock.h"
#include "lines/delay_store.h"
#include "platform/network_state.h"
#include "tun_proxy/residual_proxy.h"

namespace quorvex {

// The row names the line's one figure: the measurement goes into the
// delay store and the row shows what the store holds, as the line list does.
QCoro::Task<std::optional<int>> nodeDelayAsShown(AppContext* context, QCoro::Task<std::optional<int>> measuring,
                                                 QString proxy, QString url) {
  const std::optional<int> raw = co_await std::move(measuring);
  if (!raw || *raw < 1 || !context->has<DelayStore>()) co_return raw;
  DelayStore& store = context->require<DelayStore>();
  store.record(Delay{proxy, url, *raw}, DelaySource::manual);
  co_return store.delayOf(url, proxy).value_or(*raw);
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

// Each start that brought the core up is the new baseline.
QCoro::Task<> recordCoreFingerprint(AppContext* context) {
  const QString support = co_await supportFolderOf(context);
  co_await writeCoreFingerprint(support, context->service<CoreLauncher>().executablePath(),
                                applicationVersionNumber(QStringLiteral("unknown")),
                                applicationBuildNumber(QStringLiteral("0")), appClock().nowMs());
}

// The one-click fix: a cleared setting is no longer a finding of the
// recovery screen's diagnosis.
QCoro::Task<RecoveryFixOutcome> fixResidualProxy(AppContext* context) {
  ResidualProxyProbe* residual = &context->service<ResidualProxyProbe>();
  auto fixing = fixProxyConflict([residual] { return residual->cleanResidual(); });
  const RecoveryFixOutcome fixed = co_await std::move(fixing);
  if (context->has<RecoveryDiagnosisService>()) context->require<RecoveryDiagnosisService>().invalidate();
  co_return fixed;
}

}  // namespace quorvex
