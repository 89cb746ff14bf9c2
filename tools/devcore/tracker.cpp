/*
 * Holds the open connections by id and adds up their traffic, overall and for proxied ones alone.
 * Bytes are counted per connection and in the totals at once, and a timer turns the growth of the
 * totals into rates each second.
 */
#include "tracker.h"

namespace devcore {

json TrackedConnection::toJson() const {
  json out = json::object();
  out["id"] = id;
  out["upload"] = upload;
  out["download"] = download;
  out["start"] = start.toUTC().toString(Qt::ISODateWithMs).toStdString();
  out["metadata"] = metadata;
  out["chains"] = chains;
  out["rule"] = rule;
  out["rulePayload"] = rulePayload;
  return out;
}

ConnectionTracker::ConnectionTracker() {
  ticker_.setInterval(1000);
  QObject::connect(&ticker_, &QTimer::timeout, [this] {
    // Needs the totals of the previous tick, so those are overwritten only after both rates are
    // computed: 500 now after 200 before gives 300.
    rate_ = {total_.up - lastTotal_.up, total_.down - lastTotal_.down};
    proxiedRate_ = {proxiedTotal_.up - lastProxiedTotal_.up,
                    proxiedTotal_.down - lastProxiedTotal_.down};
    lastTotal_ = total_;
    lastProxiedTotal_ = proxiedTotal_;
  });
  ticker_.start();
}

std::shared_ptr<TrackedConnection> ConnectionTracker::open(
    std::shared_ptr<TrackedConnection> conn) {
  live_[conn->id] = conn;
  return conn;
}

// Only forgets the connection, without running its close callback; an unknown id is ignored.
void ConnectionTracker::finish(const std::string& id) {
  live_.erase(id);
}

void ConnectionTracker::countUp(TrackedConnection& conn, qint64 bytes) {
  conn.upload += bytes;
  total_.up += bytes;
  if (conn.proxied) proxiedTotal_.up += bytes;
}

void ConnectionTracker::countDown(TrackedConnection& conn, qint64 bytes) {
  conn.download += bytes;
  total_.down += bytes;
  if (conn.proxied) proxiedTotal_.down += bytes;
}

json ConnectionTracker::snapshot() const {
  json list = json::array();
  for (const auto& [id, conn] : live_) list.push_back(conn->toJson());
  json out = json::object();
  // The totals also cover finished connections, so they can exceed the sum of the listed ones.
  out["downloadTotal"] = total_.down;
  out["uploadTotal"] = total_.up;
  out["connections"] = list;
  return out;
}

bool ConnectionTracker::close(const std::string& id) {
  auto it = live_.find(id);
  if (it == live_.end()) return false;
  auto conn = it->second;
  // Erased before the callback runs, so a callback that calls finish() finds nothing left; the
  // local pointer keeps the connection alive meanwhile.
  live_.erase(it);
  if (conn->close) conn->close();
  return true;
}

void ConnectionTracker::closeAll() {
  // The callbacks may change live_, which would upset a loop over it, so the loop runs over a map
  // moved out first.
  auto all = std::move(live_);
  live_.clear();
  for (auto& [id, conn] : all) {
    if (conn->close) conn->close();
  }
}

void ConnectionTracker::resetTotals() {
  // The last totals are cleared as well, or the next tick would compute a negative rate.
  total_ = proxiedTotal_ = lastTotal_ = lastProxiedTotal_ = {};
  rate_ = proxiedRate_ = {};
}

}  // namespace devcore
