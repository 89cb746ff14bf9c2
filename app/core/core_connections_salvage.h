#pragma once
// The connections sampler's wait for one getConnections fetch: at most 25 s,
// and what the sampler learns from how the fetch ended.
#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>

#include "models/connection_records.h"

namespace quorvex {

// What one fetch of the connections answered.
struct ConnectionsFetch {
  QList<TrackerInfo> connections;
  bool ok = false;
  QHash<QString, QString> typeById;
};

// The side of the connections sampler that the salvage acts on; the
// sampler itself belongs to the connections screen.
class ConnectionSalvageTarget {
 public:
  virtual ~ConnectionSalvageTarget();
  virtual int generation() const = 0;
  // Neither stopped nor paused.
  virtual bool isActive() const = 0;
  virtual void setSlowFetch(bool slow) = 0;
  // Publishes the same list and time with the failure counter plus one.
  virtual void countFailure() = 0;
  // Publishes the list with the current time and a failure counter of 0.
  virtual void publish(QList<TrackerInfo> connections) = 0;
  // The sampler's rate-limited "[conn-sampler] " warning.
  virtual void warn(const QString& text) = 0;
};

inline constexpr std::chrono::milliseconds kSalvageWait{25'000};
inline constexpr std::chrono::milliseconds kSlowFetch{8'000};

QCoro::Task<> salvageConnectionsFetch(std::weak_ptr<ConnectionSalvageTarget> sampler,
                                      QCoro::Task<ConnectionsFetch> fetch);

}  // namespace quorvex
