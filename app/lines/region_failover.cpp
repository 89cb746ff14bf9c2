/*
 * Watches the line each group uses, moves the group to a live backup when that line dies, and
 * moves it back once the line recovers. A trigger (timer, network change, new map, recent switch)
 * enters runTick, whose sweeps work out the scope, probe the groups in slices, and then run the
 * two revert passes. states_ keeps the progress per group, while holds and switch times go by line
 * id, so groups on one line share them. Switches queue in serializedSwitch. Start and sign-out
 * raise generation_; coroutines compare it and life_ after waits before they act on the state.
 */
#include "lines/region_failover.h"

#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

constexpr qint64 kDayMs = 24LL * 3600 * 1000;
// Checked between rounds and between slices, so a probe already running is not cut short by it.
constexpr qint64 kTickBudgetMs = 60000;
constexpr int kSliceSize = 6;
const QString kTag = QStringLiteral("[RegionFailoverManager] ");

Json qs(const QString& s) { return Json(s.toStdString()); }

// Strings are written bare and other values as JSON, which gives target=HK-01 line_id=7 in the log
// instead of quoted text.
QString fieldText(const Json& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  return QString::fromStdString(v.dump());
}

bool isAutomaticGroup(GroupType type) { return type == GroupType::URLTest || type == GroupType::Fallback; }

// Automatic groups follow what the core reports; other groups follow the stored choice. A Selector
// with stored A and reported B yields A, and a URLTest group yields B. Each falls back to the
// other source when its own is empty. The scope therefore still finds the user's line while a
// failover routes the group elsewhere.
QString effectiveSelection(const Group& group, const QMap<QString, QString>& selected) {
  const QString stored = selected.value(group.name);
  const QString now = group.now.value_or(QString());
  if (isAutomaticGroup(group.type)) return !now.isEmpty() ? now : stored;
  return !stored.isEmpty() ? stored : now;
}

// Sort key for the fallback scope: selectors first, then relays, then the remaining types.
int typeRank(GroupType type) {
  switch (type) {
    case GroupType::Selector: return 0;
    case GroupType::Relay: return 1;
    default: return 2;
  }
}

}  // namespace

RegionFailoverManager::RegionFailoverManager(Clock& clock, RegionFailoverPorts ports)
    : clock_(&clock), ports_(std::move(ports)) {}

// The token's expiry is what waiting coroutines test before they use this object again.
RegionFailoverManager::~RegionFailoverManager() { *life_ = false; }

// --- control plane ---

QString RegionFailoverManager::inactiveReason() const {
  // The first matching test supplies the text, so their order decides which reason is shown when
  // several hold. An empty text is what publishStatus reports as active.
  if (!running_) return QStringLiteral("管理器未启动");
  if (!ports_.proxyRunning || !ports_.proxyRunning()) return QStringLiteral("VPN 未启动");
  // An unset switch does not count as off; only a stored or chosen false stops the engine here.
  if (userEnabled_ && !*userEnabled_) return QStringLiteral("已被你手动关闭");
  if (policy_.killSwitch) return QStringLiteral("管理员已暂停自动切换 (kill_switch)");
  if (policy_.globalPause) return QStringLiteral("管理员已暂停常驻探测 (global_pause)");
  if (policy_.readOnly) return QStringLiteral("客户端版本过低，仅展示策略不切换");
  // A fetched policy is not enough by itself: without the map from proxy names to line ids no line
  // can be matched to its settings.
  if (policy_.fetched()) return lineIdByProxy_.isEmpty() ? QStringLiteral("尚未收到节点 ID 映射") : QString();
  return QStringLiteral("尚未拉取到策略");
}

void RegionFailoverManager::publishStatus() {
  FailoverStatus s;
  s.reason = inactiveReason();
  s.active = s.reason.isEmpty();
  s.killSwitch = policy_.killSwitch;
  s.globalPause = policy_.globalPause;
  s.readOnly = policy_.readOnly;
  s.policyRevision = int(policy_.policyRevision);
  if (policy_.fetched()) s.fetchedAt = QDateTime::fromMSecsSinceEpoch(policy_.fetchedAtMs);
  if (policy_.fetched() && !lineIdByProxy_.isEmpty()) {
    // Stays true only if no mapped line is monitored; the loop stops at the first one that is. It
    // is not judged before both a policy and a map are present.
    s.policyOff = true;
    for (auto it = lineIdByProxy_.cbegin(); it != lineIdByProxy_.cend() && s.policyOff; ++it)
      s.policyOff = !isMonitoredLine(it.key());
  }
  if (!(s == status.value())) status.set(s);
  if (lastFetchAt.value() != s.fetchedAt) lastFetchAt.set(s.fetchedAt);
}

// One timer serves all lines, so it has to run at the shortest interval in use. With 120 globally,
// 45 for a line and 20 for a protocol the result is 45, since overrides below 30 are ignored.
// Lines with longer intervals are held back in runSweep.
qint64 RegionFailoverManager::smallestProbeIntervalSec() const {
  qint64 smallest = policy_.global.probeIntervalSec;
  auto lower = [&smallest](const Json& o) {
    if (!o.is_object() || !o.contains("probe_interval_sec")) return;
    if (auto v = lenientPolicyInt(o["probe_interval_sec"]); v && *v >= 30 && *v < smallest) smallest = *v;
  };
  for (const auto& [id, o] : policy_.byLineId) lower(o);
  for (const auto& [name, o] : policy_.byProtocol) lower(o);
  return smallest;
}

// Same search as for the interval, but 0 is a valid value here and turns the jitter off; overrides
// outside 0 to 300 are ignored.
qint64 RegionFailoverManager::smallestProbeJitterSec() const {
  qint64 smallest = policy_.global.probeJitterSec;
  auto lower = [&smallest](const Json& o) {
    if (!o.is_object() || !o.contains("probe_jitter_sec")) return;
    if (auto v = lenientPolicyInt(o["probe_jitter_sec"]); v && *v >= 0 && *v <= 300 && *v < smallest) smallest = *v;
  };
  for (const auto& [id, o] : policy_.byLineId) lower(o);
  for (const auto& [name, o] : policy_.byProtocol) lower(o);
  return smallest;
}

// Arms a single shot, not a repeating timer; runTick arms the next one when it ends. The old timer
// is dropped first, so an inactive engine is left without one.
void RegionFailoverManager::armProbeTimer() {
  probeTimer_.reset();
  armedSec_.reset();
  if (!isEvaluationActive()) {
    logFailoverEvent(QStringLiteral("timer_skipped"), {{"reason", inactiveReason().toStdString()}});
    return;
  }
  const qint64 base = std::clamp<qint64>(smallestProbeIntervalSec(), 30, 600);
  const qint64 jitter = std::clamp<qint64>(smallestProbeJitterSec(), 0, 300);
  const qint64 offset = jitter > 0 && ports_.random ? ports_.random(int(-jitter), int(jitter)) : 0;
  // Clamped a second time because the offset can leave the range: base 60 with offset -7 gives 53,
  // base 30 with offset -7 gives 23 and is raised to 30.
  const qint64 interval = std::clamp<qint64>(base + offset, 30, 600);
  armedSec_ = interval;
  probeTimer_ = clock_->startSingleShot(std::chrono::seconds(interval), [this] {
    // Cleared before the tick starts, since runTick arms the next timer only when it finds none
    // armed.
    armedSec_.reset();
    evaluateWhenActive(QStringLiteral("periodic"));
  });
  logFailoverEvent(QStringLiteral("timer_armed"), {{"interval_sec", interval}, {"base_sec", base}});
}

// The caller must read wasActive before its change. An engine whose activity did not change keeps
// its running timer, so the next probe is not pushed back.
void RegionFailoverManager::rearmIfChanged(bool wasActive) {
  if (wasActive != isEvaluationActive()) armProbeTimer();
  publishStatus();
}

// Does nothing when already running. The new generation separates this session from coroutines
// left over from an earlier one.
void RegionFailoverManager::start(const FailoverStoredState& stored) {
  if (running_) return;
  running_ = true;
  ++generation_;
  if (ports_.proxyRunning) {
    lastProxyRunning_ = ports_.proxyRunning();
    // A proxy that is already running counts as started now, which begins the quiet period that
    // handOffSevere respects.
    if (*lastProxyRunning_) proxyRunningSinceMs_ = clock_->nowMs();
  }
  // The stored maps fill only what the service has not sent in this run.
  if (lineIdByProxy_.isEmpty() && stored.sidecarMap.is_object()) {
    std::vector<std::pair<QString, qint64>> map;
    // Stored entries are checked one by one: at most 2000 are taken, and ids must be integers or
    // numeric text of at least 1. Others are passed over without rejecting the rest.
    for (const auto& [key, value] : stored.sidecarMap.items()) {
      if (map.size() >= 2000) break;
      const auto id = lenientPolicyInt(value);
      if (id && *id >= 1 && (value.is_number_integer() || value.is_string())) map.emplace_back(QString::fromStdString(key), *id);
    }
    if (!map.empty()) updateSidecarMap(map);
  }
  if (protocolByProxy_.isEmpty() && stored.protocolMap.is_object()) {
    static const QStringList kProtocols = {"ssr", "anytls", "vmess", "ss"};
    for (const auto& [key, value] : stored.protocolMap.items()) {
      if (protocolByProxy_.size() >= 2000) break;
      // Only the four listed protocol names are taken over; an unknown name leaves the proxy
      // without a protocol, so no protocol override is looked up for it.
      if (!value.is_string()) continue;
      const QString p = QString::fromStdString(value.get<std::string>()).trimmed();
      if (kProtocols.contains(p)) protocolByProxy_.insert(QString::fromStdString(key), p);
    }
  }
  if (stored.killSwitch || stored.globalPause || stored.minSupportedBuild) {
    if (stored.killSwitch) policy_.killSwitch = *stored.killSwitch;
    if (stored.globalPause) policy_.globalPause = *stored.globalPause;
    // An unknown build (0 or less) counts as too old. With a minimum of 120, build 119 is
    // read-only and build 120 is not.
    if (stored.minSupportedBuild && *stored.minSupportedBuild >= 1)
      policy_.readOnly = currentBuild_ <= 0 || currentBuild_ < *stored.minSupportedBuild;
  }
  armProbeTimer();
  publishStatus();
}

