#pragma once
// Book-keeping of tunnelled connections and of the traffic they carry.
#include <QDateTime>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "yaml_json.h"

namespace devcore {

struct TrackedConnection {
  std::string id;
  json metadata;
  std::vector<std::string> chains;
  std::string rule;
  std::string rulePayload;
  QDateTime start;
  qint64 upload = 0;
  qint64 download = 0;
  bool proxied = false;  // went through a proxy node, not DIRECT
  std::function<void()> close;

  json toJson() const;
};

struct TrafficCounters {
  qint64 up = 0;
  qint64 down = 0;
};

class ConnectionTracker {
 public:
  ConnectionTracker();

  std::shared_ptr<TrackedConnection> open(std::shared_ptr<TrackedConnection> conn);
  void finish(const std::string& id);
  void countUp(TrackedConnection& conn, qint64 bytes);
  void countDown(TrackedConnection& conn, qint64 bytes);

  // {"downloadTotal", "uploadTotal", "connections": [...]}
  json snapshot() const;
  bool close(const std::string& id);
  void closeAll();
  size_t size() const { return live_.size(); }

  // Totals since start or the last reset; proxiedOnly leaves DIRECT out.
  TrafficCounters total(bool proxiedOnly) const { return proxiedOnly ? proxiedTotal_ : total_; }
  // Bytes per second over the last full second.
  TrafficCounters rate(bool proxiedOnly) const { return proxiedOnly ? proxiedRate_ : rate_; }
  void resetTotals();

 private:
  std::map<std::string, std::shared_ptr<TrackedConnection>> live_;
  TrafficCounters total_, proxiedTotal_;
  TrafficCounters rate_, proxiedRate_;
  TrafficCounters lastTotal_, lastProxiedTotal_;
  QTimer ticker_;
};

}  // namespace devcore
