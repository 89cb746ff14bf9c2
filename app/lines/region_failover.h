#pragma once
// "[RegionFailoverManager]": keeps every monitored proxy group on a working
// line. A tick probes the line each monitored group selected; a failing
// line is verified with a burst of probes and, confirmed dead, replaced by
// the first live fallback candidate that is a member of the group; the home
// line is probed with a growing back-off and taken back after enough
// answers in a row. Every switch goes through the line selection, one at a
// time; every awaited step stops when the generation changed.
//
//   RegionFailoverManager manager(clock, ports);  // probe, select, proxy running, scope inputs
//   manager.start();                       // after sign-in
//   manager.evaluateWhenActive("network_change");
//   manager.resetForSignOut();
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "foundation/async/shared_task.h"
#include "foundation/flat_map.h"
#include "foundation/observable_value.h"
#include "lines/failover_policy.h"
#include "lines/line_stand_in.h"
#include "models/connection_records.h"
#include "models/enums/service_enums.h"
#include "models/enums/settings_enums.h"
#include "foundation/port_audit.h"

namespace quorvex {

class Clock;
class Timer;

// What the manager publishes; before the first policy arrives it is
// inactive for want of a policy.
struct FailoverStatus {
  bool active = false;
  QString reason = QStringLiteral("尚未拉取到策略");
  bool killSwitch = false;
  bool globalPause = false;
  bool readOnly = false;
  int policyRevision = 0;
  std::optional<QDateTime> fetchedAt;
  // The service's policy monitors none of the known lines: running, the
  // engine has nothing to watch.
  bool policyOff = false;
  bool operator==(const FailoverStatus&) const = default;
};

// One probe through the core: alive when any probe address answered.
struct ProbeVerdict {
  bool alive = false;
  std::optional<int> delayMs;
  QString url;
  qint64 atMs = 0;
};

struct GroupFailoverState {
  QString homeLine;
  qint64 lineId = 0;
  QString currentTarget;
  FailoverPhase phase = FailoverPhase::healthy;
  std::optional<qint64> failedOverAtMs;
  std::optional<qint64> nextRevertProbeAtMs;
  int revertSuccessCount = 0;
  qint64 revertBackoffSec = 60;
  std::optional<qint64> lastProbeAtMs;
  // The line's entry replica in use (0: the primary) and its counters.
  int entryIndex = 0;
  int degradedCount = 0;
  std::optional<qint64> nextEntryRevertProbeAtMs;
  int entryRevertSuccessCount = 0;
};

struct GroupFailoverSnapshot {
  QString homeLine;
  QString currentTarget;
  FailoverPhase phase = FailoverPhase::healthy;
  std::optional<qint64> failedOverAtMs;
  QList<qint64> failoverTimesMs;
  // The home line's entry replicas (0 or 1: none) and the one in use.
  int entryReplicaCount = 0;
  int entryIndex = 0;
  QList<qint64> entrySwitchTimesMs;
  bool operator==(const GroupFailoverSnapshot&) const = default;
};

// The failed-over groups of a published snapshot.
LineStandIns lineStandIns(const QMap<QString, GroupFailoverSnapshot>& states);

struct LineProbeStatus {
  std::optional<int> delayMs;
  qint64 atMs = 0;
  int consecutiveFailures = 0;
  bool operator==(const LineProbeStatus&) const = default;
};

struct FailoverEvent {
  QString name;
  qint64 atMs = 0;
  Json fields;
  bool operator==(const FailoverEvent&) const = default;
};

// The inputs of the monitored scope, as the app state holds them.
struct FailoverScopeInputs {
  Mode mode = Mode::rule;
  QList<Group> groups;
  QMap<QString, QString> selectedMap;
};

// A severe event handed to the line recommendation.
struct FailoverSevereEvent {
  QString reason;
  QString group;
  qint64 lineId = 0;
  QString homeLine;
  QString currentTarget;
};

// A queued switch whose manager stopped meanwhile; never logged.
class FailoverStopped : public std::runtime_error {
 public:
  FailoverStopped() : std::runtime_error("RegionFailoverManager stopped during changeProxy.") {}
};

struct RegionFailoverPorts {
  // The race of the probe addresses through the core, bounded by timeoutMs.
  std::function<QCoro::Task<ProbeVerdict>(QString proxy, QStringList urls, qint64 timeoutMs)> probe;
  // One automatic selection through the line selection.
  std::function<QCoro::Task<SelectOutcome>(QString group, QString proxy, std::function<bool()> stillWanted)> select;
  std::function<bool()> proxyRunning;
  std::function<FailoverScopeInputs()> scopeInputs;
  // A uniform whole number in [lo, hi].
  std::function<int(int lo, int hi)> random;
  // Optional: the recommendation's severe events and dead candidates.
  std::function<void(FailoverSevereEvent)> severe;
  std::function<void(QString group, qint64 lineId, QString name)> deadCandidate;
  // Optional: the stored maps and switches (background writes).
  std::function<void(Json map)> saveSidecarMap;
  std::function<void(Json map)> saveProtocolMap;
  std::function<void(bool value)> saveUserEnabled;
  std::function<void(bool killSwitch, bool globalPause)> saveControlFlags;
  // Optional: a notice to the user (a failed switch back).
  std::function<void(QString text)> notify;
  // Optional: the quiet window after a network change (the prompts wait it out).
  std::function<void(QString reason)> networkQuiet;
  // Optional: a group whose user selection is in flight is left alone.
  std::function<bool(const QString& group)> userSelectionInFlight;
  QV_PORTS(probe, select, proxyRunning, scopeInputs, random, severe, deadCandidate, saveSidecarMap, saveProtocolMap, saveUserEnabled, saveControlFlags, notify, networkQuiet, userSelectionInFlight)
};

// What the manager reads of the disk when it starts.
struct FailoverStoredState {
  Json sidecarMap;
  Json protocolMap;
  std::optional<bool> killSwitch;
  std::optional<bool> globalPause;
  std::optional<qint64> minSupportedBuild;
};

class RegionFailoverManager {
 public:
  using InstalledByComposition = void;
  static constexpr int kRecentEvents = 100;