void RegionFailoverManager::resetForSignOut() {
  running_ = false;
  // Raised early so that coroutines resuming later see a foreign generation and leave the cleared
  // state alone.
  ++generation_;
  probeTimer_.reset();
  armedSec_.reset();
  followUps_.clear();
  policy_ = FailoverPolicy::empty();
  lineIdByProxy_.clear();
  proxyByLineId_.clear();
  protocolByProxy_.clear();
  userEnabled_.reset();
  lastProxyRunning_.reset();
  proxyRunningSinceMs_.reset();
  lastNetworkChangeUs_.reset();
  states_.clear();
  pendingLineStatus_.clear();
  // The old tick returns at its generation check without reaching its own clean-up, so the flag is
  // cleared here; otherwise the next session's ticks would all be merged into one that no longer
  // runs.
  tickRunning_ = false;
  tickStartedAtMs_.reset();
  followUpQueued_ = false;
  pendingGroups_.reset();
  pendingUnrestricted_ = false;
  failoverTimes_.clear();
  manualHold_.clear();
  capHold_.clear();
  selectRejected_.clear();
  noCandidate_.clear();
  lastScopeSignature_.clear();
  // A switch still queued ends with FailoverStopped at its turn.
  switchChain_ = SharedTask<void>::ready();
  groupStatesView.set({});
  lineStatusMap.set({});
  recentFailoverEvents.set({});
  publishStatus();
}

void RegionFailoverManager::setPolicy(const FailoverPolicy& policy, bool skipControlFlags) {
  // Activity, interval and jitter are measured under the old policy, because the timer is armed
  // again only if one of them changes. A policy that repeats the same values does not delay the
  // next probe.
  const bool wasActive = isEvaluationActive();
  const qint64 interval = smallestProbeIntervalSec();
  const qint64 jitter = smallestProbeJitterSec();
  policy_ = policy;
  // A policy restored from the cache passes skipControlFlags, so flags are written only for
  // policies that came from a fetch or a clearing.
  if (!skipControlFlags && ports_.saveControlFlags) ports_.saveControlFlags(policy.killSwitch, policy.globalPause);
  if (wasActive != isEvaluationActive() || interval != smallestProbeIntervalSec() || jitter != smallestProbeJitterSec())
    armProbeTimer();
  // A new policy can name other candidates, so lines that had none, or whose switch was refused,
  // may try again at once. The manual and cap holds are kept.
  if (!noCandidate_.isEmpty()) {
    logFailoverEvent(QStringLiteral("no_candidate_cooldown_cleared"),
                     {{"reason", "policy_changed"}, {"count", noCandidate_.size()}});
    noCandidate_.clear();
  }
  if (!selectRejected_.isEmpty()) {
    logFailoverEvent(QStringLiteral("select_rejected_cooldown_cleared"),
                     {{"reason", "policy_changed"}, {"count", selectRejected_.size()}});
    selectRejected_.clear();
  }
  publishStatus();
}

void RegionFailoverManager::applySchemaReadOnly(quint64 generation) {
  // The token was taken before the policy request. If the session changed during it, the refusal
  // says nothing about the present policy and is only logged.
  if (!current(generation)) {
    logFailoverEvent(QStringLiteral("schema_read_only_refused"),
                     {{"token", generation}, {"generation", generation_}, {"started", running_}});
    return;
  }
  const bool wasActive = isEvaluationActive();
  policy_.readOnly = true;
  rearmIfChanged(wasActive);
  logFailoverEvent(QStringLiteral("schema_read_only_applied"), {{"policy_revision", policy_.policyRevision}});
}

void RegionFailoverManager::setKillSwitch(bool on) {
  // Setting the present value again has no effect. The change is made in memory only;
  // saveControlFlags is called from setPolicy.
  if (policy_.killSwitch == on) return;
  const bool wasActive = isEvaluationActive();
  policy_.killSwitch = on;
  rearmIfChanged(wasActive);
}

void RegionFailoverManager::updateSidecarMap(const std::vector<std::pair<QString, qint64>>& map) {
  const bool wasActive = isEvaluationActive();
  lineIdByProxy_.clear();
  proxyByLineId_.clear();
  Json stored = Json::object();
  for (const auto& [proxy, id] : map) {
    lineIdByProxy_.insert(proxy, id);
    proxyByLineId_.insert(id, proxy);
    stored[proxy.toStdString()] = id;
  }
  // A group whose home line has left the map has no line id to go by, so its progress is dropped
  // and a later sweep starts it afresh.
  for (auto it = states_.begin(); it != states_.end();)
    it = lineIdByProxy_.contains((*it)->homeLine) ? std::next(it) : states_.erase(it);
  if (!noCandidate_.isEmpty()) {
    logFailoverEvent(QStringLiteral("no_candidate_cooldown_cleared"),
                     {{"reason", "yaml_updated"}, {"count", noCandidate_.size()}});
    noCandidate_.clear();
  }
  if (!selectRejected_.isEmpty()) {
    logFailoverEvent(QStringLiteral("select_rejected_cooldown_cleared"),
                     {{"reason", "yaml_updated"}, {"count", selectRejected_.size()}});
    selectRejected_.clear();
  }
  if (ports_.saveSidecarMap) ports_.saveSidecarMap(stored);
  const bool nowActive = isEvaluationActive();
  if (wasActive != nowActive) {
    armProbeTimer();
    // Only the change from inactive to active starts a tick here, and only if none is running; a
    // new map for an active engine waits for the next trigger.
    if (nowActive && !tickRunning_) evaluateWhenActive(QStringLiteral("manager_activated"));
  }
  logFailoverEvent(QStringLiteral("sidecar_updated"),
                   {{"proxy_count", lineIdByProxy_.size()}, {"manager_active", nowActive}});
  publishGroupStates();
  publishStatus();
}

void RegionFailoverManager::updateProtocolMap(const std::vector<std::pair<QString, QString>>& map) {
  const bool wasActive = isEvaluationActive();
  // Replaced as a whole, not merged: a proxy missing from the new map loses its protocol and with
  // it the protocol's overrides in lineSettings.
  protocolByProxy_.clear();
  Json stored = Json::object();
  for (const auto& [proxy, protocol] : map) {
    protocolByProxy_.insert(proxy, protocol);
    stored[proxy.toStdString()] = protocol.toStdString();
  }
  if (ports_.saveProtocolMap) ports_.saveProtocolMap(stored);
  rearmIfChanged(wasActive);
}

void RegionFailoverManager::setUserEnabled(bool value) {
  userEnabled_ = value;
  if (ports_.saveUserEnabled) ports_.saveUserEnabled(value);
  // Armed again without comparing, so even an unchanged value restarts the interval. No probe runs
  // at once.
  armProbeTimer();
  publishStatus();
}

void RegionFailoverManager::onVpnRunningChanged(bool running) {
  if (!running_) return;
  try {
    if (running) {
      // A repeated running report keeps the first time, so it does not lengthen the quiet period
      // after the start.
      if (!proxyRunningSinceMs_) proxyRunningSinceMs_ = clock_->nowMs();
    } else {
      proxyRunningSinceMs_.reset();
    }
    // start() already noted the state it found, so a first report that agrees with it is no
    // transition.
    if (lastProxyRunning_ == running) return;
    lastProxyRunning_ = running;
    const quint64 generation = generation_;
    std::weak_ptr<bool> life = life_;
    // The reaction runs in a later turn of the event loop, outside the property notification that
    // reports the change. The object may be gone or the session over by then, so both are checked
    // first.
    QTimer::singleShot(0, [this, life, generation, running] {
      if (life.expired() || !current(generation)) return;
      armProbeTimer();
      publishStatus();
      logFailoverEvent(QStringLiteral("vpn_running_transition"), {{"running", running}, {"source", "listener"}});
      if (!running) return;
      try {
        // The dropped groups are set up again on their home line, as healthy, by the next sweep
        // that finds them in scope.
        dropFailedOverStates(QStringLiteral("vpn_start"));
      } catch (...) {
        appLog(QStringLiteral("[RegionFailoverManager] vpn_start failedOver drop failed: ") +
                   describeException(std::current_exception()) + QStringLiteral("\n"),
               LogLevel::warning);
      }
    });
  } catch (...) {
    appLog(QStringLiteral("[RegionFailoverManager] VPN running edge failed: ") +
               describeException(std::current_exception()) + QStringLiteral("\n"),
           LogLevel::warning);
  }
}

void RegionFailoverManager::onNetworkChanged() {
  if (!running_) return;
  const qint64 nowUs = clock_->monotonicMs() * 1000;
  // Changes within ten seconds of the last accepted one are ignored. The clock gives whole
  // milliseconds: 9999 ms later is 9,999,000 and ignored, 10,000 ms later is 10,000,000 and
  // accepted. Ignored changes do not extend the window.
  if (lastNetworkChangeUs_ && nowUs - *lastNetworkChangeUs_ <= 9'999'999) return;
  lastNetworkChangeUs_ = nowUs;
  if (ports_.networkQuiet) ports_.networkQuiet(QStringLiteral("network_change"));
  evaluateWhenActive(QStringLiteral("network_change"));
}

void RegionFailoverManager::applyProxyRename(const FlatMap<std::string, std::string>& renames) {
  if (renames.empty()) return;
  std::vector<std::pair<QString, qint64>> map;
  bool changed = false;
  // The whole map is rebuilt with new names under the old ids, because updateSidecarMap replaces
  // what it is not given.
  for (auto it = lineIdByProxy_.cbegin(); it != lineIdByProxy_.cend(); ++it) {
    const auto found = renames.find(it.key().toStdString());
    const QString name = found != renames.end() ? QString::fromStdString(found->second) : it.key();
    changed = changed || name != it.key();
    map.emplace_back(name, it.value());
  }
  QHash<QString, QString> protocols;
  for (auto it = protocolByProxy_.cbegin(); it != protocolByProxy_.cend(); ++it) {
    const auto found = renames.find(it.key().toStdString());
    protocols.insert(found != renames.end() ? QString::fromStdString(found->second) : it.key(), it.value());
  }
  // Set before the sidecar update, which may start a tick at once that looks up settings by the
  // new names.
  protocolByProxy_ = protocols;
  if (changed) updateSidecarMap(map);
  evaluateWhenActive(QStringLiteral("rename_applied"));
}

