#pragma once
// The diagnosis's reach of the service: one probe of an API host, direct or
// through the local proxy, read as ok or not with the captive-portal and
// certificate signs it met; and "api_connectivity", which probes up to
// three hosts both ways and says which way fails.
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "api/api_errors.h"
#include "api/api_transport.h"
#include "models/diagnostic_report.h"

namespace quorvex {

class AppContext;

enum class ApiProbeOutcome { passed, passedSuspendedDirectOnly, coreDegraded, directRestricted, bothFailed };

struct ServerProbeResult {
  bool ok = false;
  std::optional<DiagnosticFinding> captivePortal;
  std::optional<DiagnosticFinding> certificate;
};

// One answer of `host`, or the transport's failure, read as the probe's result.
ServerProbeResult readServerAnswer(const QString& host, const HttpAnswer& answer);
ServerProbeResult readServerFailure(TransportFailureKind kind);

// Probes `host` once, each phase within 6 s: direct, or through the local
// proxy at `proxyPort`. Never throws.
QCoro::Task<ServerProbeResult> probeApiHost(AppContext* context, QString host, std::optional<int> proxyPort);

struct ApiConnectivityPorts {
  std::function<QStringList()> hosts;
  std::function<bool()> trustedWifiPaused;
  // `proxied`: through the local proxy while the connection is on.
  std::function<QCoro::Task<ServerProbeResult>(QString host, bool proxied)> probe;
  // The rival clients running now, by their display names.
  std::function<QCoro::Task<QStringList>()> runningConflicts;
  std::function<bool()> sessionInvalidated;
  // "查看处理方法": the proxy-conflict guide.
  std::function<void()> openConflictGuide;
};

ApiProbeOutcome apiProbeOutcome(bool paused, bool directOk, bool proxiedOk);
QCoro::Task<DiagnosticFinding> apiConnectivityCheck(ApiConnectivityPorts ports);

}  // namespace quorvex
