#pragma once
// The details of a connection that is still open: the record follows the
// connections poller while the connection lasts; once a trustworthy poll no
// longer lists it, the last record stays under a "Disconnected" banner.
//
//   LiveConnectionPorts ports{.follow = ..., .body = ...};
//   auto* view = new LiveConnectionDetail(record, extra, ports);
#include <QList>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/connection_records.h"
#include "foundation/port_audit.h"

class QLabel;
class QVBoxLayout;

namespace quorvex {

// What the poller publishes: the open connections, the time of the last
// good poll (none before the first) and the failed polls since then.
struct ConnectionsSnapshot {
  QList<TrackerInfo> connections;
  std::optional<qint64> lastGoodMs;
  int failures = 0;
};

struct LiveConnectionPorts {
  // Holds the poller and hands each new snapshot to the listener until the
  // returned handle is dropped.
  std::function<std::shared_ptr<void>(std::function<void(ConnectionsSnapshot)>)> follow;
  // The static detail body of a record, with the caller's extra value.
  std::function<QWidget*(TrackerInfo record, QVariant extra)> body;
  QV_PORTS(follow, body)
};

struct LiveDetailState {
  TrackerInfo current;
  bool disconnected = false;
  bool operator==(const LiveDetailState&) const = default;
};

// The state after a snapshot. A connection missing from a poll taken while
// polls fail may still be open, so only a good poll ends it; a connection
// never comes back.
LiveDetailState nextLiveDetailState(const LiveDetailState& state, const ConnectionsSnapshot& snapshot);

class LiveConnectionDetail : public QWidget {
  Q_OBJECT
 public:
  LiveConnectionDetail(TrackerInfo record, QVariant extra, LiveConnectionPorts ports, QWidget* parent = nullptr);

  const LiveDetailState& detailState() const { return state_; }
  bool bannerShown() const;
  QWidget* body() const { return body_; }
  // Times the body was built (first build included).
  int builds() const { return builds_; }

 private:
  void apply(const ConnectionsSnapshot& snapshot);
  void rebuild();

  LiveConnectionPorts ports_;
  QVariant extra_;
  LiveDetailState state_;
  QVBoxLayout* column_ = nullptr;
  QWidget* banner_ = nullptr;
  QWidget* body_ = nullptr;
  int builds_ = 0;
  std::shared_ptr<void> follow_;
};

}  // namespace quorvex
