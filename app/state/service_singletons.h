#pragma once
// Process-wide services whose own subsystems are not here yet, as small
// ports in their defined starting state: each is created on first use
// through the context (`context.service<LanClientTracker>()`) and never
// replaced, so a read before any operation sees exactly these values.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace quorvex {

// A value and its listeners, called in the order they subscribed each time
// a value is stored. A listener added during a notification is first
// called by the next one.
template <class T>
class ObservableValue {
 public:
  using Listener = std::function<void(const T&)>;

  explicit ObservableValue(T initial = T()) : value_(std::move(initial)) {}

  const T& value() const { return value_; }
  void set(T next) {
    value_ = std::move(next);
    const qsizetype count = listeners_.size();
    for (qsizetype i = 0; i < count && i < listeners_.size(); ++i) {
      const auto listener = listeners_[i].second;  // a listener may unsubscribe
      if (listener) listener(value_);
    }
  }
  int subscribe(Listener listener) {
    listeners_.append({++lastId_, std::move(listener)});
    return lastId_;
  }
  void unsubscribe(int id) {
    for (auto& entry : listeners_)
      if (entry.first == id) entry.second = nullptr;
  }
  qsizetype listenerCount() const {
    qsizetype n = 0;
    for (const auto& entry : listeners_) n += entry.second ? 1 : 0;
    return n;
  }

 private:
  T value_;
  QList<std::pair<int, Listener>> listeners_;
  int lastId_ = 0;
};

// ---- LAN clients -------------------------------------------------------------

struct LanClientRecord {
  QString address;
  QDateTime firstSeen;
  QDateTime lastSeen;
  qint64 uploadBytes = 0;
  qint64 downloadBytes = 0;
  // Times agree by instant and by their local/UTC flag.
  bool operator==(const LanClientRecord& other) const;
};
// Sorted by firstSeen, oldest first.
using LanClientSnapshot = QList<LanClientRecord>;

// Finds the other machines that use this one's proxy; here, what the
// heartbeat reports of it.
class LanClientTracker {
 public:
  ObservableValue<LanClientSnapshot> snapshot;
  bool running = false;
  bool paused = false;
  bool polling = false;

  // The count the heartbeat sends: the number of clients when there are
  // any; with none, 0 once after a reported count (so the service learns
  // of the drop), else nothing (no header).
  std::optional<int> lanCountForReport() const;
  // After a successful heartbeat; a negative count is kept as 0.
  void setLastReportedCount(int count) { lastReportedCount_ = count < 0 ? 0 : count; }
  int lastReportedCount() const { return lastReportedCount_; }

 private:
  int lastReportedCount_ = 0;
};

// ---- line selection ----------------------------------------------------------

// The smart-selection manager's status; its evaluation loop sleeps in this
// build, so the candidate list stays empty.
struct SmartSelectionStatus {
  bool active = false;
  bool userEnabled = false;
  bool allowed = false;
  bool evaluating = false;
  QString reason = QStringLiteral("尚未初始化");
  QString lastDecision;
  QStringList candidates;
  bool operator==(const SmartSelectionStatus&) const = default;
};

class SmartSelectionManager {
 public:
  ObservableValue<SmartSelectionStatus> status;
  ObservableValue<QStringList> candidates;
  bool started = false;
};

// What the failover manager publishes; before the first policy arrives it
// is inactive for want of a policy.
struct FailoverStatus {
  bool active = false;
  QString reason = QStringLiteral("尚未拉取到策略");
  bool killSwitch = false;
  bool globalPause = false;
  bool readOnly = false;
  int policyRevision = 0;
  std::optional<QDateTime> fetchedAt;
  bool operator==(const FailoverStatus&) const = default;
};

class RegionFailoverManager {
 public:
  ObservableValue<FailoverStatus> status;
  // When the policy was last fetched; none before the first fetch.
  ObservableValue<std::optional<QDateTime>> lastFetchAt{std::nullopt};
  bool started = false;
};

}  // namespace quorvex
