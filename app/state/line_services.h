#pragma once
// The lines subsystem's process-wide services as the state needs them: the
// current line's latency record, the delay-test bookkeeping and the policy
// refresh coordinator, each in its starting state. Their behaviour belongs
// to the lines subsystem, which fills them in.
//
//   auto& monitor = context.service<CurrentProxyLatencyMonitor>();
//   monitor.latency.subscribe([](const CurrentLineLatency& l) { ... });
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "models/connection_records.h"
#include "models/enums/service_enums.h"
#include "models/enums/settings_enums.h"
#include "state/service_singletons.h"

namespace quorvex {

class AppContext;
class Clock;

// How the line the user is on is doing; empty until the monitor runs.
struct CurrentLineLatency {
  QString lineName;
  bool resolved = false;  // the current line could be worked out
  std::optional<int> delayMs;
  std::optional<QDateTime> measuredAt;
  CurrentProxyLatencyStatus state = CurrentProxyLatencyStatus::unknown;
  bool operator==(const CurrentLineLatency&) const = default;
};

// "[latency-monitor]": reads the failover engine's line records, probes
// nothing itself.
class CurrentProxyLatencyMonitor {
 public:
  ObservableValue<CurrentLineLatency> latency;
  bool started = false;
  bool hasInputs = false;
  bool accepting = true;
  // The inputs, as the app state gives them.
  Mode mode = Mode::rule;
  QList<Group> groups;
  QMap<QString, QString> selectedMap;
};

// One running or finished batch of delay tests.
struct DelayBatchRecord {
  QDateTime finishedAt;
  QSet<QString> succeededLineKeys;
  bool operator==(const DelayBatchRecord&) const = default;
};

// "[DelayAutoManager]": which delay tests run, keyed by proxy name, "|" and
// test URL (a batch by group name, "|" and the group's test URL).
class DelayAutoManager {
 public:
  using SuccessListener = std::function<void(const QString& url, const QString& name)>;

  // The running batch keys the lines page watches.
  ObservableValue<QSet<QString>> runningBatches;
  bool attached = false;
  int nextToken = 1;
  QHash<QString, DelayBatchRecord> batches;
  QHash<QString, QDateTime> lastSuccessAt;
  QSet<int> activeTokens;
  QSet<int> cancelledTokens;
  QHash<QString, int> latestTokenByLine;
  QSet<QString> runningBatchKeys;
  QList<SuccessListener> successListeners;
};

// Fetches the failover policy when the service announces a newer revision,
// at most once per cooldown.
class PolicyRefreshCoordinator {
 public:
  static constexpr std::chrono::milliseconds kCooldown{3000};

  explicit PolicyRefreshCoordinator(AppContext& context);
  PolicyRefreshCoordinator(RegionFailoverManager& manager, Clock& clock);

  RegionFailoverManager& manager() const { return *manager_; }
  Clock& clock() const { return *clock_; }
  // The manager's policy fetch; completes at once while the manager has
  // none.
  QCoro::Task<> refresh() const;

  bool fetchInFlight = false;
  std::optional<int> knownRevision;
  std::optional<QDateTime> cooldownUntil;
  int currentBuild = 0;
  qint64 currentUserId = 0;
  std::chrono::milliseconds cooldown = kCooldown;

 private:
  RegionFailoverManager* manager_;
  Clock* clock_;
};

}  // namespace quorvex
