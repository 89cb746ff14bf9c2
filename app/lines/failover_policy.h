#pragma once
// The failover policy the service publishes: how probing, verifying,
// switching and switching back behave, globally and per protocol, per line
// and by line-name rules. The reader is lenient: every field falls back to
// its default and is clamped into its range; only a newer schema and
// another user's policy are refused (SchemaIncompatibleException,
// ScopeMismatchException).
//
//   FailoverPolicy policy = parseFailoverPolicy(data, build, userId);
//   FailoverGlobalSettings line = effectiveLineSettings(policy, 12, "ss", "HK-01");
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "account/policy_snapshot.h"
#include "foundation/json/json.h"

namespace quorvex {

// The clamp of every id, revision and build number read here (2^31).
inline constexpr qint64 kPolicyIdMax = 2147483648LL;

struct FallbackCandidate {
  qint64 lineId = 0;
  qint64 priority = 0;
  bool operator==(const FallbackCandidate&) const = default;
};

// The global settings, and the effective settings of one line once the
// overrides are applied.
struct FailoverGlobalSettings {
  bool enabled = false;
  bool entryFailoverEnabled = true;
  bool regionFailoverEnabled = true;
  qint64 probeIntervalSec = 180;
  qint64 probeJitterSec = 30;
  qint64 probeTimeoutMs = 5000;
  qint64 verifyBurstCount = 3;
  qint64 verifyBurstTimeoutMs = 5000;
  qint64 revertInitialSec = 60;
  qint64 revertMaxSec = 600;
  qint64 revertConsecOk = 2;
  qint64 maxSwitchesPer24h = 4;
  QStringList probeUrls = defaultProbeUrls();
  std::optional<QString> lineClass;
  std::optional<QString> failoverGroupId;
  QList<FallbackCandidate> fallbackCandidates;
  std::optional<QString> regionCode;
  bool velmEntryMode = true;
  qint64 entryDegradedDelayMs = 1500;
  qint64 entryDegradedConsecCount = 2;
  qint64 entrySwitchCapPer24h = 12;

  // The three plain-HTTP connectivity checks on the build's probe hosts.
  static QStringList defaultProbeUrls();
  Json toJson() const;
  bool operator==(const FailoverGlobalSettings&) const = default;
};

struct FailoverPolicyScope {
  QString site;
  qint64 userId = 0;
  qint64 subscriptionRevision = 0;
  Json toJson() const;
  bool operator==(const FailoverPolicyScope&) const = default;
};

struct FailoverPolicy {
  qint64 schemaVersion = 1;
  qint64 minSupportedBuild = 0;
  FailoverPolicyScope scope;
  qint64 policyRevision = 0;
  bool killSwitch = false;
  bool globalPause = false;
  FailoverGlobalSettings global;
  // Override objects kept as received, in their order.
  std::vector<std::pair<QString, Json>> byProtocol;
  std::vector<std::pair<qint64, Json>> byLineId;
  // Name fragment to line class, in their order.
  std::vector<std::pair<QString, QString>> classInferenceRules;
  qint64 fetchedAtMs = 0;
  // The client is too old for this policy: shown, never acted on.
  bool readOnly = false;

  static FailoverPolicy empty() { return {}; }
  // Fetched once its fetch time in whole seconds is not 0.
  bool fetched() const { return fetchedAtMs / 1000 != 0; }
  const Json* protocolOverride(const QString& protocol) const;
  const Json* lineOverride(qint64 lineId) const;
  // The snapshot form kept on disk.
  Json toJson() const;
  bool operator==(const FailoverPolicy&) const = default;
};

// Reads `json` (fetched now, at `nowMs`). Throws SchemaIncompatibleException
// for a schema above 1 and ScopeMismatchException when `expectedUserId` and
// the scope's user id are both above 0 and differ; any other odd input
// falls back to defaults.
FailoverPolicy parseFailoverPolicy(const Json& json, qint64 currentBuild, qint64 expectedUserId, qint64 nowMs);

// `base` with the fields `json` holds read over it; `base` itself for a
// missing, non-object or empty `json`.
FailoverGlobalSettings readLineSettings(const Json& json, const FailoverGlobalSettings& base);

FailoverGlobalSettings effectiveLineSettings(const FailoverPolicy& policy, qint64 lineId,
                                             const std::optional<QString>& protocol, const QString& lineName);

// The lenient integer of an override field (number truncated, text parsed),
// none otherwise: the smallest-interval and smallest-jitter walks use it.
std::optional<qint64> lenientPolicyInt(const Json& value);

}  // namespace quorvex