// Forgets the failover without switching anything in the core. With a group given only that one is
// considered, otherwise every failed-over group; the result is the number forgotten.
int RegionFailoverManager::dropFailedOverStates(const QString& reason, const std::optional<QString>& group) {
  Json entries = Json::array();
  for (auto it = states_.begin(); it != states_.end();) {
    if ((*it)->phase == FailoverPhase::failedOver && (!group || it.key() == *group)) {
      entries.push_back({{"group", it.key().toStdString()},
                         {"line_id", (*it)->lineId},
                         {"target", (*it)->currentTarget.toStdString()}});
      it = states_.erase(it);
    } else {
      ++it;
    }
  }
  if (entries.empty()) return 0;
  logFailoverEvent(QStringLiteral("failed_over_dropped"),
                   {{"reason", reason.toStdString()}, {"count", entries.size()}, {"entries", entries}});
  publishGroupStates();
  return int(entries.size());
}

// --- events and published views ---

void RegionFailoverManager::logFailoverEvent(const QString& name, Json fields) {
  // Everything is caught, since events are logged in the middle of switches and a logging error
  // must not stop one.
  try {
    const qint64 at = clock_->nowMs();
    QString line = QStringLiteral("[failover-event] %1 %2")
                       .arg(QDateTime::fromMSecsSinceEpoch(at).toString(Qt::ISODateWithMs), name);
    if (fields.is_object() && !fields.empty()) {
      QStringList parts;
      for (const auto& [key, value] : fields.items()) parts << QString::fromStdString(key) + '=' + fieldText(value);
      line += ' ' + parts.join(' ');
    }
    appLog(line);
    QList<FailoverEvent> events = recentFailoverEvents.value();
    // Newest first, so the trimming below takes the oldest events from the end.
    events.prepend({name, at, fields.is_object() ? fields : Json::object()});
    while (events.size() > kRecentEvents) events.removeLast();
    recentFailoverEvents.set(std::move(events));
  } catch (...) {
    appLog(QStringLiteral("[failover] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

// Moves between entry replicas do not show up here, because switchEntryReplica leaves the phase
// healthy. A failed-over state whose target is empty or equals its home line is left out too.
LineStandIns lineStandIns(const QMap<QString, GroupFailoverSnapshot>& states) {
  LineStandIns out;
  for (auto it = states.cbegin(); it != states.cend(); ++it)
    if (it->phase == FailoverPhase::failedOver && !it->currentTarget.isEmpty() && it->currentTarget != it->homeLine)
      out.insert(it.key(), {it->currentTarget, it->homeLine});
  return out;
}

// Copies the private states into plain snapshots, so readers never hold a live state. Times and
// replicas are read with value(), which does not add empty entries to the maps. An unchanged view
// is not set again.
void RegionFailoverManager::publishGroupStates() {
  QMap<QString, GroupFailoverSnapshot> view;
  for (auto it = states_.cbegin(); it != states_.cend(); ++it) {
    const GroupFailoverState& s = **it;
    view.insert(it.key(), {s.homeLine, s.currentTarget, s.phase, s.failedOverAtMs, failoverTimes_.value(s.lineId),
                           int(entryReplicas_.value(s.homeLine).size()), s.entryIndex,
                           entrySwitchTimes_.value(s.lineId)});
  }
  if (!(view == groupStatesView.value())) groupStatesView.set(std::move(view));
}

void RegionFailoverManager::recordLineStatus(const QString& group, const ProbeVerdict& verdict) {
  if (!isEvaluationActive()) return;
  // Statuses are gathered during the sweep and published once at its end, so the pending one is
  // looked at first. A failed probe followed by three failed checks thus counts 1, 2, 3, 4 on top
  // of a published 0.
  const LineProbeStatus previous = pendingLineStatus_.contains(group) ? pendingLineStatus_.value(group)
                                                                     : lineStatusMap.value().value(group);
  LineProbeStatus next;
  // A probe that threw comes back with time 0 and is stamped with the present time.
  next.atMs = verdict.atMs ? verdict.atMs : clock_->nowMs();
  if (verdict.alive) {
    next.delayMs = verdict.delayMs;
  } else {
    // The count stops at a ceiling instead of overflowing; an alive verdict starts again from a
    // fresh status.
    next.consecutiveFailures = std::min(previous.consecutiveFailures + 1, 1073741824);
  }
  pendingLineStatus_.insert(group, next);
}

std::optional<GroupFailoverState> RegionFailoverManager::stateOf(const QString& group) const {
  const auto found = states_.constFind(group);
  if (found == states_.cend()) return std::nullopt;
  return **found;
}

// A hold maps a line id to the time it ends and is over once that time is reached, so an expired
// entry needs no removal to lose its effect.
bool RegionFailoverManager::active(const Holds& holds, qint64 lineId) const {
  const auto found = holds.constFind(lineId);
  return found != holds.cend() && *found > clock_->nowMs();
}

// Names the four holds for callers outside; an unknown name reads as not held.
bool RegionFailoverManager::holdActive(const QString& hold, qint64 lineId) const {
  if (hold == QStringLiteral("manual")) return active(manualHold_, lineId);
  if (hold == QStringLiteral("cap")) return active(capHold_, lineId);
  if (hold == QStringLiteral("select_rejected")) return active(selectRejected_, lineId);
  if (hold == QStringLiteral("no_candidate")) return active(noCandidate_, lineId);
  return false;
}

void RegionFailoverManager::pruneHoldsAndWindows() {
  const qint64 now = clock_->nowMs();
  for (Holds* holds : {&manualHold_, &capHold_, &selectRejected_})
    for (auto it = holds->begin(); it != holds->end();) it = *it > now ? std::next(it) : holds->erase(it);
  for (auto it = failoverTimes_.begin(); it != failoverTimes_.end();) {
    // Drops switch times older than 24 hours, then the line's whole entry if none is left, so the
    // map does not keep lines that no longer switch.
    it->removeIf([now](qint64 t) { return t < now - kDayMs; });
    it = it->isEmpty() ? failoverTimes_.erase(it) : std::next(it);
  }
}

// A proxy without an id is looked up with 0 and one without a known protocol with no protocol, so
// a missing mapping does not prevent an answer.
FailoverGlobalSettings RegionFailoverManager::lineSettings(const QString& proxy) const {
  const qint64 id = lineIdByProxy_.value(proxy, 0);
  const auto protocol = protocolByProxy_.constFind(proxy);
  return effectiveLineSettings(policy_, id,
                               protocol != protocolByProxy_.cend() ? std::optional<QString>(*protocol) : std::nullopt,
                               proxy);
}

// Needs a mapped id and both switches on, the general one and the one for region failover.
bool RegionFailoverManager::isMonitoredLine(const QString& name) const {
  if (!lineIdByProxy_.contains(name)) return false;
  const FailoverGlobalSettings s = lineSettings(name);
  return s.enabled && s.regionFailoverEnabled;
}

// failOver uses this to keep to candidates the group can select. A missing port, an unknown group
// or an error all read as no, which passes the candidate over.
bool RegionFailoverManager::isGroupMember(const QString& group, const QString& proxy) const {
  if (!ports_.scopeInputs) return false;
  try {
    for (const Group& g : ports_.scopeInputs().groups)
      if (g.name == group) {
        for (const Proxy& member : g.all)
          if (member.name == proxy) return true;
        return false;
      }
  } catch (...) {
    appLog(kTag + QStringLiteral("group membership lookup failed group=%1 proxy=%2: %3\n")
                      .arg(group, proxy, describeException(std::current_exception())),
           LogLevel::warning);
  }
  return false;
}

// --- the monitored scope ---

std::vector<std::pair<QString, QString>> RegionFailoverManager::computeMonitoredScope() {
  const FailoverScopeInputs in = ports_.scopeInputs ? ports_.scopeInputs() : FailoverScopeInputs{};
  // These pointers lead into in.groups, so the local copy must stay unchanged while they are used.
  // If a name occurs twice, the first group wins.
  QHash<QString, const Group*> byName;
  QHash<QString, int> memberOf;
  for (const Group& g : in.groups) {
    if (!byName.contains(g.name)) byName.insert(g.name, &g);
    for (const Proxy& m : g.all) memberOf[m.name] += 1;
  }
  auto hiddenGroup = [&byName](const QString& name) {
    const Group* g = byName.value(name);
    return g && g->hidden.value_or(false);
  };
  // A direct line selector's leaf: its selection, a monitored line that is
  // no group (or a hidden one).
  auto leafOf = [&](const Group& g) -> QString {
    // Hidden groups and groups of other types have no leaf here. A selector qualifies only if it
    // lists at least one mapped line itself.
    if (g.type != GroupType::Selector || g.hidden.value_or(false)) return {};
    bool holdsLine = false;
    for (const Proxy& m : g.all) holdsLine = holdsLine || lineIdByProxy_.contains(m.name);
    if (!holdsLine) return {};
    const QString sel = effectiveSelection(g, in.selectedMap);
    // A selected visible group is a step on the way, not a line. A hidden group is accepted
    // because a line with entry replicas is itself a group named after the line.
    if (sel.isEmpty() || (byName.contains(sel) && !hiddenGroup(sel))) return {};
    return isMonitoredLine(sel) ? sel : QString();
  };
  QList<const Group*> order;
  for (const Group& g : in.groups)
    if (byName.value(g.name) == &g) order << &g;
  QString globalFirst;
  // In global mode traffic enters at GLOBAL, so its selections are followed to the first group
  // with a leaf. If GLOBAL selects Proxy and Proxy selects HK-01, Proxy is put first. The seen set
  // ends the walk when groups select each other in a circle.
  if (in.mode == Mode::global) {
    QSet<QString> seen;
    QString name = QStringLiteral("GLOBAL");
    while (byName.contains(name) && !seen.contains(name)) {
      seen.insert(name);
      const Group* g = byName.value(name);
      if (!leafOf(*g).isEmpty()) {
        globalFirst = name;
        break;
      }
      const QString sel = effectiveSelection(*g, in.selectedMap);
      if (!byName.contains(sel) || hiddenGroup(sel)) break;
      name = sel;
    }
  }
  // The order matters because runSweep handles a line only for the first group that has it. The
  // group found from GLOBAL leads, then groups listed in the most other groups, then names settle
  // ties so the result is stable.
  std::stable_sort(order.begin(), order.end(), [&](const Group* a, const Group* b) {
    if ((a->name == globalFirst) != (b->name == globalFirst)) return a->name == globalFirst;
    const int ma = memberOf.value(a->name), mb = memberOf.value(b->name);
    if (ma != mb) return ma > mb;
    return a->name < b->name;
  });
  std::vector<std::pair<QString, QString>> scope;
  QSet<QString> taken;
  for (const Group* g : order) {
    // GLOBAL carries no traffic in rule mode, so probing for it would act on a choice that is not
    // in use.
    if (in.mode == Mode::rule && g->name == QStringLiteral("GLOBAL")) continue;
    const QString leaf = leafOf(*g);
    if (leaf.isEmpty()) continue;
    scope.emplace_back(g->name, leaf);
    taken.insert(g->name);
  }
  for (auto it = in.selectedMap.cbegin(); it != in.selectedMap.cend(); ++it) {
    if (it.key().isEmpty() || it.value().isEmpty() || taken.contains(it.key()) || !byName.contains(it.key())) continue;
    if (in.mode == Mode::rule && it.key() == QStringLiteral("GLOBAL")) continue;
    const QString leaf = leafOf(*byName.value(it.key()));
    if (leaf.isEmpty()) continue;
    scope.emplace_back(it.key(), leaf);
    taken.insert(it.key());
  }
  bool emptyFallback = false;
  // Reached when no selector picks a monitored line directly. Each group's chain of selections is
  // followed instead, automatic groups included: a URLTest group now on HK-01 gives the pair of
  // that group and HK-01.
  if (scope.empty()) {
    emptyFallback = true;
    std::stable_sort(order.begin(), order.end(), [](const Group* a, const Group* b) {
      if (typeRank(a->type) != typeRank(b->type)) return typeRank(a->type) < typeRank(b->type);
      return a->name < b->name;
    });
    for (const Group* g : order) {
      if (in.mode == Mode::rule && g->name == QStringLiteral("GLOBAL")) continue;
      // A hidden group named like a mapped line is that line's wrapper and belongs to the groups
      // above it, so it is no starting point.
      if (g->hidden.value_or(false) && lineIdByProxy_.contains(g->name)) continue;
      QSet<QString> visited;
      QString name = g->name;
      QString line;
      while (!visited.contains(name)) {
        visited.insert(name);
        const Group* at = byName.value(name);
        const QString sel = at ? effectiveSelection(*at, in.selectedMap) : QString();
        if (sel.isEmpty()) break;
        // The walk ends at a monitored line or at a name that is no group; below, only a monitored
        // line is kept. A circle ends through visited with no line found.
        if (isMonitoredLine(sel) || !byName.contains(sel)) {
          line = sel;
          break;
        }
        name = sel;
      }
      if (!line.isEmpty() && isMonitoredLine(line)) scope.emplace_back(g->name, line);
    }
  }
  if (scope.empty()) {
    // With the signature cleared, the next scope that is not empty is logged even if it equals the
    // last one.
    lastScopeSignature_.clear();
    return scope;
  }
  QStringList pairs;
  for (const auto& [g, l] : scope) pairs << g + '=' + l;
  // Sorted so that the same pairs in another order give the same signature; the scope is computed
  // on every sweep but logged only when it changes.
  pairs.sort();
  const QString signature =
      (emptyFallback ? QStringLiteral("empty_fallback") : QStringLiteral("focused")) + "|dev=false|" + pairs.join('|');
  if (signature != lastScopeSignature_) {
    lastScopeSignature_ = signature;
    if (emptyFallback)
      logFailoverEvent(QStringLiteral("selectedmap_focused_empty_fallback"),
                       {{"explicit_count", in.selectedMap.size()},
                        {"fallback_groups", scope.size()},
                        {"sidecar_size", lineIdByProxy_.size()}});
    else
      logFailoverEvent(QStringLiteral("selectedmap_focused"), {{"union_count", scope.size()},
                                                                {"explicit_count", in.selectedMap.size()},
                                                                {"sidecar_size", lineIdByProxy_.size()}});
  }
  return scope;
}

// --- the engine ---

void RegionFailoverManager::evaluateWhenActive(const QString& reason, const QStringList& restrictGroups) {
  if (!isEvaluationActive()) return;
  // Nobody waits for the tick: the caller goes on while it runs.
  SharedTask<>::start(runTick(reason, restrictGroups));
}

QCoro::Task<> RegionFailoverManager::runTick(QString reason, QStringList restrictGroups) {
  // One tick runs at a time, and requests during it are merged into its next round. Groups A and
  // then B become the set of both; a request without groups widens it to the whole scope, and
  // later group lists no longer narrow it.
  if (tickRunning_) {
    followUpQueued_ = true;
    Json fields = {{"reason", reason.toStdString()}};
    if (restrictGroups.isEmpty()) {
      pendingUnrestricted_ = true;
      pendingGroups_.reset();
    } else {
      Json deferred = Json::array();
      for (const QString& g : restrictGroups) deferred.push_back(qs(g));
      fields["deferred_groups"] = deferred;
      if (!pendingUnrestricted_) {
        if (!pendingGroups_) pendingGroups_.emplace();
        for (const QString& g : restrictGroups) pendingGroups_->insert(g);
      }
    }
    fields["pending_unrestricted"] = pendingUnrestricted_;
    if (pendingGroups_ && !pendingGroups_->empty()) fields["pending_union_size"] = pendingGroups_->size();
    logFailoverEvent(QStringLiteral("tick_coalesced"), fields);
    co_return;
  }
  std::weak_ptr<bool> life = life_;
  const quint64 generation = generation_;
  // Set before the first wait, so any request that comes during the sweep takes the merging path
  // above.
  tickRunning_ = true;
  pendingGroups_.reset();
  pendingUnrestricted_ = false;
  tickStartedAtMs_ = clock_->monotonicMs();
  const qint64 started = *tickStartedAtMs_;
  qint64 firstRoundMs = 0;
  int iteration = 1;
  for (; iteration <= 3; ++iteration) {
    // Cleared before the sweep, so a request that arrives while it runs is still seen at the end
    // of this round.
    followUpQueued_ = false;
    std::optional<QStringList> restrict;
    if (iteration == 1) {
      // The first round uses the caller's groups and later rounds the merged ones; no restriction
      // means the whole scope.
      if (!restrictGroups.isEmpty()) restrict = restrictGroups;
    } else if (!pendingUnrestricted_ && pendingGroups_ && !pendingGroups_->empty()) {
      restrict = QStringList(pendingGroups_->begin(), pendingGroups_->end());
    }
    pendingGroups_.reset();
    pendingUnrestricted_ = false;
    const qint64 sweepStart = clock_->monotonicMs();
    try {
      // Only the first round of a tick that was not periodic is forced. Other rounds leave out
      // healthy groups probed too recently.
      co_await runSweep(iteration == 1 && reason != QStringLiteral("periodic"), restrict);
    } catch (...) {
      if (life.expired()) co_return;
      appLog(kTag + QStringLiteral("tick error (%1 iter=%2): %3")
                        .arg(reason).arg(iteration).arg(describeException(std::current_exception())),
             LogLevel::warning);
    }
    if (life.expired()) co_return;
    if (generation != generation_) co_return;  // a reset took the tick's bookkeeping with it
    Json done = {{"reason", reason.toStdString()}, {"iteration", iteration}};
    if (iteration > 1) done["queued_followup"] = true;
    logFailoverEvent(QStringLiteral("tick_done"), done);
    if (iteration == 1) firstRoundMs = clock_->monotonicMs() - sweepStart;
    const qint64 minIntervalMs = smallestProbeIntervalSec() * 1000;
    // If the first round took 80 percent of the shortest interval or more, the queued round is
    // dropped, as the next timer tick is close anyway. For 30 s the limit is 24,000 ms.
    if (followUpQueued_ && firstRoundMs >= qint64(std::llround(0.8 * double(minIntervalMs)))) {
      logFailoverEvent(QStringLiteral("tick_backoff_skip_followup"), {{"reason", reason.toStdString()},
                                                                      {"first_round_ms", firstRoundMs},
                                                                      {"min_interval_ms", minIntervalMs},
                                                                      {"ratio", 0.8}});
      break;
    }
    const qint64 elapsed = clock_->monotonicMs() - started;
    if (elapsed >= kTickBudgetMs) {
      logFailoverEvent(QStringLiteral("tick_budget_exceeded"), {{"reason", reason.toStdString()},
                                                                {"elapsed_ms", elapsed},
                                                                {"budget_ms", kTickBudgetMs},
                                                                {"iteration", iteration}});
      break;
    }
    if (!followUpQueued_ || !isEvaluationActive()) break;
  }
  // The counter passes 3 only when the loop ran out by itself; the breaks above leave it at 3 or
  // less.
  if (iteration > 3 && followUpQueued_)
    logFailoverEvent(QStringLiteral("tick_iteration_cap"), {{"reason", reason.toStdString()}, {"cap", 3}});
  tickRunning_ = false;
  tickStartedAtMs_.reset();
  // The periodic timer fired for this tick (or during it): the next one.
  if (running_ && generation == generation_ && !armedSec_) armProbeTimer();
}

QCoro::Task<> RegionFailoverManager::runSweep(bool forced, std::optional<QStringList> restrict) {
  if (!isEvaluationActive()) co_return;
  std::weak_ptr<bool> life = life_;
  const quint64 generation = generation_;
  const auto scope = computeMonitoredScope();
  // With nothing to watch, all progress is forgotten, failovers included. No switch is sent, so
  // the core keeps its selections.
  if (scope.empty()) {
    if (!states_.isEmpty()) {
      states_.clear();
      publishGroupStates();
    }
    logFailoverEvent(QStringLiteral("tick_skip_no_monitored_selection"), {{"sidecar_size", lineIdByProxy_.size()}});
    co_return;
  }
  QHash<QString, QString> scopeLine;
  for (const auto& [g, l] : scope) scopeLine.insert(g, l);
  const qsizetype before = states_.size();
  Json dropped = Json::array();
  // States are kept only for groups in the present scope; a dropped failover is logged because its
  // automatic switch back is lost with it.
  for (auto it = states_.begin(); it != states_.end();) {
    if (scopeLine.contains(it.key())) {
      ++it;
      continue;
    }
    if ((*it)->phase == FailoverPhase::failedOver)
      dropped.push_back({{"group", it.key().toStdString()}, {"line_id", (*it)->lineId}, {"original", (*it)->homeLine.toStdString()}});
    it = states_.erase(it);
  }
  if (!dropped.empty())
    logFailoverEvent(QStringLiteral("prune_dropped_failed_over"), {{"count", dropped.size()}, {"entries", dropped}});
  if (states_.size() != before)
    logFailoverEvent(QStringLiteral("states_pruned_to_scope"), {{"new_size", states_.size()}, {"scope_size", scope.size()}});
  // A requested group is replaced by the first group in scope on the same line, since only that
  // one is probed below. If A and B are both on HK-01, a request for B allows A. If nothing
  // matches, the set is present but empty and no group is probed.
  std::optional<QSet<QString>> allowed;
  if (restrict && !restrict->isEmpty()) {
    allowed.emplace();
    for (const QString& requested : *restrict) {
      const QString line = scopeLine.value(requested);
      if (line.isEmpty()) continue;
      for (const auto& [g, l] : scope)
        if (l == line) {
          allowed->insert(g);
          break;
        }
    }
    if (allowed->isEmpty()) {
      Json requested = Json::array();
      for (const QString& g : *restrict) requested.push_back(qs(g));
      logFailoverEvent(QStringLiteral("restricted_tick_miss"), {{"requested", requested},
                                                                {"missing", requested},
                                                                {"selected_map_size", scope.size()},
                                                                {"note", "after_remap_empty"}});
    }
  }
  std::vector<BatchItem> batch;
  QSet<QString> takenLines;
  const qint64 now = clock_->nowMs();
  for (const auto& [group, line] : scope) {
    if (line.isEmpty()) continue;
    if (allowed && !allowed->contains(group)) continue;
    // One probe speaks for a line, so a second group on it is passed over and any progress it had
    // is removed.
    if (takenLines.contains(line)) {
      if (states_.remove(group) > 0)
        logFailoverEvent(QStringLiteral("states_dropped_after_dedup"), {{"group", group.toStdString()}, {"proxy", line.toStdString()}});
      continue;
    }
    takenLines.insert(line);
    const qint64 lineId = lineIdByProxy_.value(line, 0);
    if (lineId < 1) {
      logFailoverEvent(QStringLiteral("skip_no_lineid"), {{"group", group.toStdString()}, {"proxy", line.toStdString()}});
      continue;
    }
    const FailoverGlobalSettings policy = lineSettings(line);
    if (!policy.enabled || !policy.regionFailoverEnabled) {
      logFailoverEvent(QStringLiteral("skip_disabled"), {{"line_id", lineId},
                                                         {"proxy", line.toStdString()},
                                                         {"enabled", policy.enabled},
                                                         {"region_enabled", policy.regionFailoverEnabled}});
      continue;
    }
    // A group whose user choice is still on its way is the user's.
    if (ports_.userSelectionInFlight && ports_.userSelectionInFlight(group)) continue;
    std::shared_ptr<GroupFailoverState> state = states_.value(group);
    // A failed-over group selects its home line in the profile; its state
    // stays while the selection does.
    if (!state || state->homeLine != line) {
      if (state) {
        logFailoverEvent(QStringLiteral("group_proxy_changed"), {{"group", group.toStdString()},
                                                                 {"old_proxy", state->homeLine.toStdString()},
                                                                 {"new_proxy", line.toStdString()},
                                                                 {"old_phase", memberName(state->phase).toStdString()}});
        if (lineStatusMap.value().contains(group)) {
          auto statuses = lineStatusMap.value();
          statuses.remove(group);
          lineStatusMap.set(statuses);
        }
        pendingLineStatus_.remove(group);
      }
      // A first sight of the group, or a new home line chosen by the user: counters, phase and
      // target start over, because the old ones describe another line.
      state = std::make_shared<GroupFailoverState>();
      state->homeLine = line;
      state->lineId = lineId;
      state->currentTarget = line;
      state->revertBackoffSec = policy.revertInitialSec;
      states_.insert(group, state);
    }
    // The half second of slack admits a timer that fires slightly early: at 60 s, a probe 59.5 s
    // after the last goes ahead. The rule covers healthy groups only, so a failed-over one is
    // probed in every sweep that reaches it.
    if (!forced && state->phase == FailoverPhase::healthy && state->lastProbeAtMs &&
        now - *state->lastProbeAtMs < policy.probeIntervalSec * 1000 - 500)
      continue;
    state->lastProbeAtMs = now;
    // The present target is what gets probed, so for a failed-over group this checks the backup;
    // the home line is checked in runRevertPass.
    batch.push_back({group, state, policy, state->currentTarget, lineId});
  }
  // Rounds up: 13 groups make 3 slices of 6, 6 and 1, and an empty batch makes none.
  const qsizetype total = (qsizetype(batch.size()) + kSliceSize - 1) / kSliceSize;
  for (qsizetype slice = 0; slice < total; ++slice) {
    // The policy, the user or the proxy may have stopped the engine during the last slice.
    if (!isEvaluationActive()) break;
    std::vector<SharedTask<void>> running;
    for (qsizetype i = slice * kSliceSize; i < std::min<qsizetype>(qsizetype(batch.size()), (slice + 1) * kSliceSize); ++i)
      running.push_back(SharedTask<void>::start(probeOneGroup(batch[size_t(i)])));
    // All tasks of the slice already run side by side; waiting in order only collects them, and
    // one that fails does not keep the others from being awaited.
    for (SharedTask<void>& task : running) {
      try {
        co_await task;
      } catch (...) {
        appLog(QStringLiteral("[failover] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
      }
    }
    if (life.expired() || generation != generation_) co_return;
    // Measured from the start of the tick, not of this sweep, so later rounds get only what the
    // earlier ones left.
    const qint64 elapsed = clock_->monotonicMs() - tickStartedAtMs_.value_or(clock_->monotonicMs());
    if (elapsed >= kTickBudgetMs) {
      logFailoverEvent(QStringLiteral("tick_budget_exceeded_in_phase2"), {{"elapsed_ms", elapsed},
                                                                          {"budget_ms", kTickBudgetMs},
                                                                          {"batches_done", slice + 1},
                                                                          {"total_batches", total}});
      break;
    }
  }
  // Sweeps limited to some groups skip both passes. The line pass goes first, since a group it
  // brings home becomes healthy, which the entry pass requires.
  if (!restrict) {
    co_await runRevertPass();
    if (life.expired() || generation != generation_) co_return;
    co_await runEntryRevertPass();
    if (life.expired() || generation != generation_) co_return;
  }
  pruneHoldsAndWindows();
  // All statuses go out in one update, so listeners hear once per sweep rather than once per
  // probe.
  if (!pendingLineStatus_.isEmpty() && isEvaluationActive()) {
    auto statuses = lineStatusMap.value();
    for (auto it = pendingLineStatus_.cbegin(); it != pendingLineStatus_.cend(); ++it) statuses.insert(it.key(), *it);
    pendingLineStatus_.clear();
    lineStatusMap.set(statuses);
  }
  publishGroupStates();
}

QCoro::Task<ProbeVerdict> RegionFailoverManager::probe(QString proxy, QStringList urls, qint64 timeoutMs) {
  // Without a probe port every line reads as dead.
  if (!ports_.probe) co_return ProbeVerdict{false, std::nullopt, {}, clock_->nowMs()};
  try {
    co_return co_await ports_.probe(proxy, urls, timeoutMs);
  } catch (...) {
    // A probe that fails counts as a failed probe.
    co_return ProbeVerdict{false, std::nullopt, {}, 0};
  }
}

QCoro::Task<> RegionFailoverManager::probeOneGroup(BatchItem item) {
  std::weak_ptr<bool> life = life_;
  const quint64 generation = generation_;
  try {
    const ProbeVerdict verdict = co_await probe(item.target, item.policy.probeUrls, item.policy.probeTimeoutMs);
    if (life.expired() || generation != generation_ || !isEvaluationActive()) co_return;
    // The group may have received a new state during the probe; the verdict then concerns a line
    // it no longer has.
    if (states_.value(item.group) != item.state) co_return;
    recordLineStatus(item.group, verdict);
    if (!verdict.alive || item.state->phase != FailoverPhase::healthy) {
      Json fields = {{"line_id", item.lineId},
                     {"target", item.target.toStdString()},
                     {"ok", verdict.alive},
                     {"phase", memberName(item.state->phase).toStdString()}};
      if (verdict.alive && verdict.delayMs) fields["delay_ms"] = *verdict.delayMs;
      logFailoverEvent(QStringLiteral("probe_result"), fields);
    }
    // Only a healthy group goes on. A dead backup is logged but not replaced here, and a group
    // being verified is left to the coroutine that verifies it.
    switch (item.state->phase) {
      case FailoverPhase::failedOver:
        if (!verdict.alive)
          logFailoverEvent(QStringLiteral("failed_over_target_died"),
                           {{"line_id", item.lineId}, {"target", item.target.toStdString()}});
        co_return;
      case FailoverPhase::verifying:
        co_return;
      case FailoverPhase::healthy:
        break;
    }
    // After a refused selection neither a slow nor a dead line may cause another switch until the
    // hold ends.
    if (active(selectRejected_, item.lineId)) co_return;
    if (verdict.alive) {
      observeEntryDegraded(item.group, item.state, verdict, item.policy);
      co_return;
    }
    // The failure has been recorded, but a user's choice, the daily cap or a lack of candidates
    // rules out acting on it; the phase stays healthy.
    if (active(manualHold_, item.lineId) || active(capHold_, item.lineId) || active(noCandidate_, item.lineId)) co_return;
    // An attempt that ends within the session has to leave the phase healthy or failedOver,
    // because later ticks pass over a state that is still verifying.
    item.state->phase = FailoverPhase::verifying;
    co_await verifyAndFailOver(item);
  } catch (...) {
    if (life.expired()) co_return;
    appLog(kTag + QStringLiteral("_probeOneGroup error (%1): %2").arg(item.group, describeException(std::current_exception())),
           LogLevel::warning);
  }
}

// Repeats the probe up to verifyBurstCount times without a pause, so that one lost answer does not
// move a group. With a count of 3, a single alive answer ends the attempt; three failures confirm
// the line dead. A count of 0 goes straight on to the failover.
QCoro::Task<> RegionFailoverManager::verifyAndFailOver(BatchItem item) {
  std::weak_ptr<bool> life = life_;
  const quint64 generation = generation_;
  for (qint64 attempt = 0; attempt < item.policy.verifyBurstCount; ++attempt) {
    const ProbeVerdict verdict = co_await probe(item.target, item.policy.probeUrls, item.policy.verifyBurstTimeoutMs);
    if (life.expired() || !current(generation)) co_return;
    recordLineStatus(item.group, verdict);
    if (verdict.alive) {
      item.state->phase = FailoverPhase::healthy;
      logFailoverEvent(QStringLiteral("verify_recovered"), {{"line_id", item.lineId}, {"attempt_idx", attempt}});
      co_return;
    }
  }
  logFailoverEvent(QStringLiteral("verify_confirmed_dead"), {{"line_id", item.lineId}});
  co_await failOver(item);
}

void RegionFailoverManager::handOffSevere(const QString& reason, const QString& group, const GroupFailoverState& state) {
  // In the first minute after the proxy starts failures are expected more often, so the event is
  // logged but not handed on.
  if (proxyRunningSinceMs_ && clock_->nowMs() - *proxyRunningSinceMs_ < 60000) {
    logFailoverEvent(QStringLiteral("severe_suppressed_post_start_quiet"),
                     {{"line_id", state.lineId}, {"reason", reason.toStdString()}});
    return;
  }
  if (!ports_.severe) return;
  try {
    ports_.severe({reason, group, state.lineId, state.homeLine, state.currentTarget});
  } catch (...) {
    appLog(QStringLiteral("[failover] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

// Tries the cheapest remedy first: another entry of the same line, then, within the daily cap, a
// fallback line from the policy. Each refusal puts the phase back to healthy so that a later probe
// can begin again.
QCoro::Task<> RegionFailoverManager::failOver(BatchItem item) {
  std::weak_ptr<bool> life = life_;
  const quint64 generation = generation_;
  // The item lives in the coroutine's frame and shares ownership of the state, so the reference
  // stays valid even if states_ drops the group during a wait.
  GroupFailoverState& state = *item.state;
  const qint64 lineId = item.lineId;
  if (!running_) co_return;
  if (active(selectRejected_, lineId)) {
    state.phase = FailoverPhase::healthy;
    co_return;
  }
  // A reaction to a slow entry may be switching this same line just now; two switches for one line
  // would work against each other.
  if (entrySwitchInFlight_.contains(lineId)) {
    logFailoverEvent(QStringLiteral("failover_skip_entry_inflight"), {{"line_id", lineId}});
    state.phase = FailoverPhase::healthy;
    co_return;
  }
  // A line with entry replicas first moves to a live replica.
  const std::optional<QString> entry = co_await switchEntryReplica(item.group, item.state, item.policy);
  // Any value ends the attempt here, as switchEntryReplica has dealt with it. No value means
  // another line has to be found.
  if (life.expired() || !current(generation) || entry) co_return;
  const qint64 cap = item.policy.maxSwitchesPer24h;
  // A cap of 0 or less means no limit. With a cap of 3, three switches in the last 24 hours refuse
  // the fourth.
  if (cap > 0) {
    const qint64 now = clock_->nowMs();
    QList<qint64>& times = failoverTimes_[lineId];
    times.removeIf([now](qint64 t) { return t < now - kDayMs; });
    if (times.size() >= cap) {
      logFailoverEvent(QStringLiteral("hit_24h_cap"), {{"line_id", lineId}, {"cap", cap}});
      handOffSevere(QStringLiteral("hit_24h_cap"), item.group, state);
      // Half an hour without new attempts, so the cap is not reported again on every tick.
      capHold_.insert(lineId, now + 30LL * 60 * 1000);
      state.phase = FailoverPhase::healthy;
      co_return;
    }
  }
  if (active(noCandidate_, lineId)) {
    state.phase = FailoverPhase::healthy;
    co_return;
  }
  // At most five names are collected, in the policy's order. A candidate must have a proxy name,
  // differ from the home line and be a member of this group, since the switch selects it inside
  // the group.
  QStringList names;
  for (const FallbackCandidate& c : item.policy.fallbackCandidates) {
    if (names.size() >= 5) break;
    const QString name = proxyByLineId_.value(c.lineId);
    if (name.isEmpty() || name == state.homeLine || !isGroupMember(item.group, name)) continue;
    names << name;
  }
  QString candidate;
  // Probed one after another, not together: the policy's order is the preference, and the first
  // live name wins.
  for (const QString& name : names) {
    const ProbeVerdict verdict = co_await probe(name, item.policy.probeUrls, item.policy.verifyBurstTimeoutMs);
    if (life.expired() || !current(generation)) co_return;
    if (verdict.alive) {
      candidate = name;
      break;
    }
    const qint64 deadId = lineIdByProxy_.value(name, 0);
    logFailoverEvent(QStringLiteral("candidate_dead"), {{"line_id", deadId}, {"name", name.toStdString()}});
    if (ports_.deadCandidate) {
      try {
        ports_.deadCandidate(item.group, deadId, name);
      } catch (...) {
        appLog(QStringLiteral("[failover] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
      }
    }
  }
  if (candidate.isEmpty()) {
    logFailoverEvent(QStringLiteral("no_candidate"), {{"line_id", lineId}});
    // The line rests for five minutes, which spares the verification and the whole candidate round
    // on each tick; a new policy or map ends the rest early.
    noCandidate_.insert(lineId, clock_->nowMs() + 300000);
    // Read by the restricted-network detector: every value is one event.
    lastNoCandidateAt.set(QDateTime::fromMSecsSinceEpoch(clock_->nowMs()));
    handOffSevere(QStringLiteral("no_candidate"), item.group, state);
    state.phase = FailoverPhase::healthy;
    co_return;
  }
  SelectOutcome outcome = SelectOutcome::notSent;
  try {
    outcome = co_await serializedSwitch(item.group, candidate);
  } catch (const FailoverStopped&) {
    // The session ended while the switch was queued, so the state is left as it is.
    co_return;
  } catch (...) {
    if (life.expired()) co_return;
    appLog(kTag + QStringLiteral("changeProxy failed for %1 -> %2: %3")
                      .arg(item.group, candidate, describeException(std::current_exception())),
           LogLevel::warning);
    if (current(generation)) state.phase = FailoverPhase::healthy;
    co_return;
  }
  if (life.expired() || !current(generation)) co_return;
  switch (outcome) {
    case SelectOutcome::switched:
    case SelectOutcome::assumedSwitched: {
      const qint64 now = clock_->nowMs();
      state.phase = FailoverPhase::failedOver;
      state.currentTarget = candidate;
      state.failedOverAtMs = now;
      // The home line is first tried again after revertInitialSec; until then runRevertPass passes
      // the group over.
      state.nextRevertProbeAtMs = now + item.policy.revertInitialSec * 1000;
      state.revertSuccessCount = 0;
      state.revertBackoffSec = item.policy.revertInitialSec;
      // Counted only after the switch went through; this list is what the cap above measures.
      failoverTimes_[lineId].append(now);
      logFailoverEvent(QStringLiteral("failover"), {{"line_id", lineId}, {"target", candidate.toStdString()}});
      publishGroupStates();
      // Probes the new target a few seconds later instead of waiting for the periodic timer.
      scheduleFollowUpTick(item.group);
      break;
    }
    case SelectOutcome::rejected:
      markSelectRejected(item.group, candidate, lineId);
      state.phase = FailoverPhase::healthy;
      break;
    default:
      // The selection was not sent, so nothing changed in the core and no hold is set; the next
      // failed probe tries again.
      state.phase = FailoverPhase::healthy;
      break;
  }
}

QCoro::Task<> RegionFailoverManager::runRevertPass() {
  if (!isEvaluationActive()) co_return;
  std::weak_ptr<bool> life = life_;
  const quint64 generation = generation_;
  const qint64 passStart = clock_->nowMs();
  // A copy is walked because the map can change during the waits; each entry is then compared with
  // the live one before it is used.
  const auto copy = states_;
  for (auto it = copy.cbegin(); it != copy.cend(); ++it) {
    const QString group = it.key();
    const std::shared_ptr<GroupFailoverState> state = *it;
    if (states_.value(group) != state || state->phase != FailoverPhase::failedOver) continue;
    if (active(selectRejected_, state->lineId)) continue;
    if (!state->nextRevertProbeAtMs || *state->nextRevertProbeAtMs > passStart) continue;
    const FailoverGlobalSettings policy = lineSettings(state->homeLine);
    // The home line is probed although the group still routes through the backup, so traffic is
    // not risked on the test.
    const ProbeVerdict verdict = co_await probe(state->homeLine, policy.probeUrls, policy.probeTimeoutMs);
    if (life.expired() || !current(generation)) co_return;
    if (states_.value(group) != state) continue;
    if (verdict.alive) {
      ++state->revertSuccessCount;
      // Needs revertConsecOk good answers in a row; a single failure sets the count back to 0.
      if (state->revertSuccessCount >= policy.revertConsecOk) {
        SelectOutcome outcome = SelectOutcome::notSent;
        try {
          outcome = co_await serializedSwitch(group, state->homeLine);
        } catch (const FailoverStopped&) {
          co_return;
        } catch (...) {
          if (life.expired()) co_return;
          appLog(kTag + QStringLiteral("revert changeProxy failed: %1").arg(describeException(std::current_exception())),
                 LogLevel::warning);
          // The time of the next probe is not moved and the count is kept, so one good answer in
          // the next full sweep is enough to try again.
          continue;
        }
        if (life.expired() || !current(generation)) co_return;
        if (outcome == SelectOutcome::switched || outcome == SelectOutcome::assumedSwitched) {
          state->currentTarget = state->homeLine;
          state->phase = FailoverPhase::healthy;
          state->revertSuccessCount = 0;
          state->revertBackoffSec = policy.revertInitialSec;
          state->nextRevertProbeAtMs.reset();
          logFailoverEvent(QStringLiteral("failover_revert"),
                           {{"line_id", state->lineId}, {"from", state->homeLine.toStdString()}});
        } else if (outcome == SelectOutcome::rejected) {
          // Here too the probe time stays; the hold on the line is what delays the next try.
          markSelectRejected(group, state->homeLine, state->lineId);
        }
        continue;
      }
    } else {
      state->revertSuccessCount = 0;
      // Failures double the wait: starting from 60 with a maximum of 600 it becomes 120, 240, 480,
      // then 600. The inner max keeps the upper bound from falling below the lower one, which
      // std::clamp requires.
      state->revertBackoffSec =
          std::clamp<qint64>(state->revertBackoffSec * 2, policy.revertInitialSec, std::max(policy.revertInitialSec, policy.revertMaxSec));
    }
    // Counted from the start of the pass, so slow probes do not add to the wait. A good answer
    // keeps the wait as it is.
    state->nextRevertProbeAtMs = passStart + state->revertBackoffSec * 1000;
    logFailoverEvent(QStringLiteral("revert_probe"), {{"line_id", state->lineId},
                                                      {"ok", verdict.alive},
                                                      {"consec_ok", state->revertSuccessCount},
                                                      {"next_in_sec", state->revertBackoffSec}});
  }
}

// Moves a line to another of its entry replicas. It returns the replica's name on success and
// entryNotApplied() when the caller should stop for now. An empty result tells failOver that this
// line offers nothing more and a fallback line may be tried.
QCoro::Task<std::optional<QString>> RegionFailoverManager::switchEntryReplica(
    QString group, std::shared_ptr<GroupFailoverState> state, FailoverGlobalSettings policy) {
  std::weak_ptr<bool> life = life_;
  const quint64 generation = generation_;
  const QStringList replicas = entryReplicas_.value(state->homeLine);
  // The first replica is the primary, so a list of one leaves nothing to switch to.
  if (!running_ || !entryEnabled(policy) || replicas.size() < 2) co_return std::nullopt;
  const qint64 lineId = state->lineId;
  if (active(selectRejected_, lineId)) {
    state->phase = FailoverPhase::healthy;
    co_return entryNotApplied();
  }
  if (entrySwitchInFlight_.contains(lineId)) {
    logFailoverEvent(QStringLiteral("entry_switch_skip_inflight"), {{"line_id", lineId}});
    co_return std::nullopt;
  }
  if (active(manualHold_, lineId)) co_return std::nullopt;
  if (policy.entrySwitchCapPer24h > 0) {
    const qint64 now = clock_->nowMs();
    QList<qint64>& times = entrySwitchTimes_[lineId];
    times.removeIf([now](qint64 t) { return t < now - kDayMs; });
    if (times.size() >= policy.entrySwitchCapPer24h) {
      logFailoverEvent(QStringLiteral("entry_switch_cap_exceeded"),
                       {{"line_id", lineId}, {"cap", policy.entrySwitchCapPer24h}, {"window", "24h"}});
      co_return std::nullopt;
    }
  }
  // Marks the line as busy before the first wait; failOver, the entry revert pass and a second
  // call here all check the mark.
  entrySwitchInFlight_.insert(lineId);
  // Takes the mark off on every way out, thrown exceptions included, as long as the manager still
  // exists. A mark left behind would bar the line from further switches.
  struct InFlight {
    RegionFailoverManager* self;
    std::weak_ptr<bool> life;
    qint64 lineId;
    ~InFlight() {
      if (!life.expired()) self->entrySwitchInFlight_.remove(lineId);
    }
  } inFlight{this, life, lineId};
  const int total = int(replicas.size());
  // The replica list can be shorter than when the index was stored, so the index is brought back
  // into range.
  const int from = std::clamp(state->entryIndex, 0, total - 1);
  // Every later replica at once; the first live one in order wins.
  std::vector<SharedTask<ProbeVerdict>> probes;
  for (int i = from + 1; i < total; ++i)
    probes.push_back(SharedTask<ProbeVerdict>::start(probe(replicas.at(i), policy.probeUrls, policy.verifyBurstTimeoutMs)));
  std::vector<bool> alive;
  for (const SharedTask<ProbeVerdict>& p : probes) {
    bool ok = false;
    try {
      ok = (co_await p).alive;
    } catch (...) {
      appLog(QStringLiteral("[failover] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
    }
    alive.push_back(ok);
  }
  if (life.expired() || !current(generation)) co_return std::nullopt;
  int target = -1;
  // alive starts at the replica after the present one, hence the shift: at index 1 of 4, replicas
  // 2 and 3 are at positions 0 and 1. The loop stops at the first live one, so dead replicas
  // behind it are not logged.
  for (int i = from + 1; i < total && target < 0; ++i) {
    if (alive.at(size_t(i - from - 1))) target = i;
    else
      logFailoverEvent(QStringLiteral("entry_replica_dead"),
                       {{"line_id", lineId}, {"index", i}, {"name", replicas.at(i).toStdString()}});
  }
  // Past the end of the list only the primary is tried again, not the replicas between it and the
  // present one. At index 2 of 4 that means 3, then 0.
  if (target < 0 && state->entryIndex > 0) {
    const ProbeVerdict primary = co_await probe(replicas.first(), policy.probeUrls, policy.verifyBurstTimeoutMs);
    if (life.expired() || !current(generation)) co_return std::nullopt;
    if (primary.alive) {
      logFailoverEvent(QStringLiteral("entry_chain_exhausted_recover_to_primary"),
                       {{"line_id", lineId}, {"from_index", from}, {"replicas_total", total}});
      target = 0;
    }
  }
  if (target < 0) {
    logFailoverEvent(QStringLiteral("entry_replicas_exhausted"), {{"line_id", lineId},
                                                                  {"from_index", from},
                                                                  {"replicas_total", total},
                                                                  {"primary_also_dead", state->entryIndex > 0}});
    co_return std::nullopt;
  }
  const QString name = replicas.at(target);
  SelectOutcome outcome = SelectOutcome::notSent;
  try {
    // Selects inside the group named after the home line, so the user's group keeps its own
    // selection and merely reaches the line by another entry.
    outcome = co_await serializedSwitch(state->homeLine, name);
  } catch (const FailoverStopped&) {
    co_return std::nullopt;
  } catch (...) {
    if (life.expired()) co_return std::nullopt;
    appLog(kTag + QStringLiteral("entry switch changeProxy failed for %1 -> %2: %3")
                      .arg(state->homeLine, name, describeException(std::current_exception())),
           LogLevel::warning);
    co_return std::nullopt;
  }
  if (life.expired() || !current(generation)) co_return std::nullopt;
  switch (outcome) {
    case SelectOutcome::switched:
    case SelectOutcome::assumedSwitched:
      state->currentTarget = name;
      state->entryIndex = target;
      state->degradedCount = 0;
      state->entryRevertSuccessCount = 0;
      // With no time set, the next full sweep may probe the primary at once.
      state->nextEntryRevertProbeAtMs.reset();
      state->phase = FailoverPhase::healthy;
      entrySwitchTimes_[lineId].append(clock_->nowMs());
      logFailoverEvent(QStringLiteral("entry_switch"), {{"line_id", lineId},
                                                        {"from_index", from},
                                                        {"to_index", target},
                                                        {"to_name", name.toStdString()},
                                                        {"replicas_total", total}});
      publishGroupStates();
      scheduleFollowUpTick(group);
      co_return name;
    case SelectOutcome::rejected:
      markSelectRejected(group, name, lineId);
      // A refused replica leaves the result empty, so failOver goes on to a fallback line. A
      // switch that was not sent, below, ends the attempt instead.
      co_return std::nullopt;
    default:
      state->phase = FailoverPhase::healthy;
      co_return entryNotApplied();
  }
}

// Handles a line that answers but slowly. With a threshold of 800 ms and a need of 3, delays of
// 900 and 950 count 1 and 2, and a following 700 or exactly 800 sets the count back to 0. A
// verdict without a delay resets it as well.
void RegionFailoverManager::observeEntryDegraded(const QString& group, const std::shared_ptr<GroupFailoverState>& state,
                                                 const ProbeVerdict& verdict, const FailoverGlobalSettings& policy) {
  if (!entryEnabled(policy) || entryReplicas_.value(state->homeLine).size() < 2 || !verdict.delayMs ||
      *verdict.delayMs <= policy.entryDegradedDelayMs) {
    state->degradedCount = 0;
    return;
  }
  ++state->degradedCount;
  logFailoverEvent(QStringLiteral("entry_degraded_observed"), {{"line_id", state->lineId},
                                                               {"delay_ms", *verdict.delayMs},
                                                               {"threshold_ms", policy.entryDegradedDelayMs},
                                                               {"consec", state->degradedCount},
                                                               {"need", policy.entryDegradedConsecCount}});
  if (state->degradedCount < policy.entryDegradedConsecCount) return;
  const quint64 generation = generation_;
  // Runs apart from the sweep, which does not wait for it. Everything it needs is passed as an
  // argument and so copied into the coroutine's frame, because captures would not outlive the
  // lambda.
  [](RegionFailoverManager* self, std::weak_ptr<bool> life, quint64 generation, QString group,
     std::shared_ptr<GroupFailoverState> state, FailoverGlobalSettings policy) -> QCoro::Task<> {
    if (life.expired() || !self->current(generation)) co_return;
    try {
      // The result is ignored: a slow line may change its entry but is not given up for another
      // line.
      co_await self->switchEntryReplica(group, state, policy);
    } catch (const FailoverStopped&) {
    } catch (...) {
      if (life.expired()) co_return;
      appLog(kTag + QStringLiteral("degraded reaction error: %1").arg(describeException(std::current_exception())),
             LogLevel::warning);
    }
  }(this, life_, generation, group, state, policy);
}

QCoro::Task<> RegionFailoverManager::runEntryRevertPass() {
  if (!isEvaluationActive()) co_return;
  std::weak_ptr<bool> life = life_;
  const quint64 generation = generation_;
  const qint64 passStart = clock_->nowMs();
  const auto copy = states_;
  for (auto it = copy.cbegin(); it != copy.cend(); ++it) {
    const QString group = it.key();
    const std::shared_ptr<GroupFailoverState> state = *it;
    // Only healthy groups away from the primary entry qualify; a failed-over group first has to
    // come home to its line.
    if (states_.value(group) != state || state->phase != FailoverPhase::healthy || state->entryIndex <= 0) continue;
    if (active(selectRejected_, state->lineId)) continue;
    if (entrySwitchInFlight_.contains(state->lineId)) {
      logFailoverEvent(QStringLiteral("entry_revert_skip_inflight"), {{"line_id", state->lineId}});
      continue;
    }
    const QStringList replicas = entryReplicas_.value(state->homeLine);
    if (replicas.size() < 2) continue;
    if (state->nextEntryRevertProbeAtMs && *state->nextEntryRevertProbeAtMs > passStart) continue;
    const FailoverGlobalSettings policy = lineSettings(state->homeLine);
    if (!entryEnabled(policy)) continue;
    const ProbeVerdict verdict = co_await probe(replicas.first(), policy.probeUrls, policy.probeTimeoutMs);
    if (life.expired() || !current(generation)) co_return;
    // The count rises only on a good answer, because the second half is not evaluated after a
    // failed one.
    if (verdict.alive && ++state->entryRevertSuccessCount >= policy.revertConsecOk) {
      SelectOutcome outcome = SelectOutcome::notSent;
      try {
        outcome = co_await serializedSwitch(state->homeLine, replicas.first());
      } catch (const FailoverStopped&) {
        co_return;
      } catch (...) {
        if (life.expired()) co_return;
        appLog(kTag + QStringLiteral("entry revert changeProxy failed: %1").arg(describeException(std::current_exception())),
               LogLevel::warning);
        // Nothing is rescheduled, so a later full sweep probes the primary again and, if it
        // answers, repeats the switch.
        continue;
      }
      if (life.expired() || !current(generation)) co_return;
      if (outcome == SelectOutcome::switched || outcome == SelectOutcome::assumedSwitched) {
        state->currentTarget = replicas.first();
        state->entryIndex = 0;
        state->entryRevertSuccessCount = 0;
        state->degradedCount = 0;
        logFailoverEvent(QStringLiteral("entry_revert"), {{"line_id", state->lineId},
                                                          {"group", group.toStdString()},
                                                          {"to", replicas.first().toStdString()}});
      } else if (outcome == SelectOutcome::rejected) {
        markSelectRejected(group, replicas.first(), state->lineId);
      }
      continue;
    }
    if (!verdict.alive) state->entryRevertSuccessCount = 0;
    // A fixed five minutes, without the doubling used for lines. With three good answers needed,
    // the switch comes ten minutes after the first at the earliest.
    state->nextEntryRevertProbeAtMs = passStart + 300000;
    logFailoverEvent(QStringLiteral("entry_revert_probe"), {{"line_id", state->lineId},
                                                            {"ok", verdict.alive},
                                                            {"consec_ok", state->entryRevertSuccessCount},
                                                            {"idx", state->entryIndex}});
  }
}

void RegionFailoverManager::markSelectRejected(const QString& group, const QString& proxy, qint64 lineId) {
  // Held for a minute by line id, so the hold applies to every group on that line and to both
  // kinds of switch.
  selectRejected_.insert(lineId, clock_->nowMs() + 60000);
  appLog(kTag + QStringLiteral("automatic select rejected for %1 -> %2; line_id=%3 cooldown_sec=60")
                    .arg(group, proxy).arg(lineId),
         LogLevel::warning);
}

void RegionFailoverManager::scheduleFollowUpTick(const QString& group) {
  // followUps_ owns the timer, so a sign-out that clears the list drops all pending ones.
  auto timer = clock_->createTimer();
  Timer* raw = timer.get();
  const quint64 generation = generation_;
  raw->setCallback([this, group, raw, generation] {
    const QStringList restrict = group.isEmpty() ? QStringList() : QStringList{group};
    if (generation == generation_) evaluateWhenActive(QStringLiteral("post_changeproxy"), restrict);
    // Comes last in the callback because it destroys the timer that is running it.
    followUps_.erase(std::remove_if(followUps_.begin(), followUps_.end(),
                                    [raw](const std::unique_ptr<Timer>& t) { return t.get() == raw; }),
                     followUps_.end());
  });
  raw->start(std::chrono::seconds(3));
  followUps_.push_back(std::move(timer));
}

namespace {

const QString kSwitchBackFailed = QStringLiteral("切回失败，请稍后重试");

// An assumed switch counts as done, the same as in the automatic paths.
bool wentThrough(SelectOutcome outcome) {
  return outcome == SelectOutcome::switched || outcome == SelectOutcome::assumedSwitched;
}

}  // namespace

// Common part of the user's two actions. target is the group in which proxy is selected, while
// group only names the user's group in the log. True means the selection went through in the same
// session. Failures notify the user; an ended session stays silent.
QCoro::Task<bool> RegionFailoverManager::userSwitch(QString action, QString group, QString target, QString proxy) {
  std::weak_ptr<bool> life = life_;
  const quint64 generation = generation_;
  SelectOutcome outcome = SelectOutcome::notSent;
  try {
    outcome = co_await serializedSwitch(target, proxy);
  } catch (const FailoverStopped&) {
    co_return false;
  } catch (...) {
    appLog(kTag + QStringLiteral("%1 failed for %2: %3").arg(action, group, describeException(std::current_exception())),
           LogLevel::warning);
    if (!life.expired() && current(generation) && ports_.notify) ports_.notify(kSwitchBackFailed);
    co_return false;
  }
  if (life.expired() || !current(generation)) co_return false;
  if (!wentThrough(outcome)) {
    if (ports_.notify) ports_.notify(kSwitchBackFailed);
    co_return false;
  }
  co_return true;
}

QCoro::Task<> RegionFailoverManager::userManualRevert(QString group) {
  std::weak_ptr<bool> life = life_;
  const quint64 generation = generation_;
  const std::shared_ptr<GroupFailoverState> state = states_.value(group);
  if (!state || state->phase != FailoverPhase::failedOver || state->lineId < 1) co_return;
  // The switch goes first and the state follows, so a failed one leaves the group marked as failed
  // over and the automatic return still works.
  if (!co_await userSwitch(QStringLiteral("userManualRevert"), group, group, state->homeLine)) co_return;
  if (life.expired() || !current(generation)) co_return;
  const qint64 lineId = state->lineId;
  state->currentTarget = state->homeLine;
  state->phase = FailoverPhase::healthy;
  state->nextRevertProbeAtMs.reset();
  state->revertSuccessCount = 0;
  // For an hour a dead home line does not move the group away again, which would undo the user's
  // choice. A hold from the daily cap is no longer needed and goes.
  manualHold_.insert(lineId, clock_->nowMs() + 3600LL * 1000);
  capHold_.remove(lineId);
  logFailoverEvent(QStringLiteral("user_undo"), {{"line_id", lineId}});
  const QStringList replicas = entryReplicas_.value(state->homeLine);
  // The line itself may still run on a later replica, so its own group is set back to the primary
  // as a second switch. The line's return is published first, as this one can take time or fail.
  if (replicas.size() >= 2 && state->entryIndex > 0) {
    publishGroupStates();
    SelectOutcome wrapper = SelectOutcome::notSent;
    try {
      wrapper = co_await serializedSwitch(state->homeLine, replicas.first());
    } catch (const FailoverStopped&) {
      co_return;
    } catch (...) {
      appLog(kTag + QStringLiteral("userManualRevert: hidden wrapper reset failed for %1: %2")
                        .arg(state->homeLine, describeException(std::current_exception())),
             LogLevel::warning);
      co_return;
    }
    if (life.expired() || !current(generation)) co_return;
    if (!wentThrough(wrapper)) {
      appLog(kTag + QStringLiteral("userManualRevert: hidden wrapper reset not applied for %1: %2; line revert retained")
                        .arg(state->homeLine, memberName(wrapper)),
             LogLevel::warning);
      // The entry index is kept, because the line still uses that replica; runEntryRevertPass can
      // bring it back later.
      co_return;
    }
  }
  state->entryIndex = 0;
  state->degradedCount = 0;
  state->entryRevertSuccessCount = 0;
  state->nextEntryRevertProbeAtMs.reset();
  publishGroupStates();
}

QCoro::Task<> RegionFailoverManager::userManualResetEntry(QString group) {
  std::weak_ptr<bool> life = life_;
  const quint64 generation = generation_;
  const std::shared_ptr<GroupFailoverState> state = states_.value(group);
  if (!state) co_return;
  const QStringList replicas = entryReplicas_.value(state->homeLine);
  if (replicas.size() < 2 || state->lineId < 1) co_return;
  // Already on the primary entry, so no switch is sent and no hold is set.
  if (state->entryIndex == 0 && state->currentTarget == replicas.first()) co_return;
  if (!co_await userSwitch(QStringLiteral("userManualResetEntry"), group, state->homeLine, replicas.first())) co_return;
  if (life.expired() || !current(generation)) co_return;
  state->currentTarget = replicas.first();
  state->entryIndex = 0;
  state->degradedCount = 0;
  state->entryRevertSuccessCount = 0;
  state->nextEntryRevertProbeAtMs.reset();
  // The same hour as after a manual return, during which neither a dead nor a slow line changes
  // entry by itself.
  manualHold_.insert(state->lineId, clock_->nowMs() + 3600LL * 1000);
  logFailoverEvent(QStringLiteral("user_reset_entry"),
                   {{"line_id", state->lineId}, {"target", replicas.first().toStdString()}});
  publishGroupStates();
}

void RegionFailoverManager::setDiagnosticMark(bool on) {
  if (diagnosticMark_ == on) return;
  diagnosticMark_ = on;
  logFailoverEvent(QStringLiteral("dev_show_all_inferred_toggled"), {{"enabled", on}});
  // With the signature cleared, the call below writes the present scope to the log again; its
  // result is not needed.
  lastScopeSignature_.clear();
  computeMonitoredScope();
  if (isEvaluationActive()) evaluateWhenActive(QStringLiteral("dev_show_all_toggled"));
}

// Lets one selection reach the core at a time, in the order of the calls. It throws
// FailoverStopped when the session ended during the wait, so callers can tell that from a refused
// switch.
QCoro::Task<SelectOutcome> RegionFailoverManager::serializedSwitch(QString group, QString proxy) {
  std::weak_ptr<bool> life = life_;
  const quint64 generation = generation_;
  Completer<void> mine;
  // Takes the end of the queue before any wait: with calls A, B and C, B waits for A's task and C
  // for B's.
  SharedTask<void> previous = std::exchange(switchChain_, mine.task());
  try {
    co_await previous;
  } catch (...) {
    appLog(QStringLiteral("[failover] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
  if (life.expired()) throw FailoverStopped();
  if (!current(generation)) {
    // Completed even though nothing was sent, so that those queued behind get their turn and stop
    // in the same way.
    mine.complete();
    throw FailoverStopped();
  }
  try {
    // Handed to the port so that it can ask during its own waits whether the switch still belongs
    // to a running session.
    std::function<bool()> stillWanted = [this, life, generation] { return !life.expired() && current(generation); };
    SelectOutcome outcome = SelectOutcome::notSent;
    if (ports_.select) outcome = co_await ports_.select(group, proxy, std::move(stillWanted));
    mine.complete();
    co_return outcome;
  } catch (...) {
    // The turn has to be passed on after a failure as well, or every later switch would wait for
    // it without end.
    mine.complete();
    throw;
  }
}

}  // namespace quorvex