  RegionFailoverManager(Clock& clock, RegionFailoverPorts ports);
  ~RegionFailoverManager();
  RegionFailoverManager(const RegionFailoverManager&) = delete;
  RegionFailoverManager& operator=(const RegionFailoverManager&) = delete;

  // Expires with the manager: a view that outlives it leaves its
  // subscriptions alone.
  std::weak_ptr<bool> lifetime() const { return life_; }

  ObservableValue<FailoverStatus> status;
  // When the policy was last fetched; none before the first fetch.
  ObservableValue<std::optional<QDateTime>> lastFetchAt{std::nullopt};
  // When the last failover attempt found no usable line; every new value
  // is one such event. None until one happens.
  ObservableValue<std::optional<QDateTime>> lastNoCandidateAt{std::nullopt};
  ObservableValue<QMap<QString, GroupFailoverSnapshot>> groupStatesView;
  ObservableValue<QMap<QString, LineProbeStatus>> lineStatusMap;
  ObservableValue<QList<FailoverEvent>> recentFailoverEvents;

  // --- control plane ---
  // Not while started; the stored maps and control flags are merged in.
  void start(const FailoverStoredState& stored = {});
  // Sign-out: evaluation stops (generation +1), timers, maps, holds,
  // states and events are dropped, an empty status is published.
  void resetForSignOut();
  bool started() const { return running_; }
  quint64 generation() const { return generation_; }
  const FailoverPolicy& policy() const { return policy_; }
  void setPolicy(const FailoverPolicy& policy, bool skipControlFlags = false);
  void applySchemaReadOnly(quint64 generation);
  void setKillSwitch(bool on);
  void updateSidecarMap(const std::vector<std::pair<QString, qint64>>& map);
  void updateProtocolMap(const std::vector<std::pair<QString, QString>>& map);
  void setUserEnabled(bool value);
  void setCurrentBuild(qint64 build) { currentBuild_ = build; }
  std::optional<bool> userEnabled() const { return userEnabled_; }
  const QHash<QString, qint64>& lineIdByProxy() const { return lineIdByProxy_; }
  // The proxy's running state changed: the re-arm, the event and, on a
  // start, the drop of failed-over states run right after the current
  // event, and not at all after a stop or restart in between.
  void onVpnRunningChanged(bool running);
  // A connectivity change; those within 10 s of the last one handled are
  // ignored. Only while started.
  void onNetworkChanged();

  QString inactiveReason() const;
  bool isEvaluationActive() const { return inactiveReason().isEmpty(); }
  qint64 smallestProbeIntervalSec() const;
  qint64 smallestProbeJitterSec() const;
  // The probe timer's interval when armed.
  std::optional<qint64> armedIntervalSec() const { return armedSec_; }

  // --- engine ---
  void evaluateWhenActive(const QString& reason, const QStringList& restrictGroups = {});
  bool tickRunning() const { return tickRunning_; }
  // The tick as a task, for callers that wait for its end.
  QCoro::Task<> runTick(QString reason, QStringList restrictGroups);
  // One automatic switch after every earlier one; throws FailoverStopped.
  QCoro::Task<SelectOutcome> serializedSwitch(QString group, QString proxy);
  // Every failed-over state dropped (a configuration was applied, the
  // proxy started, the user chose a line of the group): its group is
  // judged again from its selection.
  int dropFailedOverStates(const QString& reason, const std::optional<QString>& group = std::nullopt);
  // A line served by entry replicas is a wrapper group of that name whose
  // members are the replicas, the primary first. No table is built in.
  void setEntryReplicas(QHash<QString, QStringList> table) { entryReplicas_ = std::move(table); }
  // What the entry switch answers when the line must not be switched now.
  static QString entryNotApplied() { return QString(QChar(0)) + QStringLiteral("select-not-applied"); }
  QCoro::Task<std::optional<QString>> switchEntryReplica(QString group, std::shared_ptr<GroupFailoverState> state,
                                                         FailoverGlobalSettings policy);
  // The user's switch back of a failed-over group to its home line, and of
  // a replicated line to its primary entry; either holds automatic action
  // on the line for an hour. A failure shows "切回失败，请稍后重试".
  QCoro::Task<> userManualRevert(QString group);
  QCoro::Task<> userManualResetEntry(QString group);
  // Support's diagnostic mark: changes no scope, only marks the logs. Not stored.
  bool diagnosticMark() const { return diagnosticMark_; }
  void setDiagnosticMark(bool on);

