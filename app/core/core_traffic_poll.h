#pragma once
// The traffic poll task of the periodic update tasks: the core's current
// and total traffic into the traffic state holders. The core pushes no
// traffic events; this is the only way traffic reaches the client.
#include <qcoro/qcorotask.h>

#include <QList>
#include <functional>
#include <memory>

#include "core/core_connection.h"
#include "models/connection_records.h"

namespace quorvex {

class AppContext;

inline constexpr qsizetype kTrafficHistoryLength = 30;

// trafficsProvider (the newest 30 samples) and totalTrafficProvider, until
// the state container takes them over.
class TrafficHolders {
 public:
  const QList<Traffic>& traffics() const { return traffics_; }
  void appendTraffic(const Traffic& sample);
  const Traffic& totalTraffic() const { return total_; }
  void setTotalTraffic(const Traffic& total) { total_ = total; }

 private:
  QList<Traffic> traffics_;
  Traffic total_;
};

// What a running task sees of the update-task scheduler.
struct UpdateTaskScheduleState {
  int revision = 0;
  bool active = false;
};

struct TrafficPollScope {
  std::weak_ptr<CoreConnection> connection;
  // Read after every wait; the task captured the revision at its start.
  std::function<UpdateTaskScheduleState()> scheduler;
  bool statisticsFlag = false;
};

// getTraffic / getTotalTraffic with the flag as data and the default answer
// wait; no answer or an empty text is the empty sample. Fails when the
// answer is not a JSON object.
QCoro::Task<Traffic> fetchTraffic(std::weak_ptr<CoreConnection> connection, bool statisticsFlag);
QCoro::Task<Traffic> fetchTotalTraffic(std::weak_ptr<CoreConnection> connection,
                                       bool statisticsFlag);

// One run of the task into the context's TrafficHolders. Failures propagate
// to the scheduler.
QCoro::Task<> updateTraffic(TrafficPollScope scope);

}  // namespace quorvex
