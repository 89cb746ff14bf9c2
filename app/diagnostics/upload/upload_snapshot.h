#pragma once
// The snapshot of a diagnostic upload: a flat JSON object of the device, the
// build and the client's state at that moment, keys in a fixed order. Every
// section runs in its own guard: a section that throws is logged and the
// keys it wrote stay; the snapshot is always produced.
//
//   Json snapshot = buildUploadBundleSnapshot(capture, inputs);
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "diagnostics/upload/core_runtime.h"
#include "foundation/json/json.h"
#include "foundation/port_audit.h"

namespace quorvex {

// One group's failover route as the snapshot describes it.
struct SnapshotRoute {
  QString selected;   // the group's selection
  QString routedRaw;  // where the group is routed
  QString phase;      // the failover phase's name
  bool failedOver = false;
  int entryIndex = 0;
  int entryReplicaCount = 0;
  std::optional<QDateTime> lastFailoverAt;
};

struct SnapshotFailoverStatus {
  bool active = false;
  std::optional<QString> inactiveReason;
  int policyRevision = 0;
  std::optional<QDateTime> fetchedAt;
  bool killSwitch = false;
  bool globalPause = false;
  bool readOnly = false;
};

// What the snapshot reads of the running client; each getter may throw.
struct UploadSnapshotInputs {
  std::function<QString()> osVersion;
  std::function<std::optional<std::pair<QString, QString>>()> appVersionAndBuild;
  std::function<std::optional<QString>()> fingerprint;
  std::function<QMap<QString, SnapshotRoute>()> routes;  // group name → route
  std::function<std::optional<QDateTime>()> lastNoCandidateAt;
  std::function<SnapshotFailoverStatus()> failoverStatus;
  std::function<QList<std::pair<QString, QString>>()> monitored;  // group → line, in scope order
  std::function<bool()> systemProxyEnabled;
  std::function<bool()> systemProxyFailed;
  std::function<int()> mixedPort;
  std::function<std::optional<Json>()> mixedPortProbe;
  std::function<std::optional<bool>()> dnsRescueEnabled;  // none: not known here
  std::function<bool()> isRunning;
  std::function<QString()> coreStatus;
  std::function<QString()> coreCallHealth;
  std::function<QString()> coreStartup;
  std::function<std::optional<QString>()> profileLabel;
  std::function<int()> groupCount;
  std::function<Json()> localStorage;
  std::function<std::optional<Json>()> updateRevocations;
  std::function<QDateTime()> now;

  QV_PORTS(osVersion, appVersionAndBuild, fingerprint, routes, lastNoCandidateAt, failoverStatus, monitored,
           systemProxyEnabled, systemProxyFailed, mixedPort, mixedPortProbe, dnsRescueEnabled, isRunning,
           coreStatus, coreCallHealth, coreStartup, profileLabel, groupCount, localStorage, updateRevocations, now)
};

Json buildUploadBundleSnapshot(const SnapshotCapture& capture, const UploadSnapshotInputs& in);

// UTC ISO 8601 with milliseconds and "Z".
QString isoUtc(const QDateTime& at);

}  // namespace quorvex