  // Proxies renamed by a subscription: the line-id and protocol maps follow.
  void applyProxyRename(const FlatMap<std::string, std::string>& renames);

  // The monitored scope: group name to line name, in scope order.
  std::vector<std::pair<QString, QString>> computeMonitoredScope();
  std::optional<GroupFailoverState> stateOf(const QString& group) const;
  bool holdActive(const QString& hold, qint64 lineId) const;

  void logFailoverEvent(const QString& name, Json fields = Json::object());

 private:
  struct BatchItem {
    QString group;
    std::shared_ptr<GroupFailoverState> state;
    FailoverGlobalSettings policy;
    QString target;
    qint64 lineId = 0;
  };
  using Holds = QHash<qint64, qint64>;

  void publishStatus();
  void armProbeTimer();
  void rearmIfChanged(bool wasActive);
  void publishGroupStates();
  void recordLineStatus(const QString& group, const ProbeVerdict& verdict);
  void pruneHoldsAndWindows();
  bool active(const Holds& holds, qint64 lineId) const;
  FailoverGlobalSettings lineSettings(const QString& proxy) const;
  bool isMonitoredLine(const QString& name) const;
  bool isGroupMember(const QString& group, const QString& proxy) const;
  void markSelectRejected(const QString& group, const QString& proxy, qint64 lineId);
  void scheduleFollowUpTick(const QString& group);
  void handOffSevere(const QString& reason, const QString& group, const GroupFailoverState& state);

  QCoro::Task<> runSweep(bool forced, std::optional<QStringList> restrict);
  QCoro::Task<> probeOneGroup(BatchItem item);
  QCoro::Task<> verifyAndFailOver(BatchItem item);
  QCoro::Task<> failOver(BatchItem item);
  QCoro::Task<> runRevertPass();
  QCoro::Task<> runEntryRevertPass();
  void observeEntryDegraded(const QString& group, const std::shared_ptr<GroupFailoverState>& state,
                            const ProbeVerdict& verdict, const FailoverGlobalSettings& policy);
  bool entryEnabled(const FailoverGlobalSettings& policy) const {
    return policy.velmEntryMode && policy.entryFailoverEnabled;
  }
  QCoro::Task<ProbeVerdict> probe(QString proxy, QStringList urls, qint64 timeoutMs);
  // The user's switch of `target` to `proxy`; false (told and logged) when
  // it failed, was refused or the manager stopped.
  QCoro::Task<bool> userSwitch(QString action, QString group, QString target, QString proxy);
  bool current(quint64 generation) const { return running_ && generation == generation_; }

  Clock* clock_;
  RegionFailoverPorts ports_;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
  bool running_ = false;
  quint64 generation_ = 0;
  FailoverPolicy policy_;
  QHash<QString, qint64> lineIdByProxy_;
  QHash<qint64, QString> proxyByLineId_;
  QHash<QString, QString> protocolByProxy_;
  std::optional<bool> userEnabled_;
  qint64 currentBuild_ = 0;
  std::unique_ptr<Timer> probeTimer_;
  std::optional<qint64> armedSec_;
  std::vector<std::unique_ptr<Timer>> followUps_;
  std::optional<bool> lastProxyRunning_;
  std::optional<qint64> proxyRunningSinceMs_;
  std::optional<qint64> lastNetworkChangeUs_;

  QMap<QString, std::shared_ptr<GroupFailoverState>> states_;
  QMap<QString, LineProbeStatus> pendingLineStatus_;
  bool tickRunning_ = false;
  std::optional<qint64> tickStartedAtMs_;
  bool followUpQueued_ = false;
  std::optional<std::set<QString>> pendingGroups_;
  bool pendingUnrestricted_ = false;
  QHash<qint64, QList<qint64>> failoverTimes_;
  Holds manualHold_, capHold_, selectRejected_, noCandidate_;
  SharedTask<void> switchChain_ = SharedTask<void>::ready();
  QString lastScopeSignature_;
  bool diagnosticMark_ = false;
  QHash<QString, QStringList> entryReplicas_;
  QHash<qint64, QList<qint64>> entrySwitchTimes_;
  QSet<qint64> entrySwitchInFlight_;
};

}  // namespace quorvex
