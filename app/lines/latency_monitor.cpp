/*
 * Works out how the line the user is on is doing and puts it in `latency`, using only what the
 * failover engine already recorded. Engine changes, new inputs, a 60 s tick and a one-shot timer
 * all lead to recompute, which runs compute and publishes the result. attach must come before
 * start. Inputs may be set before start and then show the line's name with an unknown state; after
 * stop they are refused until the next start.
 */
#include "lines/latency_monitor.h"

#include <chrono>

#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/json/enum_desc.h"
#include "foundation/logging/app_log.h"
#include "lines/delay_store.h"
#include "lines/region_failover.h"
#include "models/current_line_label.h"

namespace quorvex {

namespace {

// Ages of a line record: below 200 s it is fresh, from 200 s stale, and from 300 s its delay is no
// longer shown.
constexpr qint64 kUnknownAfterMs = 300'000;
constexpr qint64 kStaleAfterMs = 200'000;
constexpr qint64 kCheckingWindowMs = 30'000;
// A record ages without the engine reporting anything, so a tick is needed to move it on to stale
// or unknown.
constexpr auto kTick = std::chrono::seconds(60);

QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

CurrentProxyLatencyMonitor::CurrentProxyLatencyMonitor() = default;

CurrentProxyLatencyMonitor::~CurrentProxyLatencyMonitor() { detach(); }

void CurrentProxyLatencyMonitor::attach(Clock& clock, RegionFailoverManager& manager) {
  detach();
  clock_ = &clock;
  manager_ = &manager;
}

void CurrentProxyLatencyMonitor::detach() {
  // stop needs manager_ to unsubscribe, so it runs before the pointers are cleared.
  if (started) stop();
  timer_.reset();
  windowEnd_.reset();
  clock_ = nullptr;
  manager_ = nullptr;
}

void CurrentProxyLatencyMonitor::setInputs(Mode nextMode, QList<Group> nextGroups, QMap<QString, QString> selected) {
  if (!accepting) return;
  mode = nextMode;
  groups = std::move(nextGroups);
  selectedMap = std::move(selected);
  hasInputs = true;
  recompute();
}

void CurrentProxyLatencyMonitor::start() {
  if (started || !clock_ || !manager_) return;
  started = true;
  accepting = true;
  startedAtMs_ = clock_->nowMs();
  statusListener_ = manager_->status.subscribe([this](const FailoverStatus&) { recompute(); });
  recordsListener_ = manager_->lineStatusMap.subscribe([this](const QMap<QString, LineProbeStatus>&) { recompute(); });
  statesListener_ =
      manager_->groupStatesView.subscribe([this](const QMap<QString, GroupFailoverSnapshot>&) { recompute(); });
  timer_.reset();
  timer_ = clock_->createTimer();
  timer_->setSingleShot(false);
  timer_->setCallback([this] { recompute(); });
  timer_->start(kTick);
  recompute();
  appLog(QStringLiteral("[latency-monitor] started (hasInputs=%1)").arg(flag(hasInputs)));
}

// Works without a start too: inputs given early are dropped and later ones refused, so none
// survive into the next start.
void CurrentProxyLatencyMonitor::stop() {
  const bool hadInputs = !started && hasInputs;
  accepting = false;
  hasInputs = false;
  mode = Mode::rule;
  groups.clear();
  selectedMap.clear();
  lastGroup_.clear();
  groupChangedAtMs_.reset();
  publish({});
  if (started) {
    started = false;
    if (manager_) {
      manager_->status.unsubscribe(statusListener_);
      manager_->lineStatusMap.unsubscribe(recordsListener_);
      manager_->groupStatesView.unsubscribe(statesListener_);
    }
    statusListener_ = recordsListener_ = statesListener_ = 0;
    timer_.reset();
    windowEnd_.reset();
    startedAtMs_.reset();
    appLog(QStringLiteral("[latency-monitor] stopped"));
  } else if (hadInputs) {
    appLog(QStringLiteral("[latency-monitor] pre-start state cleared"));
  }
}

void CurrentProxyLatencyMonitor::recompute() {
  // A failure empties the shown value rather than leaving an outdated one, and the exception stays
  // out of the timer and the listeners.
  try {
    publish(compute());
  } catch (...) {
    appLog(QStringLiteral("[latency-monitor] recompute failed: ") + describeException(std::current_exception()) +
               QStringLiteral("\n (started=%1 accepting=%2 mode=%3 groups=%4 selected=%5; degrading to empty)")
                   .arg(flag(started), flag(accepting), memberName(mode), QString::number(groups.size()),
                        QString::number(selectedMap.size())),
           LogLevel::warning);
    publish({});
  }
}

// Besides returning a value, this moves lastGroup_ and groupChangedAtMs_ and may start windowEnd_.
CurrentLineLatency CurrentProxyLatencyMonitor::compute() {
  if (!hasInputs) return {};
  // A failed-over group routes through its stand-in while the profile
  // keeps the user's line: the walk follows what the core routes.
  std::optional<CurrentLineLabel> line = resolveCurrentLineLabel(groups, mode, selectedMap);
  QString standInFor;
  if (line && started && manager_) {
    const LineStandIns standIns = lineStandIns(manager_->groupStatesView.value());
    if (!standIns.isEmpty()) {
      QMap<QString, QString> routed = selectedMap;
      for (auto it = standIns.cbegin(); it != standIns.cend(); ++it) routed.insert(it.key(), it->inUse);
      const std::optional<CurrentLineLabel> inUse = resolveCurrentLineLabel(groups, mode, routed);
      if (inUse && inUse->leafName != line->leafName) {
        standInFor = line->leafName;
        line = inUse;
      }
    }
  }
  if (!line || line->group.isEmpty()) return {};
  CurrentLineLatency out;
  out.lineName = line->label;
  out.backupLine = line->endsAtHiddenGroup;
  out.standInFor = standInFor;
  if (!started || !clock_ || !manager_) return out;
  const qint64 now = clock_->nowMs();
  if (line->group != lastGroup_) {
    lastGroup_ = line->group;
    groupChangedAtMs_ = now;
  }
  if (!manager_->status.value().active) {
    out.state = CurrentProxyLatencyStatus::unsupported;
    return out;
  }
  const QMap<QString, LineProbeStatus>& records = manager_->lineStatusMap.value();
  if (const auto it = records.constFind(line->group); it != records.constEnd()) {
    const LineProbeStatus& record = *it;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(record.atMs);
    // Two failures in a row outrank the record's age, so even an old record shows unstable and no
    // delay. A single failure goes on to the checks below.
    if (record.consecutiveFailures > 1) {
      out.state = CurrentProxyLatencyStatus::unstable;
      out.measuredAt = at;
      return out;
    }
    const qint64 age = now - record.atMs;
    if (age >= kUnknownAfterMs) return out;
    out.measuredAt = at;
    if (!record.delayMs) {
      out.state = CurrentProxyLatencyStatus::checking;
      return out;
    }
    out.delayMs = *record.delayMs > 0 ? shapeDelay(*record.delayMs, line->leafName) : *record.delayMs;
    out.state = age >= kStaleAfterMs ? CurrentProxyLatencyStatus::stale : CurrentProxyLatencyStatus::fresh;
    return out;
  }
  // The window counts from the later of start and the last group change. Started at 100,000 ms,
  // group changed at 112,000 and now 120,000: 8,000 ms have passed, so the state is checking and
  // the timer gets the remaining 22,000.
  const qint64 since = std::max(startedAtMs_.value_or(0), groupChangedAtMs_.value_or(0));
  if (now - since >= kCheckingWindowMs) return out;
  out.state = CurrentProxyLatencyStatus::checking;
  if (!windowEnd_) {
    windowEnd_ = clock_->createTimer();
    windowEnd_->setSingleShot(true);
    windowEnd_->setCallback([this] { recompute(); });
  }
  // A timer already running is left alone, so repeated recomputes do not push its end back.
  if (!windowEnd_->isActive()) windowEnd_->start(std::chrono::milliseconds(since + kCheckingWindowMs - now));
  return out;
}

void CurrentProxyLatencyMonitor::publish(CurrentLineLatency next) {
  if (latency.value() == next) return;
  latency.set(std::move(next));
}

}  // namespace quorvex
