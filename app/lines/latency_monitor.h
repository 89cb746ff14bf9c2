#pragma once
// How the line the user is on is doing, read from the failover engine's
// line records; it probes nothing itself. Started after sign-in, stopped at
// sign-out.
//
//   monitor.attach(clock, manager);
//   monitor.setInputs(Mode::rule, groups, selected);
//   monitor.start();
//   monitor.latency.subscribe([](const CurrentLineLatency& l) { ... });
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>

#include "foundation/observable_value.h"
#include "models/connection_records.h"
#include "models/enums/service_enums.h"
#include "models/enums/settings_enums.h"

namespace quorvex {

class Clock;
class RegionFailoverManager;
class Timer;

struct CurrentLineLatency {
  QString lineName;  // the display label, "group · leaf"
  // The walk ended at a hidden group: the line runs on its backup entries.
  bool backupLine = false;
  // After a failover: the user's own line (its leaf) that the shown line
  // stands in for; empty while the user's line is in use.
  QString standInFor;
  // Shaped as the line list shows it.
  std::optional<int> delayMs;
  std::optional<QDateTime> measuredAt;
  CurrentProxyLatencyStatus state = CurrentProxyLatencyStatus::unknown;
  bool operator==(const CurrentLineLatency&) const = default;
};

// "[latency-monitor]"
class CurrentProxyLatencyMonitor {
 public:
  CurrentProxyLatencyMonitor();
  ~CurrentProxyLatencyMonitor();
  CurrentProxyLatencyMonitor(const CurrentProxyLatencyMonitor&) = delete;
  CurrentProxyLatencyMonitor& operator=(const CurrentProxyLatencyMonitor&) = delete;

  ObservableValue<CurrentLineLatency> latency;
  bool started = false;
  bool hasInputs = false;
  bool accepting = true;
  // The inputs, as the app state gives them.
  Mode mode = Mode::rule;
  QList<Group> groups;
  QMap<QString, QString> selectedMap;

  // The clock and the engine it reads; detach stops first.
  void attach(Clock& clock, RegionFailoverManager& manager);
  void detach();
  // Ignored while not accepting (after a stop, until the next start).
  void setInputs(Mode mode, QList<Group> groups, QMap<QString, QString> selected);
  // Once only while started.
  void start();
  void stop();
  void recompute();

 private:
  CurrentLineLatency compute();
  void publish(CurrentLineLatency next);

  Clock* clock_ = nullptr;
  RegionFailoverManager* manager_ = nullptr;
  std::optional<qint64> startedAtMs_;
  QString lastGroup_;
  std::optional<qint64> groupChangedAtMs_;
  std::unique_ptr<Timer> timer_;
  // Ends the first 30 s of "checking" without waiting for the next tick.
  std::unique_ptr<Timer> windowEnd_;
  int statusListener_ = 0;
  int recordsListener_ = 0;
  int statesListener_ = 0;
};

}  // namespace quorvex
